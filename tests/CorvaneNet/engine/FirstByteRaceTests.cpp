#include "Engine/FirstByteRace.h"

#include "CoroHarness.h"

#include "Platform/OneShot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// What the operation saw and did.
struct Probe {
  bool started = false;
  bool sawCancel = false;
  bool ended = false;
};

using Operation = std::function<QCoro::Task<int>(CancelToken)>;

// Sleeps on the clock for `delay`, then yields 42 or throws `failure`.
QCoro::Task<int> sleepingOperation(std::shared_ptr<Probe> probe, Clock *clock, Duration delay,
                                   std::optional<ProviderError> failure, CancelToken token) {
  probe->started = true;
  try {
    co_await clock->sleep(delay, token);
  } catch (const CancelledError &) {
    probe->sawCancel = true;
    probe->ended = true;
    throw;
  }
  probe->ended = true;
  if (failure) throw *failure;
  co_return 42;
}

// Ignores cancellation: ends only when `release` is set, then yields 7.
QCoro::Task<int> stubbornOperation(std::shared_ptr<Probe> probe, OneShot<void> release, CancelToken token) {
  probe->started = true;
  auto registration = token.onCancel([probe] { probe->sawCancel = true; });
  co_await release;
  probe->ended = true;
  co_return 7;
}

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
};

// Starts the race and records its outcome, so the test can move the clock while it runs.
QCoro::Task<void> record(std::shared_ptr<Outcome<int>> out, double seconds, Operation op, Clock *clock,
                         CancelToken caller) {
  try {
    out->value = co_await withFirstByteTimeout<int>(seconds, std::move(op), *clock, caller);
  } catch (...) {
    out->error = std::current_exception();
  }
  out->finished = true;
}

template <typename E>
bool holds(const std::exception_ptr &error, const E &expected) {
  try {
    std::rethrow_exception(error);
  } catch (const E &actual) {
    return actual == expected;
  } catch (...) {
  }
  return false;
}

bool isCancellation(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError &) {
    return true;
  } catch (...) {
  }
  return false;
}

} // namespace

TEST(FirstByteRace, DelayHasAFloorAndACeiling) {
  EXPECT_EQ(firstByteDelay(0.0), Duration(10));
  EXPECT_EQ(firstByteDelay(-3.0), Duration(10));
  EXPECT_EQ(firstByteDelay(std::nan("")), Duration(10));
  EXPECT_EQ(firstByteDelay(5e-9), Duration(10));
  EXPECT_EQ(firstByteDelay(0.05), Duration(50'000'000));
  EXPECT_EQ(firstByteDelay(8.0), Duration(8'000'000'000));
  EXPECT_EQ(firstByteDelay(std::numeric_limits<double>::infinity()), Duration(std::chrono::hours(24)));
}

TEST(FirstByteRace, FastOperationWinsAndStopsTheTimer) {
  ManualClock clock;
  auto probe = std::make_shared<Probe>();
  Operation op = [probe, &clock](CancelToken token) {
    return sleepingOperation(probe, &clock, Duration::zero(), std::nullopt, token);
  };
  EXPECT_EQ(test::runTask(withFirstByteTimeout<int>(1.0, op, clock, {})), 42);
  test::drainEvents();
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FirstByteRace, OperationFailureBeforeTheDeadlineIsPassedOnUnchanged) {
  ManualClock clock;
  auto probe = std::make_shared<Probe>();
  Operation op = [probe, &clock](CancelToken token) {
    return sleepingOperation(probe, &clock, 500ms, ProviderError::http(503, 2.0), token);
  };
  auto out = std::make_shared<Outcome<int>>();
  auto task = record(out, 1.0, op, &clock, {});
  clock.advance(500ms);
  test::runTask(std::move(task));
  EXPECT_TRUE(holds(out->error, ProviderError::http(503, 2.0)));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FirstByteRace, SlowOperationTimesOutAfterItHasEnded) {
  struct Case {
    const char *name;
    double seconds;
    Duration fire;  // when the timer is due
  };
  const Case cases[] = {{"one second", 1.0, 1s}, {"zero waits ten nanoseconds", 0.0, Duration(10)},
                        {"negative", -1.0, Duration(10)}, {"not a number", std::nan(""), Duration(10)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto probe = std::make_shared<Probe>();
    OneShot<void> release;
    Operation op = [probe, release](CancelToken token) { return stubbornOperation(probe, release, token); };
    auto out = std::make_shared<Outcome<int>>();
    auto task = record(out, c.seconds, op, &clock, {});
    clock.advance(c.fire - Duration(1));
    test::drainEvents();
    EXPECT_FALSE(probe->sawCancel);
    clock.advance(Duration(1));
    test::drainEvents();
    // The timer has fired and cancelled the operation, which ignores it: no answer yet.
    EXPECT_TRUE(probe->sawCancel);
    EXPECT_FALSE(out->finished);
    release.setValue();
    test::runTask(std::move(task));
    EXPECT_TRUE(probe->ended);
    EXPECT_FALSE(out->value.has_value());  // the late result is discarded
    EXPECT_TRUE(holds(out->error, ProviderError::ttfbTimeout()));
  }
}

TEST(FirstByteRace, LateFailureIsReplacedByTheTimeout) {
  ManualClock clock;
  auto probe = std::make_shared<Probe>();
  Operation op = [probe, &clock](CancelToken token) {
    return sleepingOperation(probe, &clock, 5s, ProviderError::http(500), token);
  };
  auto out = std::make_shared<Outcome<int>>();
  auto task = record(out, 1.0, op, &clock, {});
  clock.advance(1s);
  test::runTask(std::move(task));
  EXPECT_TRUE(probe->sawCancel);
  EXPECT_TRUE(holds(out->error, ProviderError::ttfbTimeout()));
}

TEST(FirstByteRace, CallerCancellationIsReportedAsCancellation) {
  ManualClock clock;
  auto probe = std::make_shared<Probe>();
  Operation op = [probe, &clock](CancelToken token) {
    return sleepingOperation(probe, &clock, 5s, std::nullopt, token);
  };
  CancelSource caller;
  auto out = std::make_shared<Outcome<int>>();
  auto task = record(out, 1.0, op, &clock, caller.token());
  clock.advance(200ms);
  caller.cancel();
  test::runTask(std::move(task));
  EXPECT_TRUE(probe->sawCancel);
  EXPECT_TRUE(isCancellation(out->error));
  EXPECT_EQ(clock.sleepers(), 0u);
}
