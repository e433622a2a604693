/*
 * Tests the coroutine toolkit: cancellation sources and tokens, AsyncStream with its producer-side
 * continuation, AsyncMutex, TaskGroup's concurrency limit, raceDeadline, and the real SystemClock.
 * The harness's runTask and drainEvents drive the event loop, ManualClock lets tests move time
 * forward one step at a time with advance, and yieldToLoop forces a suspension until the loop runs
 * the next posted callback. Many tests check termination callbacks and clock.sleepers() as well,
 * to show that every path ends exactly once and leaves no timer behind.
 */
#include "CoroHarness.h"
#include "Platform/AsyncMutex.h"
#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/Deadline.h"
#include "Platform/TaskGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

// The lambda holds a copy of tick, and setting it completes the awaited tick, so copies of a
// OneShot share one result.
QCoro::Task<void> yieldToLoop() {
  OneShot<void> tick;
  postToCurrentThread([tick]() mutable { tick.setValue(); });
  co_await tick;
}

} // namespace

// A second cancel() does not run callbacks again. A callback registered after cancellation runs
// during onCancel itself.
TEST(CancelToken, CallbacksRunOnceIncludingLateRegistrations) {
  CancelSource source;
  int early = 0;
  int late = 0;
  auto registration = source.token().onCancel([&] { ++early; });
  source.cancel();
  source.cancel();
  EXPECT_EQ(early, 1);
  auto lateRegistration = source.token().onCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a callback registered after cancellation runs at once";
  source.cancel();
  EXPECT_EQ(late, 1);
  EXPECT_TRUE(source.token().isCancelled());
  EXPECT_THROW(source.token().throwIfCancelled(), CancelledError);
}

// The registration is destroyed at the end of the block, which unregisters its callback, so
// cancelling the parent later does not run it. The child still becomes cancelled through the
// parent's token.
TEST(CancelToken, UnregisteredCallbackNeverRunsAndChildFollowsParent) {
  CancelSource parent;
  CancelSource child(parent.token());
  int calls = 0;
  {
    auto registration = child.token().onCancel([&] { ++calls; });
  }
  parent.cancel();
  EXPECT_TRUE(child.isCancelled());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(CancelToken().isCancelled());
}

// The producer gives up the loop at i = 0, 1000, 2000 and so on, so with 100,000 items the
// consumer runs between batches while values are buffered.
TEST(AsyncStream, DeliversManyItemsInOrder) {
  constexpr int count = 100'000;
  auto stream = spawnStream<int>([](AsyncStream<int>::Continuation out, CancelToken) -> QCoro::Task<void> {
    for (int i = 0; i < count; ++i) {
      out.yield(i);
      if (i % 1000 == 0) co_await yieldToLoop();
    }
  });
  const auto values = runTask(stream.collect());
  ASSERT_EQ(values.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(values[i], i);
}

// The error is thrown only after the producer yielded 1 and 2. The consumer receives both values
// before next() rethrows, and -1 records that the catch ran.
TEST(AsyncStream, ProducerErrorArrivesAfterBufferedValues) {
  auto stream = spawnStream<int>([](AsyncStream<int>::Continuation out, CancelToken) -> QCoro::Task<void> {
    out.yield(1);
    out.yield(2);
    co_await yieldToLoop();
    throw std::runtime_error("boom");
  });
  auto consume = [](AsyncStream<int> stream) -> QCoro::Task<std::vector<int>> {
    std::vector<int> seen;
    try {
      while (auto value = co_await stream.next()) seen.push_back(*value);
    } catch (const std::runtime_error &) {
      seen.push_back(-1);
    }
    co_return seen;
  };
  EXPECT_EQ(runTask(consume(std::move(stream))), (std::vector<int>{1, 2, -1}));
}

// Moving the stream into the block and destroying it there is the consumer leaving. Termination
// fires once, as cancelled, and the later finish() does not fire it again.
TEST(AsyncStream, DroppingTheConsumerTerminatesOnceAndCancelsTheProducer) {
  int terminations = 0;
  StreamTermination how = StreamTermination::finished;
  bool producerSawCancel = false;
  auto [stream, out] = AsyncStream<int>::make();
  CancelSource producerCancel;
  auto registration = producerCancel.token().onCancel([&] { producerSawCancel = true; });
  out.onTermination([&](StreamTermination t) {
    ++terminations;
    how = t;
    producerCancel.cancel();
  });
  EXPECT_TRUE(out.yield(1));
  {
    auto consumer = std::move(stream);
  }
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(how, StreamTermination::cancelled);
  EXPECT_TRUE(producerSawCancel);
  EXPECT_FALSE(out.yield(2)) << "yield after the consumer left reports the end";
  out.finish();
  EXPECT_EQ(terminations, 1);
}

// The producer waits only for cancellation. The stream is destroyed before any item, and
// drainEvents lets the producer resume and finish.
TEST(AsyncStream, SpawnedProducerIsCancelledWhenTheConsumerLeavesBeforeTheFirstItem) {
  bool producerCancelled = false;
  bool producerFinished = false;
  {
    auto stream = spawnStream<int>([&](AsyncStream<int>::Continuation, CancelToken token) -> QCoro::Task<void> {
      OneShot<void> cancelled;
      auto registration = token.onCancel([cancelled]() mutable { cancelled.setValue(); });
      co_await cancelled;
      producerCancelled = token.isCancelled();
      producerFinished = true;
    });
  }
  drainEvents();
  EXPECT_TRUE(producerCancelled);
  EXPECT_TRUE(producerFinished);
}

// The reader holds the stream by reference and waits on next(), so cancel() has to wake it with
// std::nullopt.
TEST(AsyncStream, CancellingWakesAConsumerWaitingForAValue) {
  auto [stream, out] = AsyncStream<int>::make();
  StreamTermination how = StreamTermination::finished;
  out.onTermination([&](StreamTermination t) { how = t; });
  CancelSource caller;
  auto registration = caller.token().onCancel([&stream] { stream.cancel(); });
  auto reader = [](AsyncStream<int> &s) -> QCoro::Task<std::optional<int>> { co_return co_await s.next(); };
  auto pending = reader(stream);
  drainEvents();
  caller.cancel();
  EXPECT_EQ(runTask(std::move(pending)), std::nullopt) << "the waiting consumer sees the end";
  EXPECT_EQ(how, StreamTermination::cancelled);
  EXPECT_FALSE(out.yield(1));
}

// requestStop cancels the producer's token but leaves the stream open, so the -1 the producer
// yields after the stop still reaches the consumer before the stream ends.
TEST(AsyncStream, AStopRequestCancelsTheProducerAndStillDeliversItsLastWords) {
  auto stream = spawnStream<int>([](AsyncStream<int>::Continuation out, CancelToken token) -> QCoro::Task<void> {
    out.yield(1);
    OneShot<void> cancelled;
    auto registration = token.onCancel([cancelled]() mutable { cancelled.setValue(); });
    co_await cancelled;
    // A report of the stopped work, after the stop.
    out.yield(token.isCancelled() ? -1 : 0);
  });
  auto consume = [](AsyncStream<int> &s) -> QCoro::Task<std::vector<int>> {
    std::vector<int> seen;
    while (auto value = co_await s.next()) {
      seen.push_back(*value);
      if (*value == 1) s.requestStop();
    }
    co_return seen;
  };
  EXPECT_EQ(runTask(consume(stream)), (std::vector<int>{1, -1}));
}

// requestStop fires the termination callback once, as cancelled, yet the producer side stays open.
// The later cancel() ends the waiting reader without firing termination a second time.
TEST(AsyncStream, AStopRequestThenCancelEndsAWaitingConsumer) {
  auto [stream, out] = AsyncStream<int>::make();
  int terminations = 0;
  out.onTermination([&](StreamTermination how) {
    ++terminations;
    EXPECT_EQ(how, StreamTermination::cancelled);
  });
  auto reader = [](AsyncStream<int> &s) -> QCoro::Task<std::optional<int>> { co_return co_await s.next(); };
  auto pending = reader(stream);
  drainEvents();
  stream.requestStop();
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(out.isTerminated()) << "the producer may still report";
  // A producer that never reports: the consumer gives up.
  stream.cancel();
  EXPECT_EQ(runTask(std::move(pending)), std::nullopt);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(out.yield(2));
}

TEST(AsyncStream, FinishingFiresTerminationOnceAsFinished) {
  auto [stream, out] = AsyncStream<int>::make();
  int terminations = 0;
  StreamTermination how = StreamTermination::cancelled;
  out.onTermination([&](StreamTermination t) {
    ++terminations;
    how = t;
  });
  out.yield(7);
  out.finish();
  // collect returns the value buffered before finish(). Replacing the stream with an empty one
  // then destroys the old consumer without a second termination.
  EXPECT_EQ(runTask(stream.collect()), std::vector<int>{7});
  stream = AsyncStream<int>();
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(how, StreamTermination::finished);
}

// Each of the 50 workers holds the lock across two loop turns. The lock goes to workers in the
// order they arrived, which equals creation order, and only one is ever inside.
TEST(AsyncMutex, HandsOverInArrivalOrderUnderContention) {
  AsyncMutex mutex;
  std::vector<int> order;
  int inside = 0;
  int maxInside = 0;
  auto worker = [](AsyncMutex &mutex, std::vector<int> &order, int &inside, int &maxInside,
                   int id) -> QCoro::Task<void> {
    auto guard = co_await mutex.lock();
    maxInside = std::max(maxInside, ++inside);
    co_await yieldToLoop();
    co_await yieldToLoop();
    order.push_back(id);
    --inside;
  };
  std::vector<QCoro::Task<void>> tasks;
  for (int i = 0; i < 50; ++i) tasks.push_back(worker(mutex, order, inside, maxInside, i));
  auto all = [](std::vector<QCoro::Task<void>> tasks) -> QCoro::Task<void> {
    for (auto &task : tasks) co_await task;
  };
  runTask(all(std::move(tasks)));
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(maxInside, 1);
  EXPECT_FALSE(mutex.isLocked());
}

// With ten children and a limit of 3, each child suspends twice, so three run at once at peak.
// peakRunning() reports the same peak of 3.
TEST(TaskGroup, NeverRunsMoreThanTheLimit) {
  TaskGroup group(3);
  int running = 0;
  int peak = 0;
  int done = 0;
  for (int i = 0; i < 10; ++i) {
    group.spawn([&](CancelToken) -> QCoro::Task<void> {
      peak = std::max(peak, ++running);
      co_await yieldToLoop();
      co_await yieldToLoop();
      --running;
      ++done;
    });
  }
  runTask(group.wait());
  EXPECT_EQ(done, 10);
  EXPECT_EQ(peak, 3);
  EXPECT_EQ(group.peakRunning(), 3);
}

// With a limit of 2, only two of the five children start at spawn. After cancel, the three queued
// ones never start, both running ones see CancelledError and rethrow it, and wait() rethrows it
// too.
TEST(TaskGroup, CancelStopsRunningChildrenAndSkipsQueuedOnes) {
  ManualClock clock;
  TaskGroup group(2);
  int started = 0;
  int cancelled = 0;
  for (int i = 0; i < 5; ++i) {
    group.spawn([&](CancelToken token) -> QCoro::Task<void> {
      ++started;
      try {
        co_await clock.sleep(1h, token);
      } catch (const CancelledError &) {
        ++cancelled;
        throw;
      }
    });
  }
  EXPECT_EQ(started, 2);
  group.cancel();
  EXPECT_THROW(runTask(group.wait()), CancelledError);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(group.running(), 0);
}

// Only the first child throws, and wait() rethrows its std::runtime_error; the other child ends
// normally.
TEST(TaskGroup, WaitRethrowsTheFirstChildError) {
  TaskGroup group(4);
  group.spawn([](CancelToken) -> QCoro::Task<void> {
    co_await yieldToLoop();
    throw std::runtime_error("first");
  });
  group.spawn([](CancelToken) -> QCoro::Task<void> { co_await yieldToLoop(); });
  EXPECT_THROW(runTask(group.wait()), std::runtime_error);
}

namespace {

/// An operation that sleeps on the manual clock, records when it ended, and ignores nothing.
struct SlowOperation {
  ManualClock *clock;
  Duration duration;
  bool *ended;
  // The members are copied into locals, which live in the coroutine frame, so the code after the
  // suspension does not read through this. ended is set whether the sleep completes or throws.
  QCoro::Task<int> operator()(CancelToken token) const {
    auto *flag = ended;
    auto *c = clock;
    auto d = duration;
    try {
      co_await c->sleep(d, token);
    } catch (...) {
      *flag = true;
      throw;
    }
    *flag = true;
    co_return 42;
  }
};

} // namespace

// The operation sleeps 10 ms against a 100 ms deadline, so advancing 10 ms completes it first. Its
// timer is cancelled, leaving zero sleepers.
TEST(DeadlineRace, OperationWinsWithItsValue) {
  ManualClock clock;
  bool ended = false;
  auto task = raceDeadline<int>(SlowOperation{&clock, 10ms, &ended}, clock, 100ms, {});
  clock.advance(10ms);
  const auto outcome = runTask(std::move(task));
  ASSERT_FALSE(outcome.timedOut());
  EXPECT_EQ(*outcome.value, 42);
  EXPECT_EQ(clock.sleepers(), 0u) << "the losing timer is cancelled";
}

// The operation swallows the cancellation at 50 ms and sleeps 5 ms more. The race reports a
// timeout only at 55 ms, once the operation has ended.
TEST(DeadlineRace, TimeoutIsReportedOnlyAfterTheOperationHasEnded) {
  ManualClock clock;
  bool operationEnded = false;
  bool raceEnded = false;
  // The operation holds out for a while after being cancelled.
  auto stubborn = [&](CancelToken token) -> QCoro::Task<int> {
    try {
      co_await clock.sleep(1h, token);
    } catch (const CancelledError &) {
    }
    co_await clock.sleep(5ms, {});
    operationEnded = true;
    co_return 1;
  };
  auto race = [&]() -> QCoro::Task<bool> {
    auto outcome = co_await raceDeadline<int>(stubborn, clock, 50ms, {});
    raceEnded = true;
    co_return outcome.timedOut();
  };
  auto task = race();
  clock.advance(50ms);
  drainEvents();
  EXPECT_FALSE(raceEnded) << "the race must wait for the cancelled operation";
  EXPECT_FALSE(operationEnded);
  clock.advance(5ms);
  EXPECT_TRUE(runTask(std::move(task)));
  EXPECT_TRUE(operationEnded);
}

// Two sleepers are waiting, the operation's 1 h and the deadline's 2 h. The caller's cancel ends
// both, and the race throws CancelledError.
TEST(DeadlineRace, CallerCancellationCancelsBoth) {
  ManualClock clock;
  bool ended = false;
  CancelSource caller;
  auto task = raceDeadline<int>(SlowOperation{&clock, 1h, &ended}, clock, 2h, caller.token());
  EXPECT_EQ(clock.sleepers(), 2u);
  caller.cancel();
  EXPECT_THROW(runTask(std::move(task)), CancelledError);
  EXPECT_TRUE(ended);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// The operation fails before the 1 s deadline, and its own error is rethrown instead of a timeout.
TEST(DeadlineRace, OperationErrorBeforeTheDeadlineIsRethrown) {
  ManualClock clock;
  auto failing = [](CancelToken) -> QCoro::Task<int> {
    co_await yieldToLoop();
    throw std::runtime_error("upstream");
  };
  EXPECT_THROW(runTask(raceDeadline<int>(failing, clock, 1s, {})), std::runtime_error);
}

// Uses real time. The elapsed-time check allows 1 ms less than the requested 20 ms, and a
// cancelled 10 s sleep must end with CancelledError.
TEST(SystemClock, ShortSleepAndCancellation) {
  SystemClock clock;
  const auto start = clock.monotonicNow();
  runTask(clock.sleep(20ms, {}));
  EXPECT_GE(clock.monotonicNow() - start, 19ms);
  CancelSource source;
  auto sleeping = clock.sleep(10s, source.token());
  source.cancel();
  EXPECT_THROW(runTask(std::move(sleeping), 1s), CancelledError);
}
