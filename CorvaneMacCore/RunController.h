#pragma once

// The one switch over everything an agent run has in flight: tracked bot calls that a stop-all
// releases at once, the stop latch, and the stream of run events.

#include "ChildProcess.h"
#include "DelegationTrace.h"

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/EventLoop.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <optional>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane {

struct RunState {
  enum class Kind { running, stopped, idle };
  Kind kind = Kind::idle;
  /// The number of tracked calls while running.
  int inFlight = 0;
  /// The time of the last stop-all while stopped.
  WallTime at{};

  static RunState running(int inFlight) { return {Kind::running, inFlight, {}}; }
  static RunState stopped(WallTime at) { return {Kind::stopped, 0, at}; }
  static RunState idle() { return {}; }
  bool operator==(const RunState &) const = default;
};

struct RunEvent {
  enum class Kind { started, subtaskStarted, subtaskFinished, stopped, synthesized, failed };
  Kind kind = Kind::started;
  QUuid runID;
  std::string subtaskID;
  QUuid workerBotID;
  SubtaskStatus status = SubtaskStatus::queued;
  std::int64_t latencyMS = 0;
  WallTime at{};
  std::string message;

  static RunEvent started(QUuid runID) { return {Kind::started, runID, {}, {}, {}, 0, {}, {}}; }
  static RunEvent subtaskStarted(QUuid runID, std::string subtaskID, QUuid workerBotID) {
    return {Kind::subtaskStarted, runID, std::move(subtaskID), workerBotID, {}, 0, {}, {}};
  }
  static RunEvent subtaskFinished(QUuid runID, std::string subtaskID, QUuid workerBotID, SubtaskStatus status,
                                  std::int64_t latencyMS) {
    return {Kind::subtaskFinished, runID, std::move(subtaskID), workerBotID, status, latencyMS, {}, {}};
  }
  static RunEvent stopped(WallTime at) { return {Kind::stopped, {}, {}, {}, {}, 0, at, {}}; }
  static RunEvent synthesized(QUuid runID) { return {Kind::synthesized, runID, {}, {}, {}, 0, {}, {}}; }
  static RunEvent failed(QUuid runID, std::string message) {
    return {Kind::failed, runID, {}, {}, {}, 0, {}, std::move(message)};
  }
  bool operator==(const RunEvent &) const = default;
};

/// The run-event stream: ordered, for one consumer, never finished, and bounded: a lagging
/// consumer finds only the newest `limit` unread events.
class RunEventStream {
  struct State {
    std::deque<RunEvent> buffer;
    std::size_t limit = 0;
    std::coroutine_handle<> waiter;
    QThread *waiterThread = nullptr;
    bool resumePosted = false;
  };

public:
  explicit RunEventStream(std::size_t limit) : state_(std::make_shared<State>()) { state_->limit = limit; }

  void yield(RunEvent event);

  struct NextAwaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return !state->buffer.empty(); }
    void await_suspend(std::coroutine_handle<> handle) {
      state->waiter = handle;
      state->waiterThread = QThread::currentThread();
    }
    RunEvent await_resume() {
      RunEvent event = std::move(state->buffer.front());
      state->buffer.pop_front();
      return event;
    }
  };
  /// Awaits the next unread event.
  NextAwaiter next() { return NextAwaiter{state_}; }
  /// The number of unread events.
  std::size_t pending() const { return state_->buffer.size(); }

private:
  std::shared_ptr<State> state_;
};

/// A tracked call refused or ended by the controller. No text of its own.
class RunControlError : public std::exception {
public:
  enum class Kind { stopped, cancelled };
  static RunControlError stopped() { return RunControlError(Kind::stopped); }
  static RunControlError cancelled() { return RunControlError(Kind::cancelled); }
  Kind kind() const { return kind_; }
  const char *what() const noexcept override { return "The run was stopped."; }
  bool operator==(const RunControlError &other) const { return kind_ == other.kind_; }

private:
  explicit RunControlError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

/// Serialised owner on the event-loop thread.
class RunController {
public:
  static constexpr std::size_t eventBufferLimit = 512;

  explicit RunController(std::shared_ptr<ChildProcessRegistry> processes,
                         std::shared_ptr<Clock> clock = SystemClock::shared());
  ~RunController();
  RunController(const RunController &) = delete;
  RunController &operator=(const RunController &) = delete;

  /// The run events for the single consumer; a lagging consumer finds the newest 512. Never ends
  /// while the controller lives.
  RunEventStream &events() { return events_; }
  const std::shared_ptr<ChildProcessRegistry> &processes() const { return processes_; }
  RunState state() const { return state_; }
  bool isStopped() const { return state_.kind == RunState::Kind::stopped; }

  void emit(RunEvent event) { events_.yield(std::move(event)); }

  /// Runs `operation` as a tracked call and returns its result or rethrows its error. Throws
  /// RunControlError::stopped when the controller is stopped, RunControlError::cancelled when a
  /// stop-all ends the call, or CancelledError when `caller` is cancelled; in both last cases the
  /// caller is released at once and the operation's token is cancelled, its late result dropped.
  template <typename T>
  QCoro::Task<T> track(std::function<QCoro::Task<T>(CancelToken)> operation, CancelToken caller = {});

  /// Latches the controller and the registry, signals every registered child, releases every
  /// tracked caller with RunControlError::cancelled and emits `stopped`. Waits for nothing.
  void stopAll();
  /// Leaves the stopped state (and clears the registry's latch); does nothing otherwise.
  void resume();

private:
  struct Entry {
    std::function<void()> cancel;
    std::function<void(std::exception_ptr)> abandon;
  };
  template <typename T>
  struct Call {
    OneShot<T> release;
    CancelSource source;
  };

  std::exception_ptr startRefusal(const QUuid &id, const CancelToken &callToken) const;
  void refreshRunningState();
  void registerEntry(const QUuid &id, Entry entry);
  void finishEntry(const QUuid &id);
  void cancelEntry(const QUuid &id);

  template <typename T>
  static QCoro::Task<void> runCall(RunController *self, std::shared_ptr<bool> alive, QUuid id,
                                   std::shared_ptr<Call<T>> call,
                                   std::function<QCoro::Task<T>(CancelToken)> operation);

  std::shared_ptr<ChildProcessRegistry> processes_;
  std::shared_ptr<Clock> clock_;
  RunEventStream events_{eventBufferLimit};
  RunState state_;
  std::map<QUuid, Entry> inFlight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// Folds run events into the status of each subtask of one run, for the per-subtask chips.
class WorkerPillReducer {
public:
  static std::map<std::string, SubtaskStatus> statuses(const QUuid &runID, const std::vector<RunEvent> &events);
};

template <typename T>
QCoro::Task<T> RunController::track(std::function<QCoro::Task<T>(CancelToken)> operation, CancelToken caller) {
  if (isStopped()) throw RunControlError::stopped();
  caller.throwIfCancelled();
  const QUuid id = QUuid::createUuid();
  auto call = std::make_shared<Call<T>>();
  registerEntry(id, Entry{[call] { call->source.cancel(); },
                          [call](std::exception_ptr error) { call->release.setException(std::move(error)); }});
  auto alive = alive_;
  CancelRegistration registration = caller.onCancel([this, alive, id] {
    if (*alive) cancelEntry(id);
  });
  runCall<T>(this, alive, id, call, std::move(operation));
  OneShot<T> release = call->release;
  if constexpr (std::is_void_v<T>) {
    co_await release;
  } else {
    T result = co_await release;
    co_return result;
  }
}

template <typename T>
QCoro::Task<void> RunController::runCall(RunController *self, std::shared_ptr<bool> alive, QUuid id,
                                         std::shared_ptr<Call<T>> call,
                                         std::function<QCoro::Task<T>(CancelToken)> operation) {
  // The call starts on a later turn of the loop, so a stop-all or a cancellation that comes first
  // keeps the operation from ever running.
  co_await NextLoopTurn{};
  if (!*alive) co_return;
  if (auto refusal = self->startRefusal(id, call->source.token())) {
    call->release.setException(refusal);
  } else {
    try {
      if constexpr (std::is_void_v<T>) {
        auto running = operation(call->source.token());
        co_await running;
        call->release.setValue();
      } else {
        auto running = operation(call->source.token());
        T value = co_await running;
        call->release.setValue(std::move(value));
      }
    } catch (...) {
      call->release.setException(std::current_exception());
    }
    if (!*alive) co_return;
  }
  self->finishEntry(id);
}

} // namespace corvane
