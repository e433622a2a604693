/*
 * Counts overlapping runs and shows the mark only once one outlasts the single-shot delay. The
 * last end stops the timer and hides the mark.
 */
#include "TierBusyMark.h"

namespace corvane {

TierBusyMark::TierBusyMark(QObject *parent) : QObject(parent) {
  delay_.setSingleShot(true);
  delay_.setInterval(defaultDelayMS);
  connect(&delay_, &QTimer::timeout, this, [this] { setShown(running_ > 0); });
}

void TierBusyMark::begin() {
  ++running_;
  if (!shown_ && !delay_.isActive()) delay_.start();
}

void TierBusyMark::end() {
  if (running_ > 0) --running_;
  if (running_ > 0) return;
  delay_.stop();
  setShown(false);
}

void TierBusyMark::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  Q_EMIT shownChanged();
}

} // namespace corvane
