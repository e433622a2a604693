#include "Platform/AsyncMutex.h"

#include "Platform/EventLoop.h"

namespace corvane {

AsyncMutexGuard &AsyncMutexGuard::operator=(AsyncMutexGuard &&other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutexGuard::unlock() {
  if (auto *mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

bool AsyncMutex::tryLock() {
  if (locked_ || !waiters_.empty()) return false;
  locked_ = true;
  return true;
}

void AsyncMutex::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the oldest waiter, so nobody can barge in before it runs.
  auto next = waiters_.front();
  waiters_.pop_front();
  postResume(next.thread, next.handle);
}

} // namespace corvane
