#pragma once

// Waiting for a benchmark's window to come to rest, and the wheel step that disturbs it.

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

namespace corvane::bench {

/// A spell without frames that tells the window is at rest: longer than the pause after which a
/// list's scroll bar fades out once the list has moved, a pause that draws no frame.
inline constexpr int restMs = 700;

/// Runs the event loop, idle between events, for `ms` milliseconds.
inline void idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

/// Lets the window draw until it has drawn nothing for `quietMs`; false when it still draws after
/// `deadlineMs`. Gives the frames drawn meanwhile in `frames`.
inline bool drawUntilQuiet(QQuickWindow *window, int quietMs, int deadlineMs, qsizetype *frames = nullptr) {
  QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
  QElapsedTimer total;
  total.start();
  bool quiet = false;
  while (!quiet && total.elapsed() < deadlineMs) {
    const qsizetype before = swapped.count();
    idle(quietMs);
    quiet = swapped.count() == before;
  }
  if (frames) *frames = swapped.count();
  return quiet;
}

/// Sends one step of a mouse wheel over the middle of `item`: up (towards the top) or down.
inline void wheelStep(QQuickWindow *window, QQuickItem *item, bool up) {
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // A list reads the wheel's speed from the events' times, as a device gives them.
  wheel.setTimestamp(ulong(QDateTime::currentMSecsSinceEpoch()));
  QGuiApplication::sendEvent(window, &wheel);
}

} // namespace corvane::bench
