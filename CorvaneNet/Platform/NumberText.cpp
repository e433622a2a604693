#include "Platform/NumberText.h"

#include <charconv>

namespace corvane::NumberText {

std::optional<double> floatingPoint(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond what a double holds: from_chars leaves the number unset.
    return std::nullopt;
  }
  if (error != std::errc()) return std::nullopt;
  return number;
}

} // namespace corvane::NumberText
