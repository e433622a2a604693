// Costs of the set-up assistant's card over the real workspace: the card made and drawn once, a
// step change with the events and the frame after it (the p99 of the iterations is reported as a
// counter), and the frames drawn while the card's showing task waits on a plan detection that
// takes 2 s (the longest frame is reported). The engine makes objects in the background in the
// window's idle time, as the application's does. Run offscreen: QT_QPA_PLATFORM=offscreen
// QT_QUICK_BACKEND=software.
#include "../support/BenchPercentiles.h"
#include "../support/ScreenBench.h"
#include "Corvane/App/Setup/SetupState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlIncubationController>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

constexpr const char *setupQml =
    "import Corvane.App\nSetupAssistantSheet { nav: testNav; workspace: testWorkspace }";

/// The card in a window of 1040 by 760. Plan detection finds the copilot tool in a scratch folder,
/// and asking it whether it is signed in takes `probeTime`.
struct Card : bench::ScreenBench {
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);

  explicit Card(std::chrono::milliseconds probeTime = std::chrono::milliseconds(0)) : ScreenBench(setupQml, 1040, 760) {
    engine.setIncubationController(window.incubationController());
    std::filesystem::create_directories(root / "tools");
    if (std::FILE *tool = std::fopen((root / "tools" / "gh").c_str(), "w")) std::fclose(tool);
    std::filesystem::permissions(root / "tools" / "gh", std::filesystem::perms::owner_all);
    workspace->connections.planDetector = [root = root, probeTime, probes = probes] {
      return MacPlanDetector{root / "home", {root / "tools"},
                             [probeTime, probes](const std::filesystem::path &, const std::vector<std::string> &) {
                               std::this_thread::sleep_for(probeTime);
                               ++*probes;
                               return std::optional<std::int32_t>(1);
                             }};
    };
  }

  /// Objects the engine is still making in the background.
  int incubating() {
    QQmlIncubationController *controller = engine.incubationController();
    return controller ? controller->incubatingObjectCount() : 0;
  }
};

SetupState *stateOf(QObject *root) {
  for (QObject *child : root ? root->children() : QObjectList()) {
    if (auto *state = qobject_cast<SetupState *>(child)) return state;
  }
  return nullptr;
}

void BM_SetupOpen(benchmark::State &state) {
  Card card;
  for (auto _ : state) {
    auto item = card.showFrame(false);
    if (!item) {
      state.SkipWithError(card.component.errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    item.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// One iteration: the card moves one step on (or back to the first step after the last), the events
// that follow are handled and the frame after it is drawn. With a key account the card goes
// through all five pages. The card is left to finish what its opening started (the showing task,
// the pages made in the background) before the first step: that is the opening's work.
void BM_SetupStepChange(benchmark::State &state) {
  Card card;
  MacAccount account;
  account.id = "bench";
  account.provider = ProviderID::groq;
  account.label = "Personal";
  card.workspace->setAccounts({account});
  auto item = card.showFrame(false);
  SetupState *setup = stateOf(item.get());
  if (!setup) {
    state.SkipWithError("no set-up state");
    return;
  }
  QElapsedTimer settling;
  settling.start();
  while ((setup->tasksRunning() > 0 || card.incubating() > 0) && settling.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    setup->setIndex(setup->isLast() ? 0 : setup->position() + 1);
    QCoreApplication::processEvents();
    card.frame();
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  bench::reportPercentiles(state, std::move(times));
}
BENCHMARK(BM_SetupStepChange)->Unit(benchmark::kMillisecond)->Iterations(200);

// The card opens while plan detection takes 2 s: frames keep coming while it runs. One iteration
// is the whole 2 s; the longest frame and the p99 are the counters.
void BM_SetupFramesWhileDetecting(benchmark::State &state) {
  for (auto _ : state) {
    Card card(std::chrono::milliseconds(2000));
    auto item = card.showFrame(false);
    SetupState *setup = stateOf(item.get());
    if (!setup) {
      state.SkipWithError("no set-up state");
      return;
    }
    QElapsedTimer whole;
    whole.start();
    // The pages the card makes in the background as it opens are made first: frames that swap
    // pages are the subject, not the opening.
    while (card.incubating() > 0 && whole.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::vector<double> times;
    while (*card.probes == 0 && whole.elapsed() < 10000) {
      QElapsedTimer timer;
      timer.start();
      QCoreApplication::processEvents();
      setup->setIndex((setup->position() + 1) % setup->stepCount());
      card.frame();
      times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    if (*card.probes == 0) state.SkipWithError("detection never ended");
    state.counters["max_frame_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    state.counters["frames"] = double(times.size());
    bench::reportPercentiles(state, times);
    // The detection's result lands, then the card goes.
    while (setup->tasksRunning() > 0 && whole.elapsed() < 15000) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_SetupFramesWhileDetecting)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
