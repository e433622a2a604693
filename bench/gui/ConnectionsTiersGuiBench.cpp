// Costs of the Connections screen's one-click and this-computer tiers over the real workspace:
// the plan rows rebuilt for four plans with ten accounts each, a detection result applied to the
// plans card with the frame after it, and the local engine list replaced with the frame after it.
// Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/BenchPercentiles.h"
#include "../support/ScreenBench.h"
#include "connections/ConnectionsFixture.h"
#include "Corvane/App/ConnectionsTiers/TierOneState.h"
#include "Corvane/App/ConnectionsTiers/TierTwoState.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

/// Nine added accounts per plan (ten with the default one), every other one signed in.
void tenProfilesEach(MacRouterWorkspaceModel &workspace) {
  std::vector<MacPlanProfile> added;
  std::map<std::string, MacPlanState> states;
  for (const MacPlan plan : MacPlans::allCases) {
    for (int i = 0; i < 9; ++i) {
      MacPlanProfile profile = MacPlanProfile::custom(plan, "Account " + std::to_string(i),
                                                      "~/." + std::string(MacPlans::executableName(plan)) + "-" +
                                                          std::to_string(i));
      states[profile.id] = i % 2 == 0 ? MacPlanState::connected : MacPlanState::needsSignIn;
      added.push_back(std::move(profile));
    }
  }
  MacWorkspaceTestAccess::setAddedPlanProfiles(workspace, std::move(added));
  MacWorkspaceTestAccess::setPlanProfileStates(workspace, std::move(states));
  MacWorkspaceTestAccess::setPlanStatuses(workspace, {{MacPlan::chatGPT, MacPlanState::connected},
                                                      {MacPlan::claude, MacPlanState::connected},
                                                      {MacPlan::gemini, MacPlanState::needsSignIn},
                                                      {MacPlan::copilot, MacPlanState::notInstalled}});
}

/// The workspace over a temporary folder, never bootstrapped: the benchmarks fill its lists.
struct Tiers : bench::ScreenBench {
  Tiers() : ScreenBench("import QtQuick\nItem {}", 1000, 1800) { tenProfilesEach(*workspace); }

  /// The tier `qml` made at the window's width and drawn.
  std::unique_ptr<QQuickItem> show(const char *qml) {
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Tier.qml")));
    auto item = showFrame(/*fill=*/false);
    if (!item) return item;
    item->setWidth(window.width());
    frame();
    return item;
  }
};

void BM_PlanRows(benchmark::State &state) {
  Tiers tiers;
  for (auto _ : state) benchmark::DoNotOptimize(TierOneState::planRows(*tiers.workspace, std::nullopt));
}
BENCHMARK(BM_PlanRows)->Unit(benchmark::kMicrosecond);

// One iteration: detection finds the Gemini plan signed in or signed out again, and the frame
// after it is drawn. `rows_rebuilt` counts the plan rows that changed per result (one).
void BM_TierOneDetection(benchmark::State &state) {
  Tiers tiers;
  auto tier = tiers.show("import Corvane.App\nConnectionsTierOne { nav: testNav; workspace: testWorkspace }");
  auto *tierState = tier ? tier->findChild<TierOneState *>() : nullptr;
  if (!tierState) {
    state.SkipWithError("the tier did not load");
    return;
  }
  int changedRows = 0;
  QObject::connect(tierState->planRows(), &QAbstractItemModel::dataChanged,
                   [&changedRows](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
  std::vector<MacPlanStatus> statuses = tiers.workspace->planStatuses();
  std::vector<double> millis;
  QElapsedTimer timer;
  for (auto _ : state) {
    for (auto &status : statuses) {
      if (status.plan == MacPlan::gemini) {
        status.state = status.state == MacPlanState::connected ? MacPlanState::needsSignIn : MacPlanState::connected;
      }
    }
    timer.start();
    MacWorkspaceTestAccess::setPlanStatuses(*tiers.workspace, statuses);
    tiers.frame();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["rows_rebuilt"] = double(changedRows) / double(millis.size());
  bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_TierOneDetection)->Unit(benchmark::kMillisecond)->Iterations(200);

// One iteration: the probe's engine list is replaced (Ollama and LM Studio start or stop) and the
// frame after it is drawn.
void BM_TierTwoEngines(benchmark::State &state) {
  Tiers tiers;
  auto tier = tiers.show("import Corvane.App\nConnectionsTierTwo { nav: testNav; workspace: testWorkspace }");
  if (!tier) {
    state.SkipWithError("the tier did not load");
    return;
  }
  const auto engines = [](bool running) {
    return std::vector<MacLocalEngine>{
        {"apple", "Apple FoundationModels", "", "Unavailable", false},
        {"ollama", "Ollama", "", running ? "Instant" : "Not running", running},
        {"mlx", "MLX Swift", "", "Not enough memory", false},
        {"lmstudio", "LM Studio", "", running ? "Instant" : "Not running", running},
        {"opencode", "OpenCode", "", "Installed", true}};
  };
  bool running = false;
  std::vector<double> millis;
  QElapsedTimer timer;
  for (auto _ : state) {
    running = !running;
    timer.start();
    MacWorkspaceTestAccess::setLocalEngines(*tiers.workspace, engines(running));
    tiers.frame();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_TierTwoEngines)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
