/*
 * Counts overlapping runs per action name and shows a name's mark only when its own single-shot
 * timer fires while runs remain. `begin` starts the timer on a name's first run, and `end` stops
 * it on the last run and hides the mark if it showed. `changed` fires on each show and each hide.
 */
#include "Corvane/App/BusyMarks.h"

namespace corvane {

BusyMarks::BusyMarks(QObject *parent, std::chrono::milliseconds delay) : QObject(parent), delay_(delay) {}

BusyMarks::~BusyMarks() = default;

void BusyMarks::setDelay(std::chrono::milliseconds delay) {
  delay_ = delay;
  // Only existing timers are updated; a timer made later reads `delay_` when it is created.
  for (auto &[name, mark] : marks_) {
    if (mark.delay) mark.delay->setInterval(delay_);
  }
}

void BusyMarks::begin(const QString &name) {
  Mark &mark = marks_[name];
  // Later overlapping runs only add to the count, so the delay is measured from the first start.
  if (mark.running++ > 0) return;
  if (!mark.delay) {
    // Made once per name and kept; entries in `marks_` are never removed.
    mark.delay = std::make_unique<QTimer>();
    mark.delay->setSingleShot(true);
    mark.delay->setInterval(delay_);
    connect(mark.delay.get(), &QTimer::timeout, this, [this, name] {
      const auto found = marks_.find(name);
      // Ignores a timeout that arrives after the last run ended or after the mark already showed.
      if (found == marks_.end() || found->second.running == 0 || found->second.shown) return;
      found->second.shown = true;
      Q_EMIT changed();
    });
  }
  mark.delay->start();
}

void BusyMarks::end(const QString &name) {
  const auto found = marks_.find(name);
  // An `end` without a matching `begin` is ignored, so the count never goes below zero.
  if (found == marks_.end() || found->second.running == 0) return;
  Mark &mark = found->second;
  if (--mark.running > 0) return;
  mark.delay->stop();
  if (!mark.shown) return;
  mark.shown = false;
  Q_EMIT changed();
}

bool BusyMarks::isShown(const QString &name) const {
  const auto found = marks_.find(name);
  return found != marks_.end() && found->second.shown;
}

QStringList BusyMarks::shown() const {
  QStringList names;
  for (const auto &[name, mark] : marks_) {
    if (mark.shown) names.append(name);
  }
  return names;
}

int BusyMarks::running() const {
  int total = 0;
  for (const auto &[name, mark] : marks_) total += mark.running;
  return total;
}

} // namespace corvane
