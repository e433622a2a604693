#pragma once

// What a provider's response head says about its rate limit: remaining capacity in percent,
// OpenAI-style request counters, when the window resets and how long to back off.

#include "Net/HTTPTransport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

struct RateHeaders {
  using Instant = std::chrono::system_clock::time_point;

  /// "x-ratelimit-remaining-input", 0 to 100.
  std::optional<double> remainingInputPercent;
  /// "x-ratelimit-remaining-output", 0 to 100.
  std::optional<double> remainingOutputPercent;
  /// "x-ratelimit-remaining-requests".
  std::optional<std::int64_t> remainingRequests;
  /// "x-ratelimit-limit-requests".
  std::optional<std::int64_t> requestLimit;
  /// "x-ratelimit-reset-requests", else "x-ratelimit-reset".
  std::optional<Instant> resetsAt;
  /// "retry-after", in whole seconds (1 to 300, or 45 when unreadable); absent without the field.
  std::optional<double> retryAfter;

  RateHeaders() = default;
  /// Reads the fields of `response`; durations and dates are resolved against `now`. Never fails.
  RateHeaders(const HTTPResponseHead &response, Instant now);

  bool operator==(const RateHeaders &) const = default;

  /// A percentage: "%" and spaces trimmed from both ends, a decimal number from 0 to 100.
  static std::optional<double> percent(std::string_view value);
  /// A whole base-10 signed 64-bit number with an optional sign and nothing else.
  static std::optional<std::int64_t> integer(std::string_view value);
  /// A reset time: a wire time as it is, or a duration such as "6m0s", "1.5s" or "500ms" after `now`.
  static std::optional<Instant> reset(std::string_view value, Instant now);
};

} // namespace corvane
