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

#include <cmath>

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

/// What one wheel step over a list at rest did: how long the window drew after it (the whole
/// deadline when it never rested), how far the list moved, and the frames of the 5 s after.
struct WheelRest {
  double settleMs = 0;
  double stepPx = 0;
  double framesAfter = 0;
};

/// Sends one wheel step up over `list`, lets the window draw until it is quiet (at most
/// `deadlineMs`) and counts the frames it draws in the 5 s after that.
inline WheelRest measureWheelRest(QQuickWindow *window, QQuickItem *list, int deadlineMs) {
  WheelRest rest;
  const qreal before = list->property("contentY").toReal();
  QElapsedTimer timer;
  qint64 lastFrame = 0;
  const QMetaObject::Connection counted =
      QObject::connect(window, &QQuickWindow::frameSwapped, [&] { lastFrame = timer.elapsed(); });
  timer.start();
  wheelStep(window, list, true);
  const bool quiet = drawUntilQuiet(window, restMs, deadlineMs);
  QObject::disconnect(counted);
  rest.settleMs = double(quiet ? lastFrame : timer.elapsed());
  rest.stepPx = std::abs(list->property("contentY").toReal() - before);
  QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
  idle(5000);
  rest.framesAfter = double(swapped.count());
  return rest;
}

} // namespace corvane::bench
