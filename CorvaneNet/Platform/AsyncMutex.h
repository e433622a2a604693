#pragma once

#include <QThread>

#include <coroutine>
#include <deque>
#include <utility>

namespace corvane {

class AsyncMutex;

/// Holds an AsyncMutex; releases it when destroyed.
class AsyncMutexGuard {
public:
  AsyncMutexGuard() = default;
  explicit AsyncMutexGuard(AsyncMutex *mutex) : mutex_(mutex) {}
  AsyncMutexGuard(AsyncMutexGuard &&other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  AsyncMutexGuard &operator=(AsyncMutexGuard &&other) noexcept;
  AsyncMutexGuard(const AsyncMutexGuard &) = delete;
  AsyncMutexGuard &operator=(const AsyncMutexGuard &) = delete;
  ~AsyncMutexGuard() { unlock(); }
  void unlock();

private:
  AsyncMutex *mutex_ = nullptr;
};

/// A mutex for coroutines on one event loop, handed over in strict arrival (FIFO) order.
/// `co_await mutex.lock()` gives a guard. Waiters resume on the event loop.
class AsyncMutex {
public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex &) = delete;
  AsyncMutex &operator=(const AsyncMutex &) = delete;

  struct LockAwaiter {
    AsyncMutex *mutex;
    bool await_ready() noexcept { return mutex->tryLock(); }
    void await_suspend(std::coroutine_handle<> handle) {
      mutex->waiters_.push_back({handle, QThread::currentThread()});
    }
    AsyncMutexGuard await_resume() noexcept { return AsyncMutexGuard(mutex); }
  };

  LockAwaiter lock() { return LockAwaiter{this}; }
  /// Takes the mutex when it is free and nobody waits.
  bool tryLock();
  void unlock();
  bool isLocked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

private:
  struct Waiter {
    std::coroutine_handle<> handle;
    QThread *thread;
  };
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

} // namespace corvane
