#pragma once

#include "Platform/Cancellation.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {

/// Runs child tasks with at most `limit` at once; the rest wait in submission order. Every child
/// gets a token that is cancelled when the group is cancelled (or its parent token is). `wait()`
/// returns when every started child has ended; it rethrows the first child error, or
/// CancelledError when the group was cancelled. Children not yet started when the group is
/// cancelled never start.
class TaskGroup {
public:
  using Child = std::function<QCoro::Task<void>(CancelToken)>;

  explicit TaskGroup(int limit, CancelToken parent = {});
  TaskGroup(const TaskGroup &) = delete;
  TaskGroup &operator=(const TaskGroup &) = delete;
  ~TaskGroup();

  void spawn(Child child);
  void cancel();
  bool isCancelled() const { return source_.isCancelled(); }
  QCoro::Task<void> wait();

  int running() const { return state_->running; }
  int peakRunning() const { return state_->peak; }

private:
  struct State {
    int limit = 1;
    int running = 0;
    int peak = 0;
    std::deque<Child> queued;
    std::exception_ptr firstError;
    std::vector<OneShot<void>> idleWaiters;
  };

  void pump();
  static QCoro::Task<void> runChild(std::shared_ptr<State> state, Child child, CancelToken token,
                                    TaskGroup *group);

  CancelSource source_;
  std::shared_ptr<State> state_;
  CancelRegistration cancelRegistration_;
  std::shared_ptr<bool> alive_;
};

} // namespace corvane
