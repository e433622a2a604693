#pragma once

// The first-byte race: a provider that accepts a connection but does not answer must not hold a
// chat. Opening a provider stream (sending the request and awaiting the response head) races a
// timer; the timer winning ends the call with `ProviderError::ttfbTimeout`, but only once the
// cancelled operation has ended.

#include "Net/ProviderError.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Deadline.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <type_traits>
#include <utility>

namespace corvane {

/// The timer's delay for `seconds`: never less than 10 nanoseconds (zero, negative and NaN give
/// 10 ns), and never more than one day, so that every clock's timer can represent it.
Duration firstByteDelay(double seconds);

/// Runs `operation` against a timer of `firstByteDelay(seconds)` on `clock`.
/// - The operation ending first gives its result, or rethrows its failure unchanged; the timer
///   is cancelled.
/// - The timer ending first cancels the operation, waits until it has ended (its result or
///   failure is discarded), then throws `ProviderError::ttfbTimeout()`.
/// - `caller` being cancelled cancels both and throws `CancelledError` once the operation has
///   ended.
template <typename T>
QCoro::Task<T> withFirstByteTimeout(double seconds, std::function<QCoro::Task<T>(CancelToken)> operation,
                                    Clock &clock, CancelToken caller) {
  auto outcome = co_await raceDeadline<T>(std::move(operation), clock, firstByteDelay(seconds), caller);
  if (outcome.timedOut()) throw ProviderError::ttfbTimeout();
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

} // namespace corvane
