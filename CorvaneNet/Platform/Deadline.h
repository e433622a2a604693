#pragma once

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvane {

/// The outcome of racing an operation against a deadline: the operation's value, or timedOut.
template <typename T>
struct DeadlineOutcome {
  std::optional<T> value;
  bool timedOut() const { return !value.has_value(); }
};

template <>
struct DeadlineOutcome<void> {
  bool completed = false;
  bool timedOut() const { return !completed; }
};

/// Runs `operation` with its own token against a timer of `timeout` on `clock`.
/// - The operation finishing first gives its value (or rethrows its error).
/// - The timer firing first cancels the operation, waits until it has ended, and only then reports
///   `timedOut`.
/// - Cancelling `caller` cancels both and throws CancelledError once the operation has ended.
template <typename T>
QCoro::Task<DeadlineOutcome<T>> raceDeadline(std::function<QCoro::Task<T>(CancelToken)> operation,
                                             Clock &clock, Duration timeout, CancelToken caller) {
  caller.throwIfCancelled();
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct Shared {
    OneShot<void> first;        // whichever side ends first
    OneShot<void> operationEnded;
    std::optional<Stored> value;
    std::exception_ptr error;
    bool operationDone = false;
    bool timerFired = false;
  };
  auto shared = std::make_shared<Shared>();
  CancelSource operationSource(caller);
  CancelSource timerSource(caller);

  [](std::shared_ptr<Shared> shared, std::function<QCoro::Task<T>(CancelToken)> operation,
     CancelToken token) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation(token);
        shared->value.emplace(true);
      } else {
        shared->value.emplace(co_await operation(token));
      }
    } catch (...) {
      shared->error = std::current_exception();
    }
    shared->operationDone = true;
    shared->operationEnded.setValue();
    shared->first.setValue();
  }(shared, std::move(operation), operationSource.token());

  [](std::shared_ptr<Shared> shared, Clock &clock, Duration timeout,
     CancelToken token) -> QCoro::Task<void> {
    try {
      co_await clock.sleep(timeout, token);
      shared->timerFired = true;
      shared->first.setValue();
    } catch (...) {
    }
  }(shared, clock, timeout, timerSource.token());

  co_await shared->first;

  if (shared->operationDone) {
    timerSource.cancel();
    if (caller.isCancelled()) throw CancelledError();
    if (shared->error) std::rethrow_exception(shared->error);
    if constexpr (std::is_void_v<T>) {
      co_return DeadlineOutcome<void>{true};
    } else {
      co_return DeadlineOutcome<T>{std::move(*shared->value)};
    }
  }

  // The deadline came first: stop the operation and wait for it to end before reporting.
  operationSource.cancel();
  co_await shared->operationEnded;
  if (caller.isCancelled()) throw CancelledError();
  co_return DeadlineOutcome<T>{};
}

} // namespace corvane
