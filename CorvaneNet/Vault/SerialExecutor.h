#pragma once

// A private worker thread for blocking work (SQLite, the secret store): jobs run one at a time,
// in the order they were submitted, and the caller awaits each job's result from a coroutine, so
// the event-loop thread never blocks. Exceptions thrown by a job reach the awaiting coroutine
// with their own type.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane {

class SerialExecutor final {
public:
  SerialExecutor() {
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(-1);
  }
  /// Waits for the running and queued jobs.
  ~SerialExecutor() { pool_.waitForDone(); }
  SerialExecutor(const SerialExecutor &) = delete;
  SerialExecutor &operator=(const SerialExecutor &) = delete;

  /// Queues `job` (a callable taking nothing) at once and awaits its result or its exception.
  /// The job must own everything it touches that the caller might release meanwhile.
  ///
  /// Inside a coroutine, pass a named job (`auto job = [...] {...}; co_await run(std::move(job));`):
  /// g++ 12 destroys a lambda temporary with non-trivial captures twice when the lambda is
  /// written inside the co_await expression itself.
  template <typename Job>
  QCoro::Task<std::invoke_result_t<Job &>> run(Job job) {
    using Result = std::invoke_result_t<Job &>;
    auto future = QtConcurrent::run(&pool_, [job = std::move(job)]() -> std::shared_ptr<Outcome<Result>> {
      auto outcome = std::make_shared<Outcome<Result>>();
      try {
        if constexpr (std::is_void_v<Result>) {
          job();
        } else {
          outcome->value.emplace(job());
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      return outcome;
    });
    // Nothing of `this` is touched after the suspension.
    const std::shared_ptr<Outcome<Result>> outcome = co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*outcome->value);
  }

private:
  template <typename T>
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
  };

  QThreadPool pool_;
};

} // namespace corvane
