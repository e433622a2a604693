#include "Platform/TaskGroup.h"

#include <algorithm>

namespace corvane {

TaskGroup::TaskGroup(int limit, CancelToken parent)
    : source_(parent), state_(std::make_shared<State>()), alive_(std::make_shared<bool>(true)) {
  state_->limit = std::max(1, limit);
  cancelRegistration_ = source_.token().onCancel([state = state_] { state->queued.clear(); });
}

TaskGroup::~TaskGroup() {
  *alive_ = false;
  source_.cancel();
}

void TaskGroup::spawn(Child child) {
  if (source_.isCancelled()) return;
  state_->queued.push_back(std::move(child));
  pump();
}

void TaskGroup::cancel() { source_.cancel(); }

void TaskGroup::pump() {
  while (state_->running < state_->limit && !state_->queued.empty() && !source_.isCancelled()) {
    auto child = std::move(state_->queued.front());
    state_->queued.pop_front();
    ++state_->running;
    state_->peak = std::max(state_->peak, state_->running);
    runChild(state_, std::move(child), source_.token(), this);
  }
}

QCoro::Task<void> TaskGroup::runChild(std::shared_ptr<State> state, Child child, CancelToken token,
                                      TaskGroup *group) {
  auto alive = group->alive_;
  try {
    co_await child(token);
  } catch (...) {
    if (!state->firstError) state->firstError = std::current_exception();
  }
  --state->running;
  if (*alive) {
    group->pump();
  }
  if (state->running == 0 && (state->queued.empty() || token.isCancelled())) {
    auto waiters = std::move(state->idleWaiters);
    state->idleWaiters.clear();
    for (auto &waiter : waiters) waiter.setValue();
  }
}

QCoro::Task<void> TaskGroup::wait() {
  auto state = state_;
  if (state->running > 0 || (!state->queued.empty() && !source_.isCancelled())) {
    OneShot<void> idle;
    state->idleWaiters.push_back(idle);
    co_await idle;
  }
  if (state->firstError) {
    auto error = state->firstError;
    std::rethrow_exception(error);
  }
  if (source_.isCancelled()) throw CancelledError();
}

} // namespace corvane
