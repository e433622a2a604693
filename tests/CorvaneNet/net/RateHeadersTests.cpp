#include "Net/Cooldown.h"
#include "Models/WireDate.h"
#include "Net/HTTPDate.h"
#include "Net/RateHeaders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

using namespace corvane;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// 2025-06-01T12:00:00Z, a Sunday.
const system_clock::time_point kNow = sys_days(2025y / June / 1) + 12h;

HTTPResponseHead headWith(HTTPHeaders headers) {
  HTTPResponseHead head;
  head.statusCode = 200;
  head.headerFields = std::move(headers);
  return head;
}

} // namespace

TEST(RateHeaders, Percentages) {
  struct Case {
    const char *value;
    std::optional<double> expected;
  };
  const Case cases[] = {{"42%", 42.0}, {" 7.5 %", 7.5}, {"% 7.5%", 7.5}, {"100", 100.0}, {"0", 0.0},
                        {"+5", 5.0},   {"101", {}},      {"-1", {}},      {"word", {}},   {"", {}},
                        {"%", {}},     {"4 2", {}},      {"nan", {}},     {"inf", {}},    {"\t42", {}}};
  for (const auto &c : cases) {
    const RateHeaders rate(headWith({{"X-RateLimit-Remaining-Input", c.value}, {"x-ratelimit-remaining-output", c.value}}), kNow);
    EXPECT_EQ(rate.remainingInputPercent, c.expected) << c.value;
    EXPECT_EQ(rate.remainingOutputPercent, c.expected) << c.value;
  }
}

TEST(RateHeaders, RequestCounters) {
  struct Case {
    const char *value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {{"59", 59},    {"+5", 5},     {"-3", -3},   {" 5", {}},  {"5 ", {}},
                        {"5.0", {}},   {"", {}},      {"+-5", {}},  {"++5", {}}, {"9223372036854775807", INT64_MAX},
                        {"9223372036854775808", {}}};
  for (const auto &c : cases) {
    const RateHeaders rate(headWith({{"x-ratelimit-remaining-requests", c.value}, {"X-RATELIMIT-LIMIT-REQUESTS", c.value}}), kNow);
    EXPECT_EQ(rate.remainingRequests, c.expected) << c.value;
    EXPECT_EQ(rate.requestLimit, c.expected) << c.value;
  }
}

TEST(RateHeaders, ResetTimes) {
  struct Case {
    const char *value;
    std::optional<double> secondsAfterNow;
  };
  const Case cases[] = {{"6m0s", 360},    {"1m30s", 90},    {"2m59.56s", 179.56}, {"500ms", 0.5}, {"1h", 3600},
                        {"1h2m3s4ms", 3723.004},            {"5ms", 0.005},       {"0s", 0},
                        {"1m 30s", {}},   {" 30s", {}},     {"10", {}},           {"1d", {}},     {"1m30", {}},
                        {"-5s", {}},      {"1.s", {}},      {".5s", {}},          {"", {}},       {"5sm", {}},
                        {"99999999999999999999h", {}}};
  for (const auto &c : cases) {
    const RateHeaders rate(headWith({{"x-ratelimit-reset-requests", c.value}}), kNow);
    if (!c.secondsAfterNow) {
      EXPECT_FALSE(rate.resetsAt) << c.value;
      continue;
    }
    ASSERT_TRUE(rate.resetsAt) << c.value;
    EXPECT_NEAR(duration<double>(*rate.resetsAt - kNow).count(), *c.secondsAfterNow, 1e-6) << c.value;
  }

  // A wire time is taken as it is, whatever `now` is.
  const auto wire = RateHeaders(headWith({{"x-ratelimit-reset", "2030-01-02T03:04:05.678Z"}}), kNow).resetsAt;
  EXPECT_EQ(wire, WireDate::parse("2030-01-02T03:04:05.678Z"));
  EXPECT_EQ(RateHeaders(headWith({{"x-ratelimit-reset", "2030-01-02T03:04:05Z"}}), kNow + 99h).resetsAt,
            WireDate::parse("2030-01-02T03:04:05Z"));

  // An unusable "x-ratelimit-reset-requests" gives way to "x-ratelimit-reset".
  const RateHeaders fallback(headWith({{"x-ratelimit-reset-requests", "1d"}, {"x-ratelimit-reset", "30s"}}), kNow);
  EXPECT_EQ(fallback.resetsAt, kNow + 30s);
  const RateHeaders both(headWith({{"x-ratelimit-reset-requests", "10s"}, {"x-ratelimit-reset", "30s"}}), kNow);
  EXPECT_EQ(both.resetsAt, kNow + 10s);
}

TEST(RateHeaders, RetryAfterAndAbsentFields) {
  EXPECT_EQ(RateHeaders(headWith({{"Retry-After", "30"}}), kNow).retryAfter, 30.0);
  EXPECT_EQ(RateHeaders(headWith({{"retry-after", ""}}), kNow).retryAfter, 45.0);
  EXPECT_EQ(RateHeaders(headWith({{"retry-after", "soon"}}), kNow).retryAfter, 45.0);

  const RateHeaders none(headWith({{"Content-Type", "application/json"}}), kNow);
  EXPECT_EQ(none, RateHeaders());
  EXPECT_EQ(none, RateHeaders(headWith({}), kNow + 5h));
  EXPECT_FALSE(none.retryAfter);
  EXPECT_NE(RateHeaders(headWith({{"retry-after", "1"}}), kNow), none);
}

TEST(Cooldown, RetryAfterSeconds) {
  struct Case {
    std::optional<std::string_view> value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 45},
      {"", 45},
      {" \t\r\n", 45},
      {"30", 30},
      {" 30\r\n", 30},
      {"0", 1},
      {"0.0", 1},
      {"0.4", 1},
      {"2.1", 3},
      {"299.01", 300},
      {"300", 300},
      {"1000", 300},
      {"99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
       "999999999999999",
       300},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000001",
       1},
      {"soon", 45},
      {"-5", 45},
      {"+5", 45},
      {"1e2", 45},
      {"5.", 45},
      {"\xD9\xA3", 45}, // an Arabic-Indic digit: not a number here, and not a date
      // The three HTTP-date forms, 10 seconds after now.
      {"Sun, 01 Jun 2025 12:00:10 GMT", 10},
      {"Sunday, 01-Jun-25 12:00:10 GMT", 10},
      {"Sun Jun  1 12:00:10 2025", 10},
      {"  Sun, 01 Jun 2025 12:00:10 GMT\n", 10},
      {"Sun, 01 Jun 2025 12:00:00 GMT", 1},
      {"Sat, 31 May 2025 12:00:00 GMT", 1},
      {"Sun, 01 Jun 2025 12:01:40 GMT", 100},
      {"Sun, 01 Jun 2025 13:00:00 GMT", 300},
      {"2025-06-01T12:00:20.000Z", 20},
      {"2025-06-01T12:00:20.500Z", 21},
      {"2025-06-01T11:00:00Z", 1},
      {"Sun, 01 Jun 2025 12:00:10 UTC", 45},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Cooldown::retryAfterSeconds(c.value, kNow), c.expected) << (c.value ? std::string(*c.value) : "(none)");
  }
}

TEST(HTTPDate, FormsNamesAndTwoDigitYears) {
  const auto expected = sys_days(1994y / November / 6) + 8h + 49min + 37s;
  struct Case {
    const char *text;
    bool readable;
  };
  const Case same[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun Nov 6 08:49:37 1994", true},
      {"sun, 06 NOV 1994 08:49:37 GMT", true},
      {"Sun, 06 Nov 1994 08:49:37 gmt", false},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 94 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 08:49:37", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", false},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", false},
      {"Sun, 06-Nov-94 08:49:37 GMT", false},
      {"Sun, 06 November 1994 08:49:37 GMT", false},
      {"Sun, 06 Nov 1994 8:49:37 GMT", false},
  };
  const auto now = sys_days(2025y / June / 1) + 12h;
  for (const auto &c : same) {
    const auto parsed = HTTPDate::parse(c.text, now);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.text;
    if (parsed && c.readable) {
      EXPECT_EQ(*parsed, expected) << c.text;
    }
  }

  // Impossible dates and times.
  for (const char *text : {"Sat, 29 Feb 2025 00:00:00 GMT", "Sun, 31 Apr 2025 00:00:00 GMT",
                           "Sun, 01 Jun 2025 24:00:00 GMT", "Sun, 01 Jun 2025 12:60:00 GMT",
                           "Sun, 00 Jun 2025 12:00:00 GMT", "Sun, 01 Jun 9999 12:00:00 GMT"}) {
    EXPECT_FALSE(HTTPDate::parse(text, now)) << text;
  }
  EXPECT_TRUE(HTTPDate::parse("Thu, 29 Feb 2024 00:00:00 GMT", now));

  // A two-digit year is never more than 50 years ahead of now.
  const auto yearOf = [&](const char *text) {
    const auto parsed = HTTPDate::parse(text, now);
    return parsed ? static_cast<int>(year_month_day(floor<days>(*parsed)).year()) : 0;
  };
  EXPECT_EQ(yearOf("Monday, 01-Jan-75 00:00:00 GMT"), 2075);
  EXPECT_EQ(yearOf("Monday, 01-Jan-76 00:00:00 GMT"), 1976);
  EXPECT_EQ(yearOf("Monday, 01-Jan-25 00:00:00 GMT"), 2025);
  EXPECT_EQ(yearOf("Monday, 01-Jan-00 00:00:00 GMT"), 2000);
  EXPECT_EQ(yearOf("Monday, 01-Jan-99 00:00:00 GMT"), 1999);
}
