#pragma once

// Candy tones: six soft-background / strong-ink pairs for avatars and monograms, the quota-tank
// colours, the blueberry accent family and the tone of every model provider.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

enum class CVCandyTone { blueberry, grape, tangerine, lime, strawberry, bondi };

template <>
struct EnumTraits<CVCandyTone> {
  static constexpr std::array<std::string_view, 6> rawValues = {"c1", "c2", "c3", "c4", "c5", "c6"};
};

/// A tone's colours on one kind of surface ("#" and six hexadecimal digits each).
struct CVCandyPalette {
  std::string_view background;
  std::string_view ink;

  friend constexpr bool operator==(const CVCandyPalette &, const CVCandyPalette &) = default;
};

namespace CVCandyTokens {

inline constexpr std::string_view tank1 = "#3f8cff";
inline constexpr std::string_view tank2 = "#ff9f2e";
inline constexpr std::string_view tank3 = "#8cc63f";
inline constexpr std::string_view tank4 = "#9b6bdf";
inline constexpr std::string_view candyBlueberryHover = "#2562cf";
inline constexpr std::string_view candyBlueberry = "#2e72e8";
inline constexpr std::string_view candyBlueberryPressed = "#1d51b0";

/// The tone's pair for a dark surface when `isDark`, else for a light one.
CVCandyPalette palette(CVCandyTone tone, bool isDark);

/// The tone of a provider, looked up by the case's position; no provider takes the last entry.
CVCandyTone tone(std::optional<ProviderID> provider);

} // namespace CVCandyTokens

} // namespace corvane
