#pragma once

// The product's design vocabulary: colour tokens (a light and a dark colour string each), the
// receipt-paper colours, the numeric scales in points, and the reader of colour strings. Every
// client of the shared module draws with these values; nothing changes them at run time.

#include <string_view>

namespace corvane::CVPrototype {

/// A colour for each appearance, as colour strings ("#" and six hexadecimal digits, or
/// "rgba(r,g,b,a)").
struct Pair {
  std::string_view light;
  std::string_view dark;

  friend constexpr bool operator==(const Pair &, const Pair &) = default;
};

/// Red, green, blue and alpha; colour strings of the vocabulary give values from 0 to 1.
struct RGBA {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  friend constexpr bool operator==(const RGBA &, const RGBA &) = default;
};

/// Reads one colour string. Never fails: text that is neither form gives opaque black, an
/// "rgba(" form with four pieces gives 0 for each piece that is not a number. Components are not
/// clamped ("rgba(300,0,0,2)" gives red 300/255 and alpha 2); only the low 24 bits of a hex value
/// count and its alpha is always 1.
RGBA rgba(std::string_view text);

// Colour tokens.
inline constexpr Pair canvas{"#f8f8f6", "#0e0f12"};
inline constexpr Pair panel{"#ffffff", "#16181d"};
inline constexpr Pair raised{"#eeeeeb", "#1e2027"};
inline constexpr Pair hairline{"#e5e5e1", "rgba(255,255,255,0.08)"};
inline constexpr Pair hairlineStrong{"#d4d4d0", "rgba(255,255,255,0.14)"};
inline constexpr Pair ink{"#18181b", "#f4f4f5"};
inline constexpr Pair ink2{"#3f3f46", "#d2d2d4"};
inline constexpr Pair inkMuted{"#71717a", "#8e8e93"};
inline constexpr Pair inkDim{"#a1a1aa", "#727279"};
inline constexpr Pair accent{"#2e72e8", "#2e72e8"};
inline constexpr Pair accentHover{"#2562cf", "#2562cf"};
inline constexpr Pair accentPressed{"#1d51b0", "#1d51b0"};
inline constexpr Pair onAccent{"#ffffff", "#ffffff"};
inline constexpr Pair accentSoft{"rgba(46,114,232,0.10)", "rgba(46,114,232,0.18)"};
inline constexpr Pair accentInk{"#1f5fd0", "#8fb8ff"};
inline constexpr Pair signal{"#16a34a", "#34c983"};
inline constexpr Pair signalInk{"#166534", "#34c983"};
inline constexpr Pair signalSoft{"rgba(22,163,74,0.10)", "rgba(52,201,131,0.12)"};
inline constexpr Pair amber{"#d97706", "#f0b429"};
inline constexpr Pair amberSoft{"rgba(217,119,6,0.10)", "rgba(240,180,41,0.12)"};
inline constexpr Pair amberInk{"#92400e", "#f0b429"};
inline constexpr Pair local{"#5b4aab", "#d4c5ff"};
inline constexpr Pair localSoft{"rgba(91,74,171,0.10)", "rgba(212,197,255,0.16)"};
inline constexpr Pair localInk{"#5b4aab", "#d4c5ff"};
inline constexpr Pair danger{"#dc2626", "#e5484d"};
inline constexpr Pair dangerSoft{"rgba(220,38,38,0.08)", "rgba(229,72,77,0.14)"};

// Receipt paper: the same in both appearances.
inline constexpr std::string_view paper = "#faf9f6";
inline constexpr std::string_view paperInk = "#141413";
inline constexpr std::string_view paperMuted = "rgba(20,20,19,0.62)";
inline constexpr std::string_view paperRule = "rgba(20,20,19,0.12)";
inline constexpr std::string_view paperSignal = "#15803d";

// Scales, in points.
inline constexpr double radiusTag = 4;
inline constexpr double radiusChip = 8;
inline constexpr double radiusControl = 10;
inline constexpr double radiusReply = 14;
inline constexpr double radiusCard = 18;
inline constexpr double radiusSheet = 20;
/// Larger than any control's half-height, so the ends are semicircles.
inline constexpr double radiusPill = 999;
inline constexpr double buttonHeight = 36;
inline constexpr double buttonHeightSmall = 28;
inline constexpr double buttonHeightLarge = 44;
inline constexpr double inputHeight = 40;
inline constexpr double navRowHeight = 36;
inline constexpr double railWidth = 228;
inline constexpr double receiptColumnWidth = 320;
inline constexpr double contentMaxWidth = 820;
inline constexpr double settingsMaxWidth = 640;
inline constexpr double threadMaxWidth = 740;
inline constexpr double viewPadding = 28;

} // namespace corvane::CVPrototype
