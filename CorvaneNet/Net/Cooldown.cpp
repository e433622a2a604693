#include "Net/Cooldown.h"

#include "Models/WireDate.h"
#include "Net/HTTPDate.h"
#include "Platform/TextTrim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace corvane {

namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

/// Digits, optionally followed by a point and more digits.
bool isDecimalSeconds(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isDecimalDigit(text[i])) ++i;
  if (i == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t fractionStart = ++i;
  while (i < text.size() && isDecimalDigit(text[i])) ++i;
  return i > fractionStart && i == text.size();
}

std::int64_t clampSeconds(double seconds) {
  const double rounded = std::ceil(seconds);
  if (!(rounded < static_cast<double>(Cooldown::maximumSeconds))) return Cooldown::maximumSeconds;
  return std::max(static_cast<std::int64_t>(rounded), Cooldown::minimumSeconds);
}

} // namespace

std::int64_t Cooldown::retryAfterSeconds(std::optional<std::string_view> value,
                                         std::chrono::system_clock::time_point now) {
  if (!value) return defaultSeconds;
  const std::string text = TextTrim::whitespaceAndNewlines(*value);
  if (text.empty()) return defaultSeconds;

  if (isDecimalSeconds(text)) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc::result_out_of_range) {
      // Beyond what a double holds: huge when the whole part has a non-zero digit, else tiny.
      const std::string_view whole = std::string_view(text).substr(0, text.find('.'));
      return whole.find_first_not_of('0') != std::string_view::npos ? maximumSeconds : minimumSeconds;
    }
    if (error == std::errc() && end == text.data() + text.size()) return clampSeconds(seconds);
  }

  auto date = HTTPDate::parse(text, now);
  if (!date) date = WireDate::parse(text);
  if (!date) return defaultSeconds;
  // In floating point: two far-apart instants can differ by more than 64-bit nanoseconds hold.
  using Seconds = std::chrono::duration<double>;
  const double distance = Seconds(date->time_since_epoch()).count() - Seconds(now.time_since_epoch()).count();
  return clampSeconds(distance);
}

} // namespace corvane
