// Reads arbitrary text as an HTTP date. Nothing may crash; a date that reads must come back
// unchanged when written in the preferred form and read again.
#include "Net/HTTPDate.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string twoDigits(unsigned value) {
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string imfFixdate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  static constexpr std::array<const char *, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char *, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto secondsSinceEpoch = floor<seconds>(time);
  const auto midnight = floor<days>(secondsSinceEpoch);
  const year_month_day date(midnight);
  const hh_mm_ss clock(secondsSinceEpoch - midnight);
  const int yearValue = static_cast<int>(date.year());
  return std::string(dayNames[weekday(midnight).c_encoding()]) + ", " + twoDigits(static_cast<unsigned>(date.day())) + " " +
         monthNames[static_cast<unsigned>(date.month()) - 1] + " " + twoDigits(static_cast<unsigned>(yearValue / 100)) +
         twoDigits(static_cast<unsigned>(yearValue % 100)) + " " + twoDigits(static_cast<unsigned>(clock.hours().count())) +
         ":" + twoDigits(static_cast<unsigned>(clock.minutes().count())) + ":" +
         twoDigits(static_cast<unsigned>(clock.seconds().count())) + " GMT";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'748'779'200));
  const auto parsed = corvane::HTTPDate::parse(text, now);
  if (!parsed) return 0;
  if (*parsed < std::chrono::sys_days(std::chrono::year(1678) / 1 / 1)) return 0; // four-digit years only
  const auto again = corvane::HTTPDate::parse(imfFixdate(*parsed), now);
  if (!again || *again != *parsed) __builtin_trap();
  return 0;
}
