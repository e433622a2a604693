// Reads arbitrary text as every rate-limit header field and as a retry-after value. Nothing may
// crash, and every result must stay within its documented range.
#include "Net/Cooldown.h"
#include "Net/RateHeaders.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'748'779'200));

  const std::int64_t seconds = corvane::Cooldown::retryAfterSeconds(text, now);
  if (seconds != 45 && (seconds < 1 || seconds > 300)) __builtin_trap();

  if (const auto percent = corvane::RateHeaders::percent(text)) {
    if (!(*percent >= 0 && *percent <= 100)) __builtin_trap();
  }
  (void)corvane::RateHeaders::integer(text);
  (void)corvane::RateHeaders::reset(text, now);

  const QByteArray value(text.data(), static_cast<qsizetype>(text.size()));
  corvane::HTTPResponseHead head;
  for (const char *name : {"x-ratelimit-remaining-input", "x-ratelimit-remaining-output",
                           "x-ratelimit-remaining-requests", "x-ratelimit-limit-requests",
                           "x-ratelimit-reset-requests", "x-ratelimit-reset", "retry-after"}) {
    head.headerFields.emplace_back(name, value);
  }
  const corvane::RateHeaders rate(head, now);
  if (!rate.retryAfter || *rate.retryAfter != static_cast<double>(seconds)) __builtin_trap();
  if (rate.remainingInputPercent != rate.remainingOutputPercent) __builtin_trap();
  return 0;
}
