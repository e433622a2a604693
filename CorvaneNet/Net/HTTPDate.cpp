#include "Net/HTTPDate.h"

#include <array>

namespace corvane {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kShortDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// A cursor over the text; every reader consumes only on success.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  /// One name of `names`, compared without regard to case; the whole word must match.
  template <std::size_t N>
  std::optional<int> name(const std::array<std::string_view, N> &names) {
    std::size_t end = at_;
    while (end < text_.size() && ((text_[end] >= 'a' && text_[end] <= 'z') || (text_[end] >= 'A' && text_[end] <= 'Z'))) {
      ++end;
    }
    const std::string_view word = text_.substr(at_, end - at_);
    for (std::size_t i = 0; i < N; ++i) {
      if (word.size() != names[i].size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < word.size() && same; ++j) same = lower(word[j]) == names[i][j];
      if (same) {
        at_ = end;
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  /// Exactly `count` ASCII digits.
  std::optional<int> digits(std::size_t count) {
    if (at_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return value;
  }

  /// "HH:MM:SS"
  std::optional<seconds> timeOfDay() {
    const auto hour = digits(2);
    if (!hour || !literal(":")) return std::nullopt;
    const auto minute = digits(2);
    if (!minute || !literal(":")) return std::nullopt;
    const auto second = digits(2);
    if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt; // 60: a leap second
    return hours(*hour) + minutes(*minute) + seconds(*second);
  }

private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<system_clock::time_point> instant(int yearValue, int monthIndex, int dayValue, seconds time) {
  const year_month_day date{year(yearValue), month(static_cast<unsigned>(monthIndex + 1)),
                            day(static_cast<unsigned>(dayValue))};
  if (!date.ok()) return std::nullopt;
  const seconds sinceEpoch = sys_days(date).time_since_epoch() + time;
  // The system clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  const auto limit = duration_cast<seconds>(system_clock::duration::max());
  if (sinceEpoch >= limit || sinceEpoch <= -limit) return std::nullopt;
  return system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch));
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<system_clock::time_point> imfFixdate(std::string_view text) {
  Reader reader(text);
  if (!reader.name(kShortDays) || !reader.literal(", ")) return std::nullopt;
  const auto dayValue = reader.digits(2);
  if (!dayValue || !reader.literal(" ")) return std::nullopt;
  const auto monthIndex = reader.name(kMonths);
  if (!monthIndex || !reader.literal(" ")) return std::nullopt;
  const auto yearValue = reader.digits(4);
  if (!yearValue || !reader.literal(" ")) return std::nullopt;
  const auto time = reader.timeOfDay();
  if (!time || !reader.literal(" GMT") || !reader.atEnd()) return std::nullopt;
  return instant(*yearValue, *monthIndex, *dayValue, *time);
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<system_clock::time_point> rfc850(std::string_view text, system_clock::time_point now) {
  Reader reader(text);
  if (!reader.name(kLongDays) || !reader.literal(", ")) return std::nullopt;
  const auto dayValue = reader.digits(2);
  if (!dayValue || !reader.literal("-")) return std::nullopt;
  const auto monthIndex = reader.name(kMonths);
  if (!monthIndex || !reader.literal("-")) return std::nullopt;
  const auto shortYear = reader.digits(2);
  if (!shortYear || !reader.literal(" ")) return std::nullopt;
  const auto time = reader.timeOfDay();
  if (!time || !reader.literal(" GMT") || !reader.atEnd()) return std::nullopt;
  // The most recent year with these last two digits that is not more than 50 years ahead.
  const int currentYear = static_cast<int>(year_month_day(floor<days>(now)).year());
  int fullYear = currentYear - ((currentYear % 100) + 100) % 100 + *shortYear;
  if (fullYear > currentYear + 50) fullYear -= 100;
  return instant(fullYear, *monthIndex, *dayValue, *time);
}

// Sun Nov  6 08:49:37 1994 (a one-digit day is padded with a space)
std::optional<system_clock::time_point> asctime(std::string_view text) {
  Reader reader(text);
  if (!reader.name(kShortDays) || !reader.literal(" ")) return std::nullopt;
  const auto monthIndex = reader.name(kMonths);
  if (!monthIndex || !reader.literal(" ")) return std::nullopt;
  std::optional<int> dayValue;
  if (reader.literal(" ")) {
    dayValue = reader.digits(1);
  } else {
    dayValue = reader.digits(2);
    if (!dayValue) dayValue = reader.digits(1);
  }
  if (!dayValue || !reader.literal(" ")) return std::nullopt;
  const auto time = reader.timeOfDay();
  if (!time || !reader.literal(" ")) return std::nullopt;
  const auto yearValue = reader.digits(4);
  if (!yearValue || !reader.atEnd()) return std::nullopt;
  return instant(*yearValue, *monthIndex, *dayValue, *time);
}

} // namespace

std::optional<system_clock::time_point> HTTPDate::parse(std::string_view text, system_clock::time_point now) {
  if (auto date = imfFixdate(text)) return date;
  if (auto date = rfc850(text, now)) return date;
  return asctime(text);
}

} // namespace corvane
