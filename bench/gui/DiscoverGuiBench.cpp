// Costs of the Discover screen over the real workspace: the screen made and drawn once, a
// keystroke in the search and a pill change each with the frame after it (the p99 of the
// iterations is reported as a counter), a hostile search text of 10,000 characters and its frame,
// and the selection over 2,000 synthetic sources. Run
// offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/QuickItems.h"
#include "../support/ScreenBench.h"
#include "Corvane/App/Discover/DiscoverScreenState.h"
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Plans/MacPlanDetector.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

constexpr const char *discoverQml =
    "import Corvane.App\nMacDiscoverView { nav: testNav; workspace: testWorkspace }";

/// The Discover screen in a window of 1180 by 800.
struct Screen : bench::ScreenBench {
  Screen() : ScreenBench(discoverQml, 1180, 800) {}
};

QObject *stateOf(QObject *root) {
  for (QObject *child : root ? root->children() : QObjectList()) {
    if (qobject_cast<DiscoverScreenState *>(child)) return child;
  }
  return nullptr;
}

/// Times `step` (a change and its frame) per iteration and reports the 99th percentile in ms.
void timeSteps(benchmark::State &state, const std::function<void(bool)> &step) {
  std::vector<double> times;
  bool flip = false;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    step(flip);
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
    flip = !flip;
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

void BM_DiscoverOpen(benchmark::State &state) {
  Screen screen;
  for (auto _ : state) {
    auto item = screen.showFrame();
    if (!item) {
      state.SkipWithError(screen.component.errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    item.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DiscoverOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// One iteration: the search text gains or loses one character (typing "free" and deleting it
// again: 23 cards down to 5 and back), and the frame after it is drawn.
void BM_DiscoverKeystroke(benchmark::State &state) {
  Screen screen;
  auto item = screen.showFrame();
  if (!item) {
    state.SkipWithError("no screen");
    return;
  }
  const std::vector<QString> texts = {QString(), QStringLiteral("f"), QStringLiteral("fr"), QStringLiteral("fre"),
                                      QStringLiteral("free"), QStringLiteral("fre"), QStringLiteral("fr"),
                                      QStringLiteral("f")};
  std::size_t i = 0;
  timeSteps(state, [&](bool) {
    screen.workspace->setDiscoverQuery(texts[++i % texts.size()]);
    screen.frame();
  });
}
BENCHMARK(BM_DiscoverKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_DiscoverPillChange(benchmark::State &state) {
  Screen screen;
  auto item = screen.showFrame();
  QObject *discover = stateOf(item.get());
  if (!discover) {
    state.SkipWithError("no discover state");
    return;
  }
  const std::vector<QString> filters = {QStringLiteral("all"), QStringLiteral("plans"), QStringLiteral("oneClick"),
                                        QStringLiteral("local"), QStringLiteral("keys"), QStringLiteral("added")};
  std::size_t i = 0;
  timeSteps(state, [&](bool) {
    discover->setProperty("filter", filters[++i % filters.size()]);
    screen.frame();
  });
}
BENCHMARK(BM_DiscoverPillChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// One iteration: the search takes a text of 10,000 characters ending in markup (matching nothing)
// or goes back to empty, and the frame after it is drawn; the field shows the long text literally.
void BM_DiscoverHostileSearch(benchmark::State &state) {
  Screen screen;
  auto item = screen.showFrame();
  if (!item) {
    state.SkipWithError("no screen");
    return;
  }
  const QString hostile = QString(10000, QLatin1Char('a')) + QStringLiteral("<img src=x><b>bold</b>");
  timeSteps(state, [&](bool flip) {
    screen.workspace->setDiscoverQuery(flip ? QString() : hostile);
    screen.frame();
  });
}
BENCHMARK(BM_DiscoverHostileSearch)->Unit(benchmark::kMillisecond)->Iterations(40);

// The selection (the catalog search) over 2,000 sources made from the catalog's rows.
void BM_DiscoverSearch2000(benchmark::State &state) {
  std::vector<DiscoverSource> sources;
  const auto &all = DiscoverCatalog::all();
  for (int i = 0; sources.size() < 2000; ++i) {
    DiscoverSource source = all[std::size_t(i) % all.size()];
    source.id += "-" + std::to_string(i);
    source.name += " " + std::to_string(i);
    sources.push_back(std::move(source));
  }
  const std::vector<std::string> queries = {"", "free", "china", "open models", "7"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto selected = DiscoverCatalog::search(queries[i++ % queries.size()], sources);
    benchmark::DoNotOptimize(selected);
  }
}
BENCHMARK(BM_DiscoverSearch2000)->Unit(benchmark::kMillisecond);

} // namespace
