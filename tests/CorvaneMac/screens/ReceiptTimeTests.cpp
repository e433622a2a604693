// The receipts table's time column over pinned locales, zones and moments.

#include "Corvane/App/Receipts/MacReceiptTime.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Parses ISO 8601 with optional milliseconds. A malformed string yields an invalid QDateTime.
QDateTime utc(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// name becomes the test's suffix. zoneOffsetSeconds is a fixed offset east of UTC, and the
// expected string is the cell text.
struct TimeCase {
  const char *name;
  const char *createdAt;
  const char *now;
  const char *locale;
  int zoneOffsetSeconds;
  const char *expected;
};

class ReceiptTimeShort : public ::testing::TestWithParam<TimeCase> {};

// Formats createdAt as the time column would, relative to now, in the given zone and locale.
TEST_P(ReceiptTimeShort, ReadsAsTheTableShowsIt) {
  const auto &c = GetParam();
  // A fixed-offset zone, so daylight saving never moves the day boundary.
  const QTimeZone zone(c.zoneOffsetSeconds);
  const QString shown = MacReceiptTime::short_(QString::fromUtf8(c.createdAt), QLocale(QString::fromLatin1(c.locale)),
                                               zone, utc(c.now));
  EXPECT_EQ(shown.toStdString(), c.expected);
}

// A moment on now's local day shows its short time, the previous local day shows "Yesterday", and
// older moments show month and day without a year. For example, 23:30Z on Dec 14 at +1 h is 00:30
// local Dec 15, which gives "12:30 AM". 02:00Z Dec 15 at −5 h is 21:00 local Dec 14 while now is
// 07:00 local Dec 15, which gives "Yesterday". Empty, malformed or zoneless text is returned
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiptTimeShort,
    ::testing::Values(
        TimeCase{"TodayShortTime", "2026-12-15T19:42:07.123Z", "2026-12-15T22:00:00Z", "en_US", 0, "7:42 PM"},
        TimeCase{"WholeSecondsReadBySecondReader", "2026-12-15T19:42:07Z", "2026-12-15T22:00:00Z", "en_US", 0,
                 "7:42 PM"},
        TimeCase{"OffsetInTheText", "2026-12-15T20:42:07.5+01:00", "2026-12-15T22:00:00Z", "en_US", 0, "7:42 PM"},
        TimeCase{"TodayInTheUsersZoneNotInUTC", "2026-12-14T23:30:00.000Z", "2026-12-15T08:00:00Z", "en_US", 3600,
                 "12:30 AM"},
        TimeCase{"YesterdayAcrossMidnight", "2026-12-14T23:59:59.999Z", "2026-12-15T00:00:01Z", "en_US", 0,
                 "Yesterday"},
        TimeCase{"YesterdayInTheUsersZone", "2026-12-15T02:00:00.000Z", "2026-12-15T12:00:00Z", "en_US", -5 * 3600,
                 "Yesterday"},
        TimeCase{"TwoDaysAgoMonthAndDay", "2026-12-13T10:00:00.000Z", "2026-12-15T10:00:00Z", "en_US", 0, "Dec 13"},
        TimeCase{"EarlierYearHasNoYear", "2024-12-13T10:00:00.000Z", "2026-12-15T10:00:00Z", "en_US", 0, "Dec 13"},
        TimeCase{"SameDayOfAnotherYearIsNotToday", "2025-12-15T10:00:00.000Z", "2026-12-15T12:00:00Z", "en_US", 0,
                 "Dec 15"},
        TimeCase{"LocaleOrdersMonthAndDay", "2024-12-13T10:00:00.000Z", "2026-12-15T10:00:00Z", "de_DE", 0,
                 "13. Dez."},
        TimeCase{"LocaleTimeStyle", "2026-12-15T19:42:07.123Z", "2026-12-15T22:00:00Z", "de_DE", 0, "19:42"},
        TimeCase{"Empty", "", "2026-12-15T22:00:00Z", "en_US", 0, ""},
        TimeCase{"NotADate", "yesterday-ish", "2026-12-15T22:00:00Z", "en_US", 0, "yesterday-ish"},
        TimeCase{"NoZone", "2026-12-15T19:42:07.123", "2026-12-15T22:00:00Z", "en_US", 0, "2026-12-15T19:42:07.123"},
        TimeCase{"SpaceForT", "2026-12-15 19:42:07Z", "2026-12-15T22:00:00Z", "en_US", 0, "2026-12-15 19:42:07Z"},
        TimeCase{"EmptyFraction", "2026-12-15T19:42:07.Z", "2026-12-15T22:00:00Z", "en_US", 0,
                 "2026-12-15T19:42:07.Z"},
        TimeCase{"NoSuchDay", "2026-02-29T10:00:00Z", "2026-12-15T22:00:00Z", "en_US", 0, "2026-02-29T10:00:00Z"},
        TimeCase{"HourOutOfRange", "2026-12-15T24:00:00Z", "2026-12-15T22:00:00Z", "en_US", 0,
                 "2026-12-15T24:00:00Z"},
        TimeCase{"TrailingText", "2026-12-15T19:42:07Z trailing", "2026-12-15T22:00:00Z", "en_US", 0,
                 "2026-12-15T19:42:07Z trailing"}),
    [](const ::testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

// A leap day parses. ".9999" becomes 999 ms, so extra fraction digits are dropped, since rounding
// would carry into the next second. An offset written without a colon is rejected.
TEST(ReceiptTimeParse, LeapDayAndFractionDigits) {
  const auto leap = MacReceiptTime::parse(u"2024-02-29T23:59:59.9999Z");
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(leap->toUTC().time(), QTime(23, 59, 59, 999));
  EXPECT_FALSE(MacReceiptTime::parse(u"2026-12-15T19:42:07+0100").has_value());
}

} // namespace
} // namespace corvane
