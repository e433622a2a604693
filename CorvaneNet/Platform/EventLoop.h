#pragma once

#include <QThread>

#include <coroutine>
#include <functional>

namespace corvane {

/// Runs `fn` later on the event loop of `thread` (the current thread by default). Used to resume
/// coroutines so that a producer never runs its consumer's code in the middle of its own.
void postToThread(QThread *thread, std::function<void()> fn);

inline void postToCurrentThread(std::function<void()> fn) {
  postToThread(QThread::currentThread(), std::move(fn));
}

/// Resumes a suspended coroutine on `thread`'s event loop.
void postResume(QThread *thread, std::coroutine_handle<> handle);

/// Awaiting this suspends the coroutine until the event loop's next turn, so that its caller
/// gets control back at once.
struct NextLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { postResume(QThread::currentThread(), handle); }
  void await_resume() const noexcept {}
};

} // namespace corvane
