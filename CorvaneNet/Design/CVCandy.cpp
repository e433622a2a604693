#include "Design/CVCandy.h"

namespace corvane::CVCandyTokens {

namespace {

struct TonePalettes {
  CVCandyPalette light;
  CVCandyPalette dark;
};

constexpr std::array<TonePalettes, enumCaseCount<CVCandyTone>()> palettes = {{
    {{"#dce9ff", "#1f5fd0"}, {"#1c2c4a", "#9cc4ff"}}, // blueberry
    {{"#eadffb", "#6b3fb0"}, {"#2e2342", "#c9aef5"}}, // grape
    {{"#ffe6cc", "#a85400"}, {"#3d2c19", "#ffc078"}}, // tangerine
    {{"#e4f4cc", "#46700f"}, {"#263619", "#b9e37a"}}, // lime
    {{"#ffdde8", "#b8235a"}, {"#3f1c2b", "#ff9dbd"}}, // strawberry
    {{"#d3f0f5", "#006b84"}, {"#13333d", "#7fd6e6"}}, // bondi
}};

using enum CVCandyTone;
// One entry per provider in declaration order, then the entry for no provider.
constexpr std::array<CVCandyTone, enumCaseCount<ProviderID>() + 1> providerTones = {
    blueberry,  blueberry,  blueberry, grape,      tangerine,  blueberry, // rizeduzo … gemini
    bondi,      tangerine,  grape,     lime,       strawberry, tangerine, // openai … deepseek
    grape,      lime,       bondi,     bondi,      lime,       bondi,     // moonshot … custom
    strawberry, strawberry, blueberry, strawberry, strawberry,            // apple_foundation … webllm
    blueberry,                                                            // no provider
};

} // namespace

CVCandyPalette palette(CVCandyTone tone, bool isDark) {
  const auto &pair = palettes[static_cast<std::size_t>(tone)];
  return isDark ? pair.dark : pair.light;
}

CVCandyTone tone(std::optional<ProviderID> provider) {
  return providerTones[provider ? static_cast<std::size_t>(*provider) : enumCaseCount<ProviderID>()];
}

} // namespace corvane::CVCandyTokens
