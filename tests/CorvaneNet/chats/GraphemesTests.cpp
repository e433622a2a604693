// Grapheme clusters against Unicode's own conformance file, plus the cases users meet most.

#include "Platform/Graphemes.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr const char *kGraphemeBreakTest = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

/// One line of the conformance file: "÷ 0020 × 0308 ÷ 000D ÷" gives the text and its clusters.
struct BreakCase {
  std::string text;
  std::vector<std::string> clusters;
  std::string line;
};

std::vector<BreakCase> readBreakCases() {
  std::ifstream file(kGraphemeBreakTest);
  std::vector<BreakCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    const std::string rule = line.substr(0, line.find('#'));
    if (rule.find_first_not_of(" \t") == std::string::npos) continue;
    BreakCase current{{}, {}, line};
    std::string cluster;
    std::size_t i = 0;
    while (i < rule.size()) {
      if (rule.compare(i, 2, "\xC3\xB7") == 0) { // ÷ : a break
        if (!cluster.empty()) current.clusters.push_back(std::move(cluster));
        cluster.clear();
        i += 2;
      } else if (rule.compare(i, 2, "\xC3\x97") == 0) { // × : no break
        i += 2;
      } else if (std::isxdigit(static_cast<unsigned char>(rule[i]))) {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(rule.data() + i, rule.data() + rule.size(), value, 16);
        EXPECT_EQ(ec, std::errc()) << line;
        const std::string encoded = utf8(value);
        cluster += encoded;
        current.text += encoded;
        i = static_cast<std::size_t>(end - rule.data());
      } else {
        ++i;
      }
    }
    cases.push_back(std::move(current));
  }
  return cases;
}

TEST(Graphemes, PassesUnicodeGraphemeBreakTest) {
  const std::vector<BreakCase> cases = readBreakCases();
  ASSERT_GT(cases.size(), 600u) << "missing " << kGraphemeBreakTest << " (Debian package unicode-data)";
  for (const BreakCase &breakCase : cases) {
    std::vector<std::string> actual;
    for (std::string_view cluster : Graphemes::split(breakCase.text)) actual.emplace_back(cluster);
    EXPECT_EQ(actual, breakCase.clusters) << breakCase.line;
    EXPECT_EQ(Graphemes::count(breakCase.text), breakCase.clusters.size()) << breakCase.line;
  }
}

TEST(Graphemes, CountsWhatUsersSeeAsOneCharacter) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ascii", "Plan a trip", 11},
      {"CR LF is one", "a\r\nb\n\rc", 6},
      {"family emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
      {"odd regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", 2},
      {"combining sequence", "e\u0301\u0323x", 2},
      {"skin tone", "\U0001F44D\U0001F3FD!", 2},
      {"hangul syllable from jamo", "\u1100\u1161\u11A8", 1},
      {"invalid bytes each count", "a\xFF\xFE" "b", 4},
      {"truncated sequence", "a\xE2\x82", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(Graphemes::count(c.text), c.count) << c.name;
}

TEST(Graphemes, PrefixAndSplitNeverCutACluster) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string text = "a" + family + "e\u0301" + "\r\n" + "z";
  EXPECT_EQ(Graphemes::prefix(text, 0), "");
  EXPECT_EQ(Graphemes::prefix(text, 1), "a");
  EXPECT_EQ(Graphemes::prefix(text, 2), "a" + family);
  EXPECT_EQ(Graphemes::prefix(text, 3), "a" + family + "e\u0301");
  EXPECT_EQ(Graphemes::prefix(text, 4), "a" + family + "e\u0301\r\n");
  EXPECT_EQ(Graphemes::prefix(text, 5), text);
  EXPECT_EQ(Graphemes::prefix(text, 99), text);
  EXPECT_EQ(Graphemes::prefix("abc\r\nd", 4), "abc\r\n");

  const auto clusters = Graphemes::split(text);
  ASSERT_EQ(clusters.size(), 5u);
  std::string joined;
  for (auto cluster : clusters) joined += cluster;
  EXPECT_EQ(joined, text);

  // Invalid bytes are kept as they are, one character each.
  const std::string invalid = "\xC3(\xFF";
  const auto pieces = Graphemes::split(invalid);
  std::string rejoined;
  for (auto piece : pieces) rejoined += piece;
  EXPECT_EQ(rejoined, invalid);
  EXPECT_EQ(pieces.size(), Graphemes::count(invalid));
}

/// ICU's own clusters of the whole text, as a reference.
std::vector<std::string> icuClusters(const std::string &text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  iterator->setText(unicode);
  std::vector<std::string> clusters;
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    std::string cluster;
    unicode.tempSubStringBetween(start, end).toUTF8String(cluster);
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

// Whole texts are cut at their certain boundaries and only the rest goes through ICU; random
// mixes of every kind of code point the rules treat specially must still cut exactly as ICU does
// over the whole text.
TEST(Graphemes, AgreesWithICUOnMixedText) {
  const std::vector<char32_t> pool = {
      U'a', U' ', U'\r', U'\n', U'\t', U'\u00E9', U'\u2014',                  // simple
      U'\u0301', U'\u0323', U'\u200D', U'\uFE0F', U'\u200C',                   // extend, ZWJ, selectors
      U'\U0001F468', U'\U0001F469', U'\u2764', U'\U0001F3FD',                   // pictographs, a modifier
      U'\U0001F1E9', U'\U0001F1EA', U'\U0001F1EB',                             // regional indicators
      U'\u1100', U'\u1161', U'\u11A8', U'\uAC00', U'\uAC01',                   // Hangul L, V, T, LV, LVT
      U'\u0915', U'\u0937', U'\u094D', U'\u093F', U'\u0903',                   // Devanagari: consonants, virama, marks
      U'\u0600', U'\u0D4E', U'\u00AD', U'\u2028', U'\u0085', U'\U000E0020',     // prepend, controls, tag
      U'\u00A9', U'\u20E3', U'\u0B95', U'\u0BCD',                               // (c), keycap, Tamil KA and virama
  };
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += utf8(pool[pick(random)]);
    std::vector<std::string> actual;
    for (std::string_view cluster : Graphemes::split(text)) actual.emplace_back(cluster);
    const std::vector<std::string> expected = icuClusters(text);
    ASSERT_EQ(actual, expected) << "round " << round;
    ASSERT_EQ(Graphemes::count(text), expected.size());
  }
}

} // namespace
} // namespace corvane
