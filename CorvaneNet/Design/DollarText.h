#pragma once

// Dollar amounts as the design system prints them: a dollar sign and four decimals (two for monthly
// totals) with a point, whatever the user's locale, and never a grouping separator.

#include <string>
#include <string_view>

namespace corvane::DollarText {

/// "$1234.5678"; an amount that is not a finite number prints as "$0.0000".
std::string fourDecimals(double amount);

/// A decimal USD text ("1.23456789") printed with four decimals; text that does not read as a
/// number prints as "$0.0000".
std::string fourDecimals(std::string_view decimal);

/// "$1234.57": monthly totals, with two decimals; not a finite number prints as "$0.00".
std::string twoDecimals(double amount);

/// A decimal USD text printed with two decimals; text that does not read as a number prints as
/// "$0.00".
std::string twoDecimals(std::string_view decimal);

} // namespace corvane::DollarText
