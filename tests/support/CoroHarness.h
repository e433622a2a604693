#pragma once

// Runs coroutines to completion on the test's QCoreApplication event loop.

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace corvane::test {

/// Thrown when a task does not finish within the harness's limit (a hang in the code under test).
class HarnessTimeout : public std::runtime_error {
public:
  HarnessTimeout() : std::runtime_error("task did not finish within the test time limit") {}
};

/// Runs the event loop until `task` finishes; returns its value or rethrows its error.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct Shared {
    QEventLoop *loop = nullptr;
    bool finished = false;
    std::exception_ptr error;
    std::optional<Stored> result;
  };
  auto shared = std::make_shared<Shared>();
  auto runner = [](QCoro::Task<T> task, std::shared_ptr<Shared> shared) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        shared->result.emplace(true);
      } else {
        shared->result.emplace(co_await task);
      }
    } catch (...) {
      shared->error = std::current_exception();
    }
    shared->finished = true;
    if (shared->loop) shared->loop->quit();
  };
  auto running = runner(std::move(task), shared);
  if (!shared->finished) {
    QEventLoop loop;
    shared->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(limit);
    loop.exec();
    shared->loop = nullptr;
  }
  if (!shared->finished) throw HarnessTimeout();
  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<T>) return std::move(*shared->result);
}

/// Processes pending events (posted resumptions) until none are left or `rounds` passes are done.
inline void drainEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace corvane::test
