#pragma once

// A start that ends before its first window is shown says why. Until the window is shown, a
// crash (a memory fault, an illegal instruction, an arithmetic fault or an abort) first writes one
// line to standard error; the signal then takes its earlier course (the default end, or a
// sanitizer's report), so the exit status still tells the signal.

class QWindow;

namespace corvane::StartGuard {

/// Installs the handlers; once per process, before anything is built.
void arm();
/// Gives the signals back to their earlier handlers.
void disarm();
/// Disarms once `window` is first exposed, and reports whether that has happened through
/// `shown`, which must outlive the window.
void disarmWhenShown(QWindow *window, bool *shown);

} // namespace corvane::StartGuard
