#pragma once

// Work that the application's first painted frame does not show waits until that frame is on
// screen, so that the main thread does only what the frame needs before it: the vendor tools'
// probes, the keyring reads of the bootstraps, the local engines' probes. The application holds
// such work while it makes its first window and lets it go once a window of its own has swapped
// a frame (or after a short bound, for a window that never paints). Nothing is held unless the
// application asked for it, so a screen made on its own runs its work at once. Main thread only.

#include <QObject>

#include <functional>

namespace corvane::FirstFrameHold {

/// From now on, work handed to `whenReleased` waits.
void hold();
/// Ends the hold: the waiting work runs, in the order it came, for each context that still exists.
void release();
/// Ends the hold without running the waiting work (its owner is going away).
void drop();
bool held();
/// Runs `work` now, or, while the hold lasts, once it ends and only if `context` still exists.
void whenReleased(QObject *context, std::function<void()> work);

} // namespace corvane::FirstFrameHold
