#include "Platform/Clock.h"

#include "Platform/OneShot.h"

#include <QTimer>

namespace corvane {

QCoro::Task<void> SystemClock::sleep(Duration duration, CancelToken token) {
  token.throwIfCancelled();
  OneShot<void> done;
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [done]() mutable { done.setValue(); });
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  timer->start(std::chrono::milliseconds(std::max<std::int64_t>(0, ms.count())));
  auto registration = token.onCancel([done]() mutable { done.setException(std::make_exception_ptr(CancelledError())); });
  co_await done;
}

std::shared_ptr<SystemClock> SystemClock::shared() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

struct ManualClock::Sleeper {
  OneShot<void> done;
};

ManualClock::ManualClock(WallTime start)
    : wall_(start), monotonic_(MonotonicTime(std::chrono::hours(1))) {}

QCoro::Task<void> ManualClock::sleep(Duration duration, CancelToken token) {
  token.throwIfCancelled();
  auto sleeper = std::make_shared<Sleeper>();
  if (duration <= Duration::zero()) {
    sleeper->done.setValue();
  } else {
    sleepers_.emplace(monotonic_ + duration, sleeper);
  }
  std::weak_ptr<Sleeper> weak = sleeper;
  auto registration = token.onCancel([this, weak] {
    auto strong = weak.lock();
    if (!strong) return;
    std::erase_if(sleepers_, [&](const auto &entry) { return entry.second == strong; });
    strong->done.setException(std::make_exception_ptr(CancelledError()));
  });
  auto done = sleeper->done;
  sleeper.reset();
  co_await done;
}

void ManualClock::advance(Duration duration) {
  const auto target = monotonic_ + duration;
  while (!sleepers_.empty() && sleepers_.begin()->first <= target) {
    auto it = sleepers_.begin();
    const auto sleeper = it->second;
    sleepers_.erase(it);
    sleeper->done.setValue();
  }
  wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
  monotonic_ = target;
}

} // namespace corvane
