#include "Design/CVCandy.h"
#include "Design/CVFont.h"
#include "Design/CVPrototype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace corvane;
using CVPrototype::RGBA;

namespace {

constexpr RGBA black{0, 0, 0, 1};
constexpr RGBA accentBlue{46 / 255.0, 114 / 255.0, 232 / 255.0, 1};

void expectNear(const RGBA &actual, const RGBA &expected, const std::string &input) {
  EXPECT_NEAR(actual.red, expected.red, 1e-12) << '"' << input << '"';
  EXPECT_NEAR(actual.green, expected.green, 1e-12) << '"' << input << '"';
  EXPECT_NEAR(actual.blue, expected.blue, 1e-12) << '"' << input << '"';
  EXPECT_NEAR(actual.alpha, expected.alpha, 1e-12) << '"' << input << '"';
}

} // namespace

TEST(CVPrototypeRgba, ReadsBothFormsAndFallsBackToBlack) {
  struct Case {
    std::string input;
    RGBA expected;
  };
  const std::vector<Case> cases = {
      // Hex form and its tolerated decorations.
      {"#2e72e8", accentBlue},
      {"2e72e8", accentBlue},
      {"  #2e72e8\n", accentBlue},
      {"\t#2E72E8 ", accentBlue},
      {"\u00a0#2e72e8\u2028", accentBlue},          // Unicode white space and line separators
      {"\u00a0 rgba(46,114,232,1)\u0085", accentBlue},
      {"##2e72e8##", accentBlue},
      {"# 2e72e8", accentBlue},
      {"#fff", {0, 15 / 255.0, 1, 1}},                 // no shorthand
      {"#ff2e72e8", accentBlue},                       // eight digits: the first two are dropped
      {"#00000000ff", {0, 0, 1, 1}},                   // leading zeros are not significant
      {"+ff", {0, 0, 1, 1}},
      {"-ff", black},
      {"-0", black},
      {"+-ff", black},
      {"#1ffffffff", black},                           // above 32 bits
      {"", black},
      {"   ", black},
      {"red", black},
      {"#2e72eg", black},
      {"0x2e72e8", black},
      {"#2e 72e8", black},
      // Functional form.
      {"rgba(46,114,232,0.10)", {46 / 255.0, 114 / 255.0, 232 / 255.0, 0.10}},
      {"rgba( 46 ,\t114 , 232 , 0.10 )", {46 / 255.0, 114 / 255.0, 232 / 255.0, 0.10}},
      {"rgba(46,,114,232,0.10)", {46 / 255.0, 114 / 255.0, 232 / 255.0, 0.10}},
      {"rgba(46,114,232,0.10) ", {46 / 255.0, 114 / 255.0, 232 / 255.0, 0.10}},
      {"rgba(46,114,232,0.10)x", black},
      {"RGBA(46,114,232,0.10)", black},                // the prefix is case-sensitive
      {"rgba(46,114,232)", black},                     // three numbers: read as hex, fails
      {"rgba(46,114,232,0.1,1)", black},
      {"rgba(x,114,232,0.5)", {0, 114 / 255.0, 232 / 255.0, 0.5}},
      {"rgba(a,b,c,d)", {0, 0, 0, 0}},
      {"rgba(300,0,0,2)", {300 / 255.0, 0, 0, 2}},     // unclamped
      {"rgba(+255,-0,1e2,.5)", {1, 0, 100 / 255.0, 0.5}},
      {"rgba(+-1,nan,inf,1)", {0, 0, 0, 1}},           // not decimal numbers: 0 each
      {"rgba(1 2,0,0,1)", {0, 0, 0, 1}},
      {"rgba()", black},
  };
  for (const auto &[input, expected] : cases) expectNear(CVPrototype::rgba(input), expected, input);
}

TEST(CVPrototypeRgba, EveryVocabularyColourReads) {
  namespace P = CVPrototype;
  const P::Pair pairs[] = {P::canvas,     P::panel,      P::raised,        P::hairline,   P::hairlineStrong,
                           P::ink,        P::ink2,       P::inkMuted,      P::inkDim,     P::accent,
                           P::accentHover, P::accentPressed, P::onAccent,  P::accentSoft, P::accentInk,
                           P::signal,     P::signalInk,  P::signalSoft,    P::amber,      P::amberSoft,
                           P::amberInk,   P::local,      P::localSoft,     P::localInk,   P::danger,
                           P::dangerSoft};
  std::vector<std::string_view> strings = {P::paper, P::paperInk, P::paperMuted, P::paperRule, P::paperSignal,
                                           CVCandyTokens::tank1, CVCandyTokens::tank2, CVCandyTokens::tank3,
                                           CVCandyTokens::tank4, CVCandyTokens::candyBlueberry,
                                           CVCandyTokens::candyBlueberryHover, CVCandyTokens::candyBlueberryPressed};
  for (const P::Pair &pair : pairs) {
    strings.push_back(pair.light);
    strings.push_back(pair.dark);
  }
  for (std::size_t t = 0; t < enumCaseCount<CVCandyTone>(); ++t) {
    for (bool dark : {false, true}) {
      const auto palette = CVCandyTokens::palette(static_cast<CVCandyTone>(t), dark);
      strings.push_back(palette.background);
      strings.push_back(palette.ink);
      EXPECT_EQ(CVPrototype::rgba(palette.background).alpha, 1);
      EXPECT_EQ(CVPrototype::rgba(palette.ink).alpha, 1);
    }
  }
  for (std::string_view text : strings) {
    const RGBA colour = CVPrototype::rgba(text);
    // A "#000000" token would be indistinguishable from the fallback; the vocabulary has none.
    EXPECT_NE(colour, black) << text;
    for (double component : {colour.red, colour.green, colour.blue, colour.alpha}) {
      EXPECT_GE(component, 0) << text;
      EXPECT_LE(component, 1) << text;
    }
    EXPECT_GT(colour.red + colour.green + colour.blue + colour.alpha, 0) << text;
  }
}

TEST(CVCandyTokens, ProviderTonesRawValuesAndPalettes) {
  using enum CVCandyTone;
  const std::vector<std::pair<std::optional<ProviderID>, CVCandyTone>> tones = {
      {std::nullopt, blueberry},          {ProviderID::rizeduzo, blueberry},  {ProviderID::openrouter, grape},
      {ProviderID::groq, tangerine},      {ProviderID::openai, bondi},        {ProviderID::anthropic, tangerine},
      {ProviderID::nvidia, lime},         {ProviderID::cerebras, strawberry}, {ProviderID::custom, bondi},
      {ProviderID::appleFoundation, strawberry}, {ProviderID::ollama, blueberry}, {ProviderID::webllm, strawberry},
  };
  for (const auto &[provider, tone] : tones) {
    EXPECT_EQ(CVCandyTokens::tone(provider), tone) << (provider ? rawValue(*provider) : "none");
  }

  EXPECT_EQ(fromRawValue<CVCandyTone>("c6"), bondi);
  EXPECT_EQ(fromRawValue<CVCandyTone>("c1"), blueberry);
  for (const char *raw : {"C6", "", "c7", "c6 ", "bondi"}) EXPECT_EQ(fromRawValue<CVCandyTone>(raw), std::nullopt) << raw;
  EXPECT_EQ(rawValue(strawberry), "c5");

  EXPECT_EQ(CVCandyTokens::palette(bondi, true), (CVCandyPalette{"#13333d", "#7fd6e6"}));
  EXPECT_EQ(CVCandyTokens::palette(grape, false), (CVCandyPalette{"#eadffb", "#6b3fb0"}));
  EXPECT_EQ(CVCandyTokens::palette(grape, true), (CVCandyPalette{"#2e2342", "#c9aef5"}));
}

TEST(CVFont, FaceNamesByFamilyAndWeight) {
  using W = CVFont::Weight;
  struct Case {
    std::string_view family;
    W weight;
    std::string face;
    int weightClass;
  };
  const std::vector<Case> cases = {
      {CVFont::sansFamily, W::bold, "PlusJakartaSans-Bold", 700},
      {CVFont::sansFamily, W::heavy, "PlusJakartaSans-Bold", 700},
      {CVFont::sansFamily, W::black, "PlusJakartaSans-Bold", 700},
      {CVFont::sansFamily, W::semibold, "PlusJakartaSans-SemiBold", 600},
      {CVFont::sansFamily, W::medium, "PlusJakartaSans-Medium", 500},
      {CVFont::sansFamily, W::regular, "PlusJakartaSans-Regular", 400},
      {CVFont::sansFamily, W::light, "PlusJakartaSans-Regular", 400},
      {CVFont::sansFamily, W::thin, "PlusJakartaSans-Regular", 400},
      {CVFont::monoFamily, W::bold, "JetBrainsMono-SemiBold", 600},
      {CVFont::monoFamily, W::heavy, "JetBrainsMono-SemiBold", 600},
      {CVFont::monoFamily, W::black, "JetBrainsMono-SemiBold", 600},
      {CVFont::monoFamily, W::medium, "JetBrainsMono-Medium", 500},
      {CVFont::monoFamily, W::ultraLight, "JetBrainsMono-Regular", 400},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CVFont::face(c.family, c.weight), c.face);
    EXPECT_EQ(CVFont::faceWeightClass(c.family, c.weight), c.weightClass) << c.face;
  }
  const std::vector<std::pair<int, W>> classes = {{100, W::thin},    {200, W::ultraLight}, {300, W::light},
                                                  {400, W::regular}, {500, W::medium},     {600, W::semibold},
                                                  {700, W::bold},    {800, W::heavy},      {900, W::black},
                                                  {450, W::regular}, {0, W::regular},      {-700, W::regular}};
  for (const auto &[weightClass, weight] : classes) EXPECT_EQ(CVFont::weightFromClass(weightClass), weight) << weightClass;
}
