#pragma once

#include "Platform/Cancellation.h"
#include "Platform/EventLoop.h"

#include <QThread>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

/// How a stream ended, as told to its producer's termination callback.
enum class StreamTermination { finished, cancelled };

/// An ordered, push-based channel with one consumer. The producer holds a `Continuation` and
/// yields values, then finishes (optionally with an error). The buffer is unbounded unless the
/// producer paces itself: `room(limit)` waits until the consumer has taken enough values. The consumer awaits
/// `next()`, which gives each value in order, then an empty optional at the end (or rethrows the
/// producer's error after the buffered values). When the consumer drops the stream before the
/// end, the termination callback runs once with `cancelled`; when the producer finishes first it
/// runs once with `finished`. Streams live on one thread.
template <typename T>
class AsyncStream {
  struct State {
    std::deque<T> buffer;
    bool finished = false;
    bool terminated = false;
    // The consumer asked the producer to stop but still listens for what it yields until its end.
    bool stopRequested = false;
    bool resumePosted = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    QThread *waiterThread = nullptr;
    std::function<void(StreamTermination)> onTermination;
    // A producer waiting in `room()` until the buffer is below its limit.
    std::coroutine_handle<> producer;
    QThread *producerThread = nullptr;
    std::size_t producerLimit = 0;
    bool producerResumePosted = false;
    std::function<void()> onConsumed;

    void terminate(StreamTermination how) {
      if (terminated) return;
      terminated = true;
      auto callback = std::move(onTermination);
      onTermination = nullptr;
      onConsumed = nullptr;
      if (callback) callback(how);
    }

    bool hasRoom() const { return terminated || finished || buffer.size() < producerLimit; }

    void wakeProducer(const std::shared_ptr<State> &self) {
      if (!producer || producerResumePosted || !hasRoom()) return;
      producerResumePosted = true;
      postToThread(producerThread, [self] {
        self->producerResumePosted = false;
        auto handle = std::exchange(self->producer, nullptr);
        if (handle) handle.resume();
      });
    }

    void consumed(const std::shared_ptr<State> &self) {
      wakeProducer(self);
      if (onConsumed) {
        auto callback = onConsumed; // may replace itself
        callback();
      }
    }

    void wake(const std::shared_ptr<State> &self) {
      if (!waiter || resumePosted) return;
      resumePosted = true;
      postToThread(waiterThread, [self] {
        self->resumePosted = false;
        auto handle = std::exchange(self->waiter, nullptr);
        if (handle) handle.resume();
      });
    }
  };

public:
  class Continuation {
  public:
    Continuation() = default;

    /// Appends a value. Returns false (and drops the value) once the stream has ended or the
    /// consumer has gone.
    bool yield(T value) const {
      if (!state_ || state_->finished || state_->terminated) return false;
      state_->buffer.push_back(std::move(value));
      state_->wake(state_);
      return true;
    }

    /// Ends the stream; the consumer sees the end after the values already yielded.
    void finish() const { finishWith(nullptr); }
    /// Ends the stream with an error, rethrown to the consumer after the buffered values.
    void finish(std::exception_ptr error) const { finishWith(std::move(error)); }

    /// True once the stream has finished or its consumer has dropped it.
    bool isTerminated() const { return !state_ || state_->terminated || state_->finished; }

    /// How many values wait for the consumer.
    std::size_t buffered() const { return state_ ? state_->buffer.size() : 0; }

    /// Sets a callback that runs each time the consumer takes a value (a producer that stopped
    /// reading its own source while the consumer was behind resumes from here).
    void onConsumed(std::function<void()> callback) const {
      if (state_ && !state_->terminated) state_->onConsumed = std::move(callback);
    }

    struct RoomAwaiter {
      std::shared_ptr<State> state;
      std::size_t limit;
      bool await_ready() const noexcept {
        if (!state) return true;
        state->producerLimit = limit;
        return state->hasRoom();
      }
      void await_suspend(std::coroutine_handle<> handle) {
        state->producer = handle;
        state->producerThread = QThread::currentThread();
      }
      void await_resume() const noexcept {}
    };

    /// Waits until fewer than `limit` values are buffered, or the stream has ended either way:
    /// a producer that awaits this after each value holds the buffer to `limit` values.
    RoomAwaiter room(std::size_t limit) const { return RoomAwaiter{state_, limit}; }

    /// Sets the callback that runs exactly once when the stream ends either way. If the stream
    /// has already ended, the callback runs at once.
    void onTermination(std::function<void(StreamTermination)> callback) const {
      if (!state_) return;
      if (state_->terminated || state_->stopRequested) {
        callback(state_->finished ? StreamTermination::finished : StreamTermination::cancelled);
        return;
      }
      state_->onTermination = std::move(callback);
    }

  private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void finishWith(std::exception_ptr error) const {
      if (!state_ || state_->finished || state_->terminated) return;
      state_->finished = true;
      state_->error = std::move(error);
      state_->wake(state_);
      state_->terminate(StreamTermination::finished);
    }

    std::shared_ptr<State> state_;
  };

  /// Makes a stream and the continuation that feeds it.
  static std::pair<AsyncStream, Continuation> make() {
    auto state = std::make_shared<State>();
    return {AsyncStream(state), Continuation(state)};
  }

  AsyncStream() = default;
  AsyncStream(AsyncStream &&other) noexcept : state_(std::move(other.state_)) {}
  AsyncStream &operator=(AsyncStream &&other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream &) = delete;
  AsyncStream &operator=(const AsyncStream &) = delete;
  ~AsyncStream() { drop(); }

  struct NextAwaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return !state || !state->buffer.empty() || state->finished; }
    void await_suspend(std::coroutine_handle<> handle) {
      state->waiter = handle;
      state->waiterThread = QThread::currentThread();
    }
    std::optional<T> await_resume() {
      if (!state) return std::nullopt;
      if (!state->buffer.empty()) {
        std::optional<T> value(std::move(state->buffer.front()));
        state->buffer.pop_front();
        state->consumed(state);
        return value;
      }
      if (state->error) {
        auto error = std::exchange(state->error, nullptr);
        std::rethrow_exception(error);
      }
      return std::nullopt;
    }
  };

  /// Awaits the next value; an empty optional means the stream has ended.
  NextAwaiter next() { return NextAwaiter{state_}; }

  /// Stops consuming: the producer is told (once) that the stream was cancelled. A consumer
  /// suspended in `next()` (cancelled from elsewhere, e.g. a cancellation callback) resumes with
  /// the end of the stream instead of waiting for a value that will never be read.
  void cancel() {
    if (!state_) return;
    auto state = state_;
    const bool suspended = static_cast<bool>(state->waiter);
    if (suspended) {
      // Keep the handle past drop() so the wake-up below can resume it.
      auto handle = state->waiter;
      drop();
      state->waiter = handle;
      state->wake(state);
    } else {
      drop();
    }
  }

  /// Asks the producer to stop without leaving: the termination callback runs once, as
  /// `cancelled`, but the stream stays open, so what the producer still yields before it finishes
  /// (a report of the stopped work, say) reaches `next()`. `cancel` afterwards drops the stream
  /// for good, for a producer that never finishes.
  void requestStop() {
    if (!state_ || state_->terminated || state_->stopRequested) return;
    state_->stopRequested = true;
    auto callback = std::move(state_->onTermination);
    state_->onTermination = nullptr;
    if (callback) callback(StreamTermination::cancelled);
  }

  /// Reads the whole stream into a list (rethrows the producer's error).
  QCoro::Task<std::vector<T>> collect() {
    std::vector<T> values;
    while (auto value = co_await next()) values.push_back(std::move(*value));
    co_return values;
  }

private:
  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void drop() {
    if (!state_) return;
    auto state = std::move(state_);
    state->waiter = nullptr;
    state->buffer.clear();
    state->terminate(StreamTermination::cancelled);
    state->wakeProducer(state);
  }

  std::shared_ptr<State> state_;
};

/// Starts `producer` as its own task feeding a new stream. When the consumer drops the stream the
/// producer's token is cancelled; when the producer returns the stream finishes, and when it
/// throws the stream finishes with that error.
template <typename T, typename Producer>
AsyncStream<T> spawnStream(Producer producer, CancelToken parent = {}) {
  auto [stream, continuation] = AsyncStream<T>::make();
  auto source = std::make_shared<CancelSource>(parent);
  continuation.onTermination([source](StreamTermination how) {
    if (how == StreamTermination::cancelled) source->cancel();
  });
  [](Producer producer, typename AsyncStream<T>::Continuation continuation,
     std::shared_ptr<CancelSource> source) -> QCoro::Task<void> {
    try {
      co_await producer(continuation, source->token());
      continuation.finish();
    } catch (...) {
      continuation.finish(std::current_exception());
    }
  }(std::move(producer), continuation, source);
  return std::move(stream);
}

} // namespace corvane
