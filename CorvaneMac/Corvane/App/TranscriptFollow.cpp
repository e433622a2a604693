#include "Corvane/App/TranscriptFollow.h"

namespace corvane {

void TranscriptFollow::request() {
  setPinned(true);
  start();
}

void TranscriptFollow::resized() {
  if (pinned_) start();
}

void TranscriptFollow::contentChanged() {
  if (pinned_ && framesLeft_ > 0) setPending(true);
}

void TranscriptFollow::release() {
  setPinned(false);
  setFramesLeft(0);
  setPending(false);
}

bool TranscriptFollow::takeFrame() {
  if (!pending_ || framesLeft_ <= 0) {
    // The last positioning changed nothing by this frame: the follow is over, and later changes
    // of the content (the user scrolling to rows of estimated height) leave the list alone.
    setPending(false);
    setFramesLeft(0);
    return false;
  }
  setPending(false);
  setFramesLeft(framesLeft_ - 1);
  return pinned_;
}

void TranscriptFollow::start() {
  setFramesLeft(frameLimit);
  setPending(true);
}

void TranscriptFollow::setPending(bool pending) {
  if (pending == pending_) return;
  pending_ = pending;
  Q_EMIT pendingChanged();
}

void TranscriptFollow::setPinned(bool pinned) {
  if (pinned == pinned_) return;
  pinned_ = pinned;
  Q_EMIT pinnedChanged();
}

void TranscriptFollow::setFramesLeft(int frames) {
  if (frames == framesLeft_) return;
  framesLeft_ = frames;
  Q_EMIT framesLeftChanged();
}

} // namespace corvane
