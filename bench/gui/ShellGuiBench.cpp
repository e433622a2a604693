// The application's start and idle costs: the composition root in this process over an empty
// storage folder (offscreen, software renderer), from construction to the first frame, then the
// processor time and resident memory while it sits idle with no relay token.
#include "shell/ShellHarness.h"

#include "../support/ChatTurns.h"
#include "../support/ProcessMeters.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using bench::processSeconds;
using bench::residentMegabytes;

/// Opens the first window and runs the loop until it has swapped its first frame.
QQuickWindow *openToFirstFrame(CorvaneMacApp &app) {
  bool swapped = false;
  QObject context;
  QObject::connect(&app, &CorvaneMacApp::windowOpened, &context, [&](QQuickWindow *window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] { swapped = true; });
  });
  QQuickWindow *window = app.openWindow();
  if (!window) return nullptr;
  test::waitUntil([&] { return swapped; }, std::chrono::seconds(30));
  return swapped ? window : nullptr;
}

/// The section screens that exist under the window (only the current one should).
int screensLoaded(QQuickWindow *window) {
  static const QStringList screens = {QStringLiteral("MacChatView"),     QStringLiteral("MacBotFailoverView"),
                                      QStringLiteral("MacKeysView"),     QStringLiteral("MacReceiptsView"),
                                      QStringLiteral("MacDiscoverView"), QStringLiteral("MacSettingsView"),
                                      QStringLiteral("SidebarView")};
  int count = 0;
  std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
    const QString type = QString::fromLatin1(item->metaObject()->className());
    for (const QString &screen : screens) {
      if (type.startsWith(screen + u'_')) ++count;
    }
    for (QQuickItem *child : item->childItems()) visit(child);
  };
  visit(window->contentItem());
  return count;
}

/// Runs the event loop for `seconds` with nothing to do (one timer of this benchmark's own).
void idle(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_TimeToFirstFrame(benchmark::State &state) {
  int screens = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    QElapsedTimer timer;
    timer.start();
    auto &app = harness.make();
    QQuickWindow *window = openToFirstFrame(app);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!window) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(elapsed);
    screens = screensLoaded(window);
  }
  state.counters["screens_loaded"] = screens;
}
BENCHMARK(BM_TimeToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleCpu(benchmark::State &state) {
  double percent = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    if (!openToFirstFrame(app)) {
      state.SkipWithError("no first frame");
      break;
    }
    // The start-up's own work settles first.
    test::waitUntil([&] { return app.model().mcpEndpoint().has_value(); });
    idle(1);
    const double before = processSeconds();
    idle(10);
    percent = (processSeconds() - before) / 10 * 100;
  }
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleRss(benchmark::State &state) {
  double megabytes = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    if (!openToFirstFrame(app)) {
      state.SkipWithError("no first frame");
      break;
    }
    idle(30);
    megabytes = residentMegabytes();
  }
  state.counters["rss_mb"] = megabytes;
}
BENCHMARK(BM_IdleRss)->Unit(benchmark::kSecond)->Iterations(1);

// The whole window over a workspace with a loaded conversation, active and with the composer
// focused, once start-up has settled: the frames it draws and the processor time it takes in the
// next 5 s with nothing happening. Idle means no frames.
void BM_IdleWindow(benchmark::State &state) {
  double frames = 0;
  double percent = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    QQuickWindow *window = openToFirstFrame(app);
    if (!window) {
      state.SkipWithError("no first frame");
      break;
    }
    test::waitUntil([&] { return app.model().mcpEndpoint().has_value(); });
    app.workspace().turnList()->setTurns(bench::transcript(20));
    window->requestActivate();
    idle(2);
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    const double before = processSeconds();
    idle(5);
    percent = (processSeconds() - before) / 5 * 100;
    frames = double(swapped.count());
  }
  state.counters["frames"] = frames;
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
