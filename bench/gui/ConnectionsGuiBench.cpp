// Costs of the Connections screen over the real workspace: the key tier's rows rebuilt for 50
// accounts and 20 pool segments, the screen made and drawn once with 50 accounts over the key
// providers and four detected plans, and one account paused or enabled with the frame after it.
// Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/BenchPercentiles.h"
#include "../support/QuickItems.h"
#include "connections/ConnectionsFixture.h"
#include "Corvane/App/Connections/ConnectionsKeyRows.h"
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Plans/MacPlanDetector.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

/// 50 accounts spread over the eleven key providers, in file order.
std::vector<MacAccount> fiftyAccounts() {
  const std::vector<ProviderID> providers = {ProviderID::groq,   ProviderID::nvidia,   ProviderID::cerebras,
                                             ProviderID::gemini, ProviderID::anthropic, ProviderID::openai,
                                             ProviderID::xai,    ProviderID::minimax,  ProviderID::moonshot,
                                             ProviderID::deepseek, ProviderID::openrouter};
  std::vector<MacAccount> accounts;
  for (int i = 0; i < 50; ++i) {
    MacAccount account = test::account("acct_" + std::to_string(1000 + i), providers[std::size_t(i) % providers.size()]);
    account.label = "Account " + std::to_string(i);
    account.keyLast4 = std::to_string(1000 + i);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

/// 20 pool segments: the shared pool, the four free providers' own tiers, then others.
std::vector<MacPoolSegment> twentySegments() {
  std::vector<MacPoolSegment> segments = {
      {"Corvane Free", 240, 300}, {"Groq", 50, 1000}, {"NVIDIA NIM", 300, 400}, {"Cerebras", 10, 300},
      {"Google Gemini", 200, 250}};
  for (int i = 0; segments.size() < 20; ++i) segments.push_back({"Pool " + std::to_string(i), i, 100});
  return segments;
}

/// The workspace over a temporary folder, never bootstrapped: the benchmarks fill its lists.
struct Connections {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  MacNavigation nav;
  std::unique_ptr<MacRouterWorkspaceModel> workspace;
  QQmlEngine engine;
  QQuickWindow window;

  Connections() {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    // The screen re-detects plans and local engines when it shows: nothing is run or reached here.
    environment.ollamaPort = 1;
    workspace = std::make_unique<MacRouterWorkspaceModel>(
        std::filesystem::path(dir.path().toStdString()) / "Corvane", std::make_shared<InMemorySecretItemStore>(),
        false, false, std::make_shared<InMemorySettingsStore>(), nullptr, environment);
    const std::filesystem::path home = std::filesystem::path(dir.path().toStdString()) / "home";
    workspace->connections.planDetector = [home] {
      return MacPlanDetector{home, {}, [](const std::filesystem::path &, const std::vector<std::string> &) {
                               return std::optional<std::int32_t>();
                             }};
    };
    workspace->setAccounts(fiftyAccounts());
    workspace->poolSegmentList()->setSegments(twentySegments());
    MacWorkspaceTestAccess::setPlanStatuses(*workspace, {{MacPlan::chatGPT, MacPlanState::connected},
                                                         {MacPlan::claude, MacPlanState::connected},
                                                         {MacPlan::gemini, MacPlanState::needsSignIn},
                                                         {MacPlan::copilot, MacPlanState::notInstalled}});
    MacDesign::prepareEngine(engine, &store);
    engine.rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace.get());
    engine.rootContext()->setContextProperty(QStringLiteral("testNav"), &nav);
    window.resize(1180, 900);
    window.show();
  }

  std::unique_ptr<QQuickItem> showFrame(QQmlComponent &component) {
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    if (!item) return item;
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    frame();
    return item;
  }
  void frame() { window.grabWindow(); }
};

constexpr const char *screenQml = "import Corvane.App\nMacKeysView { nav: testNav; workspace: testWorkspace }";

void BM_KeyRows(benchmark::State &state) {
  Connections connections;
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  for (auto _ : state) benchmark::DoNotOptimize(ConnectionsKeys::rows(*connections.workspace, locale));
}
BENCHMARK(BM_KeyRows)->Unit(benchmark::kMicrosecond);

void BM_ConnectionsOpen(benchmark::State &state) {
  Connections connections;
  QQmlComponent component(&connections.engine);
  component.setData(screenQml, QUrl(QStringLiteral("qrc:/bench/Connections.qml")));
  for (auto _ : state) {
    auto item = connections.showFrame(component);
    if (!item) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    item.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectionsOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

// One iteration: the first Groq account is paused or enabled in the workspace's list and the
// frame after it is drawn. `chips_redrawn` counts the account rows that changed per flip.
void BM_ConnectionsPauseFrame(benchmark::State &state) {
  Connections connections;
  QQmlComponent component(&connections.engine);
  component.setData(screenQml, QUrl(QStringLiteral("qrc:/bench/Connections.qml")));
  auto screen = connections.showFrame(component);
  if (!screen || !bench::findNamed(screen.get(), QStringLiteral("keys.chip.acct_1000"))) {
    state.SkipWithError("no chip for the first account");
    return;
  }
  int changedRows = 0;
  QObject::connect(connections.workspace->accountList(), &QAbstractItemModel::dataChanged,
                   [&changedRows](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
  std::vector<MacAccount> accounts = connections.workspace->accounts();
  std::vector<double> millis;
  QElapsedTimer timer;
  for (auto _ : state) {
    accounts[0].enabled = !accounts[0].enabled;
    timer.start();
    connections.workspace->setAccounts(accounts);
    connections.frame();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  state.counters["chips_redrawn"] = double(changedRows) / double(millis.size());
  bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_ConnectionsPauseFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
