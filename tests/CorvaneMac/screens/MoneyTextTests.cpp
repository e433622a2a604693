// Monthly totals with two decimals, whatever the user's locale.

#include "Design/DollarText.h"
#include "LocaleGuard.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

// Each test runs once for every locale from localeParams().
class MonthlyTotals : public test::LocaleTest {};

TEST_P(MonthlyTotals, TwoDecimalsWithAPoint) {
  // The output is rounded to two decimals with a point: 12.346 gives $12.35. Unparsable or empty
  // text gives $0.00.
  EXPECT_EQ(DollarText::twoDecimals(std::string_view("12.346")), "$12.35");
  EXPECT_EQ(DollarText::twoDecimals(std::string_view("0")), "$0.00");
  EXPECT_EQ(DollarText::twoDecimals(std::string_view("not money")), "$0.00");
  EXPECT_EQ(DollarText::twoDecimals(std::string_view("")), "$0.00");
  // No grouping separators are added, and NaN also gives $0.00.
  EXPECT_EQ(DollarText::twoDecimals(1234567.0), "$1234567.00");
  EXPECT_EQ(DollarText::twoDecimals(std::nan("")), "$0.00");
}

INSTANTIATE_TEST_SUITE_P(Locales, MonthlyTotals, test::localeParams(), test::localeParamName);

} // namespace
} // namespace corvane
