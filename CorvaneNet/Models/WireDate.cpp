#include "Models/WireDate.h"

#include <cstdint>

namespace corvane {

namespace {

using namespace std::chrono;

void appendDigits(std::string &out, long long value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// The value of `count` ASCII digits at `at`, or -1.
int readDigits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

} // namespace

std::string WireDate::format(system_clock::time_point time) {
  const auto millis = floor<milliseconds>(time);
  const auto midnight = floor<days>(millis);
  const year_month_day date(midnight);
  const hh_mm_ss clock(millis - midnight);
  std::string text;
  text.reserve(24);
  appendDigits(text, static_cast<int>(date.year()), 4);
  text.push_back('-');
  appendDigits(text, static_cast<unsigned>(date.month()), 2);
  text.push_back('-');
  appendDigits(text, static_cast<unsigned>(date.day()), 2);
  text.push_back('T');
  appendDigits(text, clock.hours().count(), 2);
  text.push_back(':');
  appendDigits(text, clock.minutes().count(), 2);
  text.push_back(':');
  appendDigits(text, clock.seconds().count(), 2);
  text.push_back('.');
  appendDigits(text, clock.subseconds().count(), 3);
  text.push_back('Z');
  return text;
}

std::optional<system_clock::time_point> WireDate::parse(std::string_view text) {
  // 2025-06-01T12:00:00.000Z or 2025-06-01T12:00:00Z
  const bool withFraction = text.size() == 24;
  if (!withFraction && text.size() != 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z' || (withFraction && text[19] != '.')) {
    return std::nullopt;
  }
  const int yearValue = readDigits(text, 0, 4);
  const int monthValue = readDigits(text, 5, 2);
  const int dayValue = readDigits(text, 8, 2);
  const int hour = readDigits(text, 11, 2);
  const int minute = readDigits(text, 14, 2);
  const int second = readDigits(text, 17, 2);
  const int millisecond = withFraction ? readDigits(text, 20, 3) : 0;
  if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || millisecond < 0) {
    return std::nullopt;
  }
  const year_month_day date{year(yearValue), month(static_cast<unsigned>(monthValue)),
                            day(static_cast<unsigned>(dayValue))};
  if (!date.ok()) return std::nullopt;

  const milliseconds sinceEpoch = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                                  seconds(second) + milliseconds(millisecond);
  // The system clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  const auto limit = duration_cast<milliseconds>(system_clock::duration::max());
  if (sinceEpoch >= limit || sinceEpoch <= -limit) return std::nullopt;
  return system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch));
}

} // namespace corvane
