#pragma once

// A gate that work on another thread passes through: while the test keeps it closed, the work
// waits at it, so the test decides when slow work ends instead of hoping a timer fires first.
// Share it (std::shared_ptr) with the work, and open it before the test ends.

#include <condition_variable>
#include <mutex>

namespace corvane::test {

class ThreadGate {
public:
  ThreadGate() = default;
  ThreadGate(const ThreadGate &) = delete;
  ThreadGate &operator=(const ThreadGate &) = delete;
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  /// Returns at once while open; otherwise waits until the gate opens.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return !closed_; });
    --waiting_;
  }
  /// How many threads wait at the gate now.
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int waiting_ = 0;
};

} // namespace corvane::test
