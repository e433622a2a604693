#pragma once

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace corvane {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

/// The source of time for everything that measures or waits, so tests never sleep for real.
class Clock {
public:
  virtual ~Clock() = default;
  /// Wall-clock time with sub-millisecond precision.
  virtual WallTime now() const = 0;
  /// A clock that never goes backwards, for durations and deadlines.
  virtual MonotonicTime monotonicNow() const = 0;
  /// Waits `duration`; throws CancelledError when `token` is cancelled first.
  virtual QCoro::Task<void> sleep(Duration duration, CancelToken token) = 0;

  /// Milliseconds since 1970 of the wall clock (fractional).
  double nowMillis() const {
    return std::chrono::duration<double, std::milli>(now().time_since_epoch()).count();
  }
};

/// The real clocks, with QTimer for waits.
class SystemClock final : public Clock {
public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
  QCoro::Task<void> sleep(Duration duration, CancelToken token) override;

  /// A process-wide instance for production wiring.
  static std::shared_ptr<SystemClock> shared();
};

/// A clock that moves only when told to. Sleepers wake, in deadline order, when `advance` passes
/// their deadline.
class ManualClock final : public Clock {
public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::milliseconds(1'700'000'000'000)));

  WallTime now() const override { return wall_; }
  MonotonicTime monotonicNow() const override { return monotonic_; }
  QCoro::Task<void> sleep(Duration duration, CancelToken token) override;

  /// Moves both clocks forward and wakes every sleeper whose deadline has come.
  void advance(Duration duration);
  /// Sets the wall clock (the monotonic clock is unchanged).
  void setNow(WallTime wall) { wall_ = wall; }
  /// How many sleepers are waiting.
  std::size_t sleepers() const { return sleepers_.size(); }

private:
  struct Sleeper;
  WallTime wall_;
  MonotonicTime monotonic_;
  std::multimap<MonotonicTime, std::shared_ptr<Sleeper>> sleepers_;
};

} // namespace corvane
