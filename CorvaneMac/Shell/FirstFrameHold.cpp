/*
 * Keeps one process-wide hold flag and a queue of deferred work in a static built on first use;
 * `whenReleased` queues work only while the flag is set, `release` clears it and runs the queue,
 * and `drop` clears both without running anything.
 */
#include "Shell/FirstFrameHold.h"

#include <QPointer>

#include <utility>
#include <vector>

namespace corvane::FirstFrameHold {

namespace {

struct Waiting {
  QPointer<QObject> context;
  std::function<void()> work;
};

struct HoldState {
  bool held = false;
  std::vector<Waiting> waiting;
};

HoldState &holdState() {
  static HoldState state;
  return state;
}

} // namespace

void hold() { holdState().held = true; }

void release() {
  auto &state = holdState();
  state.held = false;
  // Taken first: the work may hand over more, which now runs at once.
  std::vector<Waiting> waiting = std::exchange(state.waiting, {});
  for (auto &entry : waiting) {
    // A context destroyed while its work waited leaves its QPointer null, so that work is skipped.
    if (entry.context) entry.work();
  }
}

void drop() {
  auto &state = holdState();
  state.held = false;
  state.waiting.clear();
}

bool held() { return holdState().held; }

void whenReleased(QObject *context, std::function<void()> work) {
  auto &state = holdState();
  if (!state.held) {
    work();
    return;
  }
  state.waiting.push_back({QPointer<QObject>(context), std::move(work)});
}

} // namespace corvane::FirstFrameHold
