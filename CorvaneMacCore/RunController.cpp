/*
 * Keeps tracked calls by id in inFlight_, derives the run state from their count, handles stop and
 * resume, and folds events into subtask statuses. Register, finish and cancel keep state_ in step
 * with inFlight_ except while stopped. stopAll takes every entry at once, cancels and releases
 * each, then emits stopped. runCall checks startRefusal before an operation starts.
 */
#include "RunController.h"

namespace corvane {

RunController::RunController(std::shared_ptr<ChildProcessRegistry> processes, std::shared_ptr<Clock> clock)
    : processes_(std::move(processes)), clock_(std::move(clock)) {}

void RunEventStream::yield(RunEvent event) {
  auto &state = *state_;
  state.buffer.push_back(std::move(event));
  // With limit 512, the 513th unread event drops the oldest.
  if (state.buffer.size() > state.limit) state.buffer.pop_front();
  // At most one resume is posted per wait, so a burst of yields queues a single resume on the
  // waiter's thread.
  if (state.waiter && !state.resumePosted) {
    state.resumePosted = true;
    postToThread(state.waiterThread, [self = state_] {
      self->resumePosted = false;
      // The waiter is cleared before resuming, so the resumed coroutine can suspend again with a
      // new handle.
      auto handle = std::exchange(self->waiter, nullptr);
      if (handle) handle.resume();
    });
  }
}

// Callbacks and runCall check this flag and stop touching the controller once it is false.
RunController::~RunController() { *alive_ = false; }

void RunController::registerEntry(const QUuid &id, Entry entry) {
  inFlight_.emplace(id, std::move(entry));
  // While stopped the state stays stopped; otherwise a second entry gives running(2).
  if (state_.kind != RunState::Kind::stopped) state_ = RunState::running(static_cast<int>(inFlight_.size()));
}

std::exception_ptr RunController::startRefusal(const QUuid &id, const CancelToken &callToken) const {
  // A missing entry means cancelEntry or stopAll already released the caller.
  if (isStopped() || !inFlight_.contains(id)) return std::make_exception_ptr(RunControlError::cancelled());
  if (callToken.isCancelled()) return std::make_exception_ptr(CancelledError());
  return nullptr;
}

void RunController::refreshRunningState() {
  if (state_.kind != RunState::Kind::running) return;
  state_ = inFlight_.empty() ? RunState::idle() : RunState::running(static_cast<int>(inFlight_.size()));
}

void RunController::finishEntry(const QUuid &id) {
  if (inFlight_.erase(id) > 0) refreshRunningState();
}

void RunController::cancelEntry(const QUuid &id) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end()) return;
  // The entry is removed before its callbacks run, so a later finishEntry erases nothing.
  Entry entry = std::move(it->second);
  inFlight_.erase(it);
  entry.cancel();
  entry.abandon(std::make_exception_ptr(CancelledError()));
  refreshRunningState();
}

void RunController::stopAll() {
  const WallTime now = clock_->now();
  state_ = RunState::stopped(now);
  // Emptied before any callback runs.
  auto taken = std::exchange(inFlight_, {});
  processes_->terminateAll();
  for (auto &[id, entry] : taken) {
    entry.cancel();
    entry.abandon(std::make_exception_ptr(RunControlError::cancelled()));
  }
  emit(RunEvent::stopped(now));
}

void RunController::resume() {
  if (!isStopped()) return;
  state_ = RunState::idle();
  processes_->clearStopLatch();
}

std::map<std::string, SubtaskStatus> WorkerPillReducer::statuses(const QUuid &runID, const std::vector<RunEvent> &events) {
  std::map<std::string, SubtaskStatus> result;
  for (const auto &event : events) {
    switch (event.kind) {
    case RunEvent::Kind::subtaskStarted:
      if (event.runID == runID) result[event.subtaskID] = SubtaskStatus::running;
      break;
    case RunEvent::Kind::subtaskFinished:
      if (event.runID == runID) result[event.subtaskID] = event.status;
      break;
    // A stop carries no run id, so it cancels every still-running subtask; finished ones keep
    // their status.
    case RunEvent::Kind::stopped:
      for (auto &[subtask, status] : result) {
        if (status == SubtaskStatus::running) status = SubtaskStatus::cancelled;
      }
      break;
    default:
      break;
    }
  }
  return result;
}

} // namespace corvane
