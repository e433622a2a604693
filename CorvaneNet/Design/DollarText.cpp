#include "Design/DollarText.h"

#include "Auth/AuthSupport.h"

#include <charconv>
#include <cmath>

namespace corvane::DollarText {

std::string fourDecimals(double amount) {
  if (!std::isfinite(amount)) amount = 0;
  char buffer[400];
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), amount, std::chars_format::fixed, 4);
  return "$" + std::string(buffer, written.ptr);
}

std::string fourDecimals(std::string_view decimal) {
  return fourDecimals(AuthSupport::floatingPoint(decimal).value_or(0));
}

} // namespace corvane::DollarText
