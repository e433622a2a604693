#pragma once

// Back-off after a provider asks for it: a "retry-after" value turned into cooldown seconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

class Cooldown final {
public:
  Cooldown() = delete;

  /// Seconds to wait, from a "retry-after" value read at `now`: 45 when the value is absent, blank
  /// or unreadable; otherwise a whole number from 1 to 300. The value is either decimal seconds
  /// (rounded up) or a date (an HTTP date, else a wire time) whose distance from `now` is rounded
  /// up. Pure; never fails.
  static std::int64_t retryAfterSeconds(std::optional<std::string_view> value,
                                        std::chrono::system_clock::time_point now);

  static constexpr std::int64_t defaultSeconds = 45;
  static constexpr std::int64_t minimumSeconds = 1;
  static constexpr std::int64_t maximumSeconds = 300;
};

} // namespace corvane
