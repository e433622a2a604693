#pragma once

// HTTP dates in the three forms HTTP recipients accept: the preferred fixed form
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form with a two-digit year
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form ("Sun Nov  6 08:49:37 1994").

#include <chrono>
#include <optional>
#include <string_view>

namespace corvane {

class HTTPDate final {
public:
  HTTPDate() = delete;

  /// Reads `text` in one of the three forms (English day and month names in any case, GMT only).
  /// A two-digit year is placed in the century that puts it at most 50 years after `now`. Absent
  /// for any other text, for an impossible calendar date and for a time the system clock cannot hold.
  static std::optional<std::chrono::system_clock::time_point> parse(std::string_view text,
                                                                   std::chrono::system_clock::time_point now);
};

} // namespace corvane
