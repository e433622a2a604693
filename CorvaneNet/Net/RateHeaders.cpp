#include "Net/RateHeaders.h"

#include "Net/Cooldown.h"
#include "Models/WireDate.h"

#include <charconv>
#include <cmath>

namespace corvane {

namespace {

std::string_view headerView(const QByteArray &bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

bool isHeaderDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<double> RateHeaders::percent(std::string_view value) {
  const auto first = value.find_first_not_of("% ");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of("% ") - first + 1);
  if (value.front() == '+') { // an explicit plus sign, as a decimal number may carry
    value.remove_prefix(1);
    if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  }
  double number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (!(number >= 0 && number <= 100)) return std::nullopt;
  return number;
}

std::optional<std::int64_t> RateHeaders::integer(std::string_view value) {
  if (!value.empty() && value.front() == '+') {
    value.remove_prefix(1);
    if (!value.empty() && value.front() == '-') return std::nullopt;
  }
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || value.empty() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::optional<RateHeaders::Instant> RateHeaders::reset(std::string_view value, Instant now) {
  if (auto instant = WireDate::parse(value)) return instant;
  // Units in order of preference: "ms" before "m", so "5ms" is always milliseconds.
  double total = 0;
  std::size_t at = 0;
  if (value.empty()) return std::nullopt;
  while (at < value.size()) {
    const std::size_t numberStart = at;
    while (at < value.size() && isHeaderDigit(value[at])) ++at;
    if (at == numberStart) return std::nullopt;
    if (at + 1 < value.size() && value[at] == '.' && isHeaderDigit(value[at + 1])) {
      ++at;
      while (at < value.size() && isHeaderDigit(value[at])) ++at;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(value.data() + numberStart, value.data() + at, number);
    if (error == std::errc::result_out_of_range) {
      number = HUGE_VAL; // only huge values overflow here; tiny ones read as zero below
      const std::string_view digits = value.substr(numberStart, at - numberStart);
      if (digits.substr(0, digits.find('.')).find_first_not_of('0') == std::string_view::npos) number = 0;
    } else if (error != std::errc()) {
      return std::nullopt;
    }
    double factor = 0;
    if (value.substr(at, 2) == "ms") {
      factor = 0.001;
      at += 2;
    } else if (at < value.size() && value[at] == 'h') {
      factor = 3600;
      ++at;
    } else if (at < value.size() && value[at] == 'm') {
      factor = 60;
      ++at;
    } else if (at < value.size() && value[at] == 's') {
      factor = 1;
      ++at;
    } else {
      return std::nullopt;
    }
    total += number * factor;
  }
  if (!std::isfinite(total)) return std::nullopt;
  // The result must be a time the system clock can hold.
  using Seconds = std::chrono::duration<double>;
  const double target = Seconds(now.time_since_epoch()).count() + total;
  const double limit = Seconds(Instant::duration::max()).count();
  if (!(target < limit && target > -limit)) return std::nullopt;
  return now + std::chrono::duration_cast<Instant::duration>(Seconds(total));
}

RateHeaders::RateHeaders(const HTTPResponseHead &response, Instant now) {
  if (auto value = response.value("x-ratelimit-remaining-input")) remainingInputPercent = percent(headerView(*value));
  if (auto value = response.value("x-ratelimit-remaining-output")) remainingOutputPercent = percent(headerView(*value));
  if (auto value = response.value("x-ratelimit-remaining-requests")) remainingRequests = integer(headerView(*value));
  if (auto value = response.value("x-ratelimit-limit-requests")) requestLimit = integer(headerView(*value));
  if (auto value = response.value("x-ratelimit-reset-requests")) resetsAt = reset(headerView(*value), now);
  if (!resetsAt) {
    if (auto value = response.value("x-ratelimit-reset")) resetsAt = reset(headerView(*value), now);
  }
  if (auto value = response.value("retry-after")) {
    retryAfter = static_cast<double>(Cooldown::retryAfterSeconds(headerView(*value), now));
  }
}

} // namespace corvane
