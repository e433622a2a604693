#pragma once

#include "Platform/EventLoop.h"

#include <QThread>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

/// A value (or error) delivered once and awaited by any number of coroutines. Awaiters resume
/// on their own thread's event loop, never inside the call that delivers the value. Copies share
/// one state.
template <typename T>
class OneShot {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct Waiter {
    std::coroutine_handle<> handle;
    QThread *thread;
  };
  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<Waiter> waiters;
  };

public:
  OneShot() : state_(std::make_shared<State>()) {}

  bool isSet() const { return state_->done; }

  template <typename... Args>
  bool setValue(Args &&...args) {
    if (state_->done) return false;
    if constexpr (std::is_void_v<T>) {
      state_->value.emplace();
    } else {
      state_->value.emplace(std::forward<Args>(args)...);
    }
    complete();
    return true;
  }

  bool setException(std::exception_ptr error) {
    if (state_->done) return false;
    state_->error = std::move(error);
    complete();
    return true;
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) {
      state->waiters.push_back({handle, QThread::currentThread()});
    }
    T await_resume() {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return *state->value;
    }
  };

  Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

private:
  void complete() {
    state_->done = true;
    auto waiters = std::move(state_->waiters);
    state_->waiters.clear();
    for (const auto &waiter : waiters) postResume(waiter.thread, waiter.handle);
  }

  std::shared_ptr<State> state_;
};

} // namespace corvane
