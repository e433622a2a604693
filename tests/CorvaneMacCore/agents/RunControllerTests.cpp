/*
 * Exercises RunController, which counts the calls passed through track in its RunState, releases
 * every waiting caller on stopAll, refuses new calls until resume and queues RunEvents for a
 * reader; the last test folds run events with WorkerPillReducer. Tests start coroutines without
 * awaiting them and call drainEvents to let pending work run, so a state checked before a drain
 * shows only what the calls did on starting. The fixture shares its registry and manual clock with
 * the controller so the stop latch and the stop time can be checked from outside.
 */
#include "CoroHarness.h"
#include "RunController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

class RunControllerTest : public ::testing::Test {
protected:
  std::shared_ptr<ChildProcessRegistry> registry_ = std::make_shared<ChildProcessRegistry>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  RunController controller_{registry_, clock_};
};

QCoro::Task<RunEvent> nextEvent(RunController &controller) {
  RunEvent event = co_await controller.events().next();
  co_return event;
}

/// How a tracked call ended, recorded in the order the callers were released.
struct Log {
  std::vector<std::string> entries;
};

// Runs the operation through track and logs one entry for how the caller was released: its value,
// a RunControlError from the controller, the caller's own CancelledError, or any other exception's
// message.
QCoro::Task<void> trackAndLog(RunController &controller, std::function<QCoro::Task<int>(CancelToken)> operation,
                              std::shared_ptr<Log> log, std::string name, CancelToken caller = {}) {
  try {
    auto tracked = controller.track<int>(std::move(operation), caller);
    const int value = co_await tracked;
    log->entries.push_back(name + "=" + std::to_string(value));
  } catch (const RunControlError &error) {
    // Any RunControlError other than cancelled() is logged as stopped; a call tracked while the
    // controller is stopped gets this one.
    log->entries.push_back(name + (error == RunControlError::cancelled() ? ":cancelled" : ":stopped"));
  } catch (const CancelledError &) {
    log->entries.push_back(name + ":caller-cancelled");
  } catch (const std::exception &error) {
    log->entries.push_back(name + ":" + error.what());
  }
}

/// An operation that ignores cancellation and returns `value` once `gate` opens.
std::function<QCoro::Task<int>(CancelToken)> gated(OneShot<void> gate, int value, std::shared_ptr<Log> log,
                                                   std::string name) {
  // Every copy captures the same gate, so one setValue releases every operation built on it, as
  // the first two tests rely on.
  return [gate, value, log, name](CancelToken) -> QCoro::Task<int> {
    co_await gate;
    log->entries.push_back(name + " returned");
    co_return value;
  };
}

} // namespace

TEST_F(RunControllerTest, TracksCallsAndCountsThem) {
  auto log = std::make_shared<Log>();
  OneShot<void> gate;
  trackAndLog(controller_, gated(gate, 1, log, "a"), log, "a");
  trackAndLog(controller_, gated(gate, 2, log, "b"), log, "b");
  trackAndLog(controller_, [](CancelToken) -> QCoro::Task<int> { throw std::runtime_error("boom"); }, log, "c");
  // The count holds all three calls before any drain, so track counts a call as soon as it is
  // made.
  EXPECT_EQ(controller_.state(), RunState::running(3));
  drainEvents();
  // The drain lets the throwing operation end, taking the count from 3 to 2 while the other two
  // wait on the gate.
  EXPECT_EQ(controller_.state(), RunState::running(2));
  gate.setValue();
  drainEvents();
  EXPECT_EQ(controller_.state(), RunState::idle());
  // Each operation logs its "returned" line before its caller logs the value, but a and b may
  // interleave, so only c's place is checked.
  EXPECT_THAT(log->entries, ::testing::UnorderedElementsAre("c:boom", "a returned", "b returned", "a=1", "b=2"));
  EXPECT_EQ(log->entries.front(), "c:boom");
}

TEST_F(RunControllerTest, StopAllReleasesEveryCallerFirstAndDropsLateResults) {
  auto log = std::make_shared<Log>();
  OneShot<void> gate;
  for (const char *name : {"a", "b", "c"}) trackAndLog(controller_, gated(gate, 7, log, name), log, name);
  drainEvents(); // the three operations are running
  controller_.stopAll();
  EXPECT_TRUE(registry_->isStopLatched());
  EXPECT_EQ(controller_.state(), RunState::stopped(clock_->now()));
  drainEvents();
  EXPECT_THAT(log->entries, ::testing::UnorderedElementsAre("a:cancelled", "b:cancelled", "c:cancelled"));
  EXPECT_EQ(controller_.events().pending(), 1u);
  EXPECT_EQ(runTask(nextEvent(controller_)), RunEvent::stopped(clock_->now()));

  gate.setValue();
  drainEvents();
  // Six entries are the three cancellations plus three "returned" lines from operations that still
  // ran; no caller logs a value of 7.
  EXPECT_EQ(log->entries.size(), 6u) << "the late results are dropped";
  EXPECT_EQ(controller_.state(), RunState::stopped(clock_->now())) << "a late end does not touch the state";

  trackAndLog(controller_, gated(gate, 8, log, "d"), log, "d");
  drainEvents();
  EXPECT_EQ(log->entries.back(), "d:stopped");
  EXPECT_EQ(controller_.state().kind, RunState::Kind::stopped);

  controller_.resume();
  EXPECT_EQ(controller_.state(), RunState::idle());
  EXPECT_FALSE(registry_->isStopLatched());
  trackAndLog(controller_, gated(gate, 9, log, "e"), log, "e");
  drainEvents();
  EXPECT_EQ(log->entries.back(), "e=9");
}

TEST_F(RunControllerTest, ACallStoppedBeforeItStartsNeverRuns) {
  auto log = std::make_shared<Log>();
  OneShot<void> open;
  // The gate is already open, so the operation would finish on the first drain; stopping before
  // that drain means it never starts and logs no "returned" line.
  open.setValue();
  trackAndLog(controller_, gated(open, 1, log, "a"), log, "a");
  controller_.stopAll();
  drainEvents();
  EXPECT_EQ(log->entries, (std::vector<std::string>{"a:cancelled"}));
}

TEST_F(RunControllerTest, CallerCancellationReleasesAtOnceAndCancelsTheOperation) {
  auto log = std::make_shared<Log>();
  CancelSource caller;
  bool operationCancelled = false;
  auto operation = [&](CancelToken token) -> QCoro::Task<int> {
    OneShot<void> cancelled;
    // The registration is held in a local across the co_await so the callback stays registered
    // while the operation waits.
    auto registration = token.onCancel([cancelled]() mutable { cancelled.setValue(); });
    co_await cancelled;
    operationCancelled = true;
    co_return 0;
  };
  trackAndLog(controller_, operation, log, "a", caller.token());
  drainEvents();
  caller.cancel();
  // The caller is released at once, with the count back to idle before any drain, while the
  // operation only sees its token cancelled after the drain.
  EXPECT_EQ(controller_.state(), RunState::idle());
  drainEvents();
  EXPECT_TRUE(operationCancelled);
  EXPECT_EQ(log->entries, (std::vector<std::string>{"a:caller-cancelled"}));

  CancelSource early;
  early.cancel();
  // A caller token that is already cancelled is refused without a drain, and the call is never
  // counted.
  trackAndLog(controller_, operation, log, "b", early.token());
  EXPECT_EQ(log->entries.back(), "b:caller-cancelled");
  EXPECT_EQ(controller_.state(), RunState::idle());
}

TEST_F(RunControllerTest, ResumeWhenNotStoppedLeavesTheRegistryLatch) {
  // terminateAll latches the registry without going through the controller, so resume, finding no
  // stopped state, leaves that latch in place.
  registry_->terminateAll();
  controller_.resume();
  EXPECT_TRUE(registry_->isStopLatched());
  EXPECT_EQ(controller_.state(), RunState::idle());
}

TEST_F(RunControllerTest, ALaggingConsumerReadsTheNewest512InOrder) {
  const QUuid run = QUuid::createUuid();
  for (int i = 0; i < 600; ++i) controller_.emit(RunEvent::failed(run, std::to_string(i)));
  // 600 events are emitted but only the newest 512 are kept, so the reader sees 88 to 599 in order
  // (600 - 512 = 88).
  for (int i = 88; i < 600; ++i) {
    EXPECT_EQ(runTask(nextEvent(controller_)).message, std::to_string(i));
  }
  EXPECT_EQ(controller_.events().pending(), 0u);
}

TEST(WorkerPillReducer, FoldsTheEventsOfOneRun) {
  const QUuid run = QUuid::createUuid();
  const QUuid other = QUuid::createUuid();
  const QUuid worker = QUuid::createUuid();
  const std::vector<RunEvent> events = {
      RunEvent::started(run),
      RunEvent::subtaskStarted(run, "A", worker),
      RunEvent::subtaskStarted(other, "C", worker),
      RunEvent::subtaskFinished(run, "B", worker, SubtaskStatus::done, 12),
      RunEvent::stopped(WallTime{}),
      RunEvent::subtaskFinished(other, "A", worker, SubtaskStatus::failed, 3),
  };
  // Only events of `run` count: A started and never finished for it, so it folds to cancelled,
  // while the other run's events, including its own A, are ignored.
  EXPECT_EQ(WorkerPillReducer::statuses(run, events),
            (std::map<std::string, SubtaskStatus>{{"A", SubtaskStatus::cancelled}, {"B", SubtaskStatus::done}}));
}
