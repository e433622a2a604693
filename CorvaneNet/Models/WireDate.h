#pragma once

// Wire times: ISO 8601 in UTC with milliseconds and "Z", as in 2025-06-01T12:00:00.000Z.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class WireDate final {
public:
  WireDate() = delete;

  /// The 24-character wire text of a time; a sub-millisecond remainder is dropped (the time is
  /// rounded down to its millisecond).
  static std::string format(std::chrono::system_clock::time_point time);

  /// Reads "YYYY-MM-DDTHH:MM:SS.mmmZ" or "YYYY-MM-DDTHH:MM:SSZ" (UTC only, calendar fields in
  /// range). Absent for any other text and for times the system clock cannot represent.
  static std::optional<std::chrono::system_clock::time_point> parse(std::string_view text);
};

} // namespace corvane
