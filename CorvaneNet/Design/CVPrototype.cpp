#include "Design/CVPrototype.h"

#include "Platform/TextTrim.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace corvane::CVPrototype {

namespace {

// A whole decimal number with optional sign, decimal point and exponent; anything else is 0.
double decimalOrZero(std::string_view piece) {
  std::string_view digits = piece;
  const bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  std::string_view magnitude = digits;
  if (!plus && magnitude.starts_with('-')) magnitude.remove_prefix(1);
  // from_chars also reads "inf" and "nan" and a minus after the plus; only a digit or a decimal
  // point may follow the one sign.
  if (magnitude.empty() || !((magnitude.front() >= '0' && magnitude.front() <= '9') || magnitude.front() == '.')) {
    return 0;
  }
  double value = 0;
  const auto *end = digits.data() + digits.size();
  const auto [ptr, error] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (error != std::errc{} || ptr != end) return 0;
  return value;
}

// The "rgba(" form; nothing when it does not hold exactly four pieces.
bool readFunctionalForm(std::string_view text, RGBA &out) {
  constexpr std::string_view prefix = "rgba(";
  if (text.size() < prefix.size() + 1 || !text.starts_with(prefix) || !text.ends_with(')')) return false;
  std::string_view inner = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  double numbers[4] = {};
  std::size_t count = 0;
  while (!inner.empty()) {
    const auto comma = inner.find(',');
    const std::string_view piece = inner.substr(0, comma);
    if (!piece.empty()) {
      if (count == 4) return false;
      const auto start = piece.find_first_not_of(" \t");
      const std::string_view number = start == std::string_view::npos ? std::string_view{} : piece.substr(start, piece.find_last_not_of(" \t") - start + 1);
      numbers[count++] = decimalOrZero(number);
    }
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  if (count != 4) return false;
  out = RGBA{numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, numbers[3]};
  return true;
}

// An unsigned 32-bit hexadecimal number with an optional sign; 0 when unreadable, negative or
// larger than 32 bits.
std::uint32_t hexOrZero(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::uint32_t value = 0;
  const auto *end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value, 16);
  if (error != std::errc{} || ptr != end || negative) return 0;
  return value;
}

} // namespace

RGBA rgba(std::string_view text) {
  // ASCII white space first, without copying; the Unicode trim only when a non-ASCII character
  // stands at an end (the theme reads colour strings on every resolution).
  constexpr std::string_view asciiSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(asciiSpace);
  std::string_view view = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  view = view.substr(0, view.find_last_not_of(asciiSpace) + 1);
  std::string unicodeTrimmed;
  if (!view.empty() && (static_cast<unsigned char>(view.front()) >= 0x80 || static_cast<unsigned char>(view.back()) >= 0x80)) {
    unicodeTrimmed = TextTrim::whitespaceAndNewlines(view);
    view = unicodeTrimmed;
  }
  RGBA functional;
  if (readFunctionalForm(view, functional)) return functional;
  while (!view.empty() && (view.front() == '#' || view.front() == ' ')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == '#' || view.back() == ' ')) view.remove_suffix(1);
  const std::uint32_t value = hexOrZero(view);
  return RGBA{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, 1};
}

} // namespace corvane::CVPrototype
