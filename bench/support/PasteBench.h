#pragma once

// A 1 MB text of short lines pasted with Ctrl+V into a focused editor: the paste and the frame
// that shows it, the growth of resident memory it causes, and the frames drawn with the text left
// alone. "settle_frames" are those of the second after the paste, where the scroll bar that the
// paste's scroll showed fades out; "idle_frames" those of the second after that, which must be 0.

#include "ProcessMeters.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace corvane::bench {

/// `frame` draws one frame of `window`, where `editor` has the focus.
inline void measurePaste1MB(benchmark::State &state, QQuickWindow *window, QQuickItem *editor,
                            const std::function<void()> &frame) {
  QString text;
  for (int line = 0; text.size() < (1 << 20); ++line)
    text += QStringLiteral("Line %1 of the pasted log: the router tried the next candidate.\n").arg(line);
  text.truncate(1 << 20);

  const auto framesIn = [&](int milliseconds) {
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return qsizetype(swapped.count());
  };
  std::vector<double> pastes;
  double growth = 0;
  qsizetype settleFrames = 0;
  qsizetype idleFrames = 0;
  QElapsedTimer timer;
  for (auto _ : state) {
    state.PauseTiming();
    QMetaObject::invokeMethod(editor, "clear");
    frame();
    QGuiApplication::clipboard()->setText(text);
    const double before = residentMegabytes();
    state.ResumeTiming();
    timer.start();
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    frame();
    pastes.push_back(double(timer.nsecsElapsed()) / 1e6);
    state.PauseTiming();
    growth = std::max(growth, residentMegabytes() - before);
    if (editor->property("length").toInt() != text.size()) state.SkipWithError("the paste did not reach the editor");
    settleFrames = std::max(settleFrames, framesIn(1000));
    idleFrames = std::max(idleFrames, framesIn(1000));
    state.ResumeTiming();
  }
  std::sort(pastes.begin(), pastes.end());
  state.counters["paste_ms"] = pastes.empty() ? 0 : pastes[pastes.size() / 2];
  state.counters["paste_max_ms"] = pastes.empty() ? 0 : pastes.back();
  state.counters["rss_growth_mb"] = growth;
  state.counters["settle_frames"] = double(settleFrames);
  state.counters["idle_frames"] = double(idleFrames);
}

} // namespace corvane::bench
