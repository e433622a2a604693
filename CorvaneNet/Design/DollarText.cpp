/*
 * Prints dollar amounts through std::to_chars in fixed notation, which ignores the locale and
 * never groups digits. The text overloads read the number first and print zero when it does not
 * read.
 */
#include "Design/DollarText.h"

#include "Platform/NumberText.h"

#include <charconv>
#include <cmath>

namespace corvane::DollarText {

namespace {

std::string fixed(double amount, int decimals) {
  if (!std::isfinite(amount)) amount = 0;
  char buffer[400];
  // A negative amount keeps its sign after the dollar: -2.5 prints as "$-2.5000".
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), amount, std::chars_format::fixed, decimals);
  return "$" + std::string(buffer, written.ptr);
}

} // namespace

std::string fourDecimals(double amount) { return fixed(amount, 4); }

std::string fourDecimals(std::string_view decimal) {
  return fourDecimals(NumberText::floatingPoint(decimal).value_or(0));
}

std::string twoDecimals(double amount) { return fixed(amount, 2); }

std::string twoDecimals(std::string_view decimal) {
  return twoDecimals(NumberText::floatingPoint(decimal).value_or(0));
}

} // namespace corvane::DollarText
