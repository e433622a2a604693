#include "Models/WireDate.h"

#include "LocaleGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

using namespace corvane;
using namespace std::chrono;

class WireDates : public test::LocaleTest {};

TEST_P(WireDates, BothFormsReadAsTheSameInstant) {
  const system_clock::time_point noon = sys_days(2025y / June / 1) + 12h;
  EXPECT_EQ(WireDate::parse("2025-06-01T12:00:00.000Z"), noon);
  EXPECT_EQ(WireDate::parse("2025-06-01T12:00:00Z"), noon);
  EXPECT_EQ(WireDate::format(noon), "2025-06-01T12:00:00.000Z");
  EXPECT_EQ(WireDate::parse("2024-02-29T23:59:59.999Z"), sys_days(2024y / March / 1) - 1ms);
}

TEST_P(WireDates, FormatKeepsWholeMilliseconds) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(WireDate::format(epoch), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(WireDate::format(epoch + 1999us), "1970-01-01T00:00:00.001Z");
  EXPECT_EQ(WireDate::format(epoch - 1ms), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(WireDate::format(epoch - 1us), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(WireDate::format(sys_days(2100y / December / 31) + 23h + 59min + 59s + 999ms), "2100-12-31T23:59:59.999Z");

  std::mt19937_64 random(42);
  for (int i = 0; i < 10'000; ++i) {
    // Times from 1970 to about 2240, with sub-millisecond parts.
    const system_clock::time_point time = epoch + nanoseconds(random() % (std::uint64_t{1} << 63) / 1000 * 1000);
    const std::string text = WireDate::format(time);
    ASSERT_EQ(text.size(), 24u);
    ASSERT_EQ(WireDate::parse(text), floor<milliseconds>(time)) << text;
  }
}

TEST_P(WireDates, OtherTextIsAbsent) {
  for (const char *text : {
           "",
           "2025-06-01",
           "2025-06-01T12:00:00",
           "2025-06-01T12:00:00.0Z",
           "2025-06-01T12:00:00.0000Z",
           "2025-06-01T12:00:00,000Z",
           "2025-06-01T12:00:00.000+00:00",
           "2025-06-01 12:00:00Z",
           "2025-06-01t12:00:00.000z",
           "2025-13-01T00:00:00Z",
           "2025-00-01T00:00:00Z",
           "2025-02-29T00:00:00Z",
           "2025-06-31T00:00:00Z",
           "2025-06-01T24:00:00Z",
           "2025-06-01T12:60:00Z",
           "2025-06-01T12:00:60Z",
           "+025-06-01T12:00:00Z",
           "2025-06-01T12:00:0aZ",
           "9999-12-31T23:59:59Z", // beyond what the system clock holds
           "not a timestamp at all!!",
       }) {
    EXPECT_EQ(WireDate::parse(text), std::nullopt) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, WireDates, test::localeParams(), test::localeParamName);
