#pragma once

// A private worker thread for blocking work (SQLite, the secret store): jobs run one at a time,
// in the order they were submitted, and the caller awaits each job's result from a coroutine, so
// the event-loop thread never blocks. Exceptions thrown by a job reach the awaiting coroutine
// with their own type.

#include "Platform/EventLoop.h"

#include <QCoro/QCoroTask>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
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
    auto handoff = std::make_shared<Handoff<Result>>();
    auto work = [job = std::move(job), handoff]() mutable {
      try {
        if constexpr (std::is_void_v<Result>) {
          job();
        } else {
          handoff->value.emplace(job());
        }
      } catch (...) {
        handoff->error = std::current_exception();
      }
      handoff->finish();
    };
    pool_.start(new Runnable<decltype(work)>(std::move(work)));
    // Nothing of `this` is touched after the suspension. The awaiter is a named local: g++ 12
    // destroys a temporary with non-trivial members written inside a co_await expression twice.
    Resumption resumption{handoff};
    co_await resumption;
    if (handoff->error) std::rethrow_exception(handoff->error);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*handoff->value);
  }

private:
  /// A pool job owning its callable (which may be move-only); the pool deletes it after it ran.
  template <typename Work>
  class Runnable final : public QRunnable {
  public:
    explicit Runnable(Work work) : work_(std::move(work)) {}
    void run() override { work_(); }

  private:
    Work work_;
  };

  /// Where the worker leaves a job's outcome and wakes the awaiting coroutine. The outcome is
  /// written before `finish`, whose lock (and the posted resumption) publishes it to the awaiter.
  struct HandoffBase {
    std::mutex mutex;
    bool finished = false;
    std::coroutine_handle<> waiter;
    QThread *waiterThread = nullptr;
    std::exception_ptr error;

    void finish() {
      std::coroutine_handle<> handle;
      QThread *thread = nullptr;
      {
        std::lock_guard lock(mutex);
        finished = true;
        handle = std::exchange(waiter, nullptr);
        thread = waiterThread;
      }
      if (handle) postResume(thread, handle);
    }
  };

  template <typename T>
  struct Handoff : HandoffBase {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  };

  /// Suspends until the worker has finished the job; resumes on the awaiting thread's event loop.
  struct Resumption {
    std::shared_ptr<HandoffBase> handoff;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
      std::lock_guard lock(handoff->mutex);
      if (handoff->finished) return false;
      handoff->waiter = handle;
      handoff->waiterThread = QThread::currentThread();
      return true;
    }
    void await_resume() const noexcept {}
  };

  QThreadPool pool_;
};

} // namespace corvane
