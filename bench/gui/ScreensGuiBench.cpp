// Costs of the receipts screen and the rail over the real workspace: the receipts screen with 500
// receipts made and drawn once, a filter change on it, the time column's text per row; the rail
// with 20 agents and 200 saved chats made and drawn once, and one agent's fold toggled; the
// receipts screen over 500 receipts whose prompts are a megabyte each, opened and selected. Run
// offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/QuickItems.h"
#include "Bots/MacBot.h"
#include "Chats/ChatHistoryRecords.h"
#include "Corvane/App/Receipts/MacReceiptTime.h"
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Plans/MacPlanDetector.h"
#include "SampleReceipts.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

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
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace corvane {
// Reaches the workspace's recorded prompts, as its tests do.
struct MacWorkspaceTestAccess {
  static void setReceiptPrompt(MacRouterWorkspaceModel &model, const std::string &id, const std::string &prompt) {
    model.setReceiptPrompt(id, prompt);
  }
};
} // namespace corvane

namespace {

using namespace corvane;

/// The workspace over a temporary folder, never bootstrapped: the benchmarks fill its lists.
struct Screens {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  MacNavigation nav;
  std::unique_ptr<MacRouterWorkspaceModel> workspace;
  QQmlEngine engine;
  QQuickWindow window;

  Screens() {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    // The rail re-detects plans and local engines when it shows: nothing is run or reached here.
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
    MacDesign::prepareEngine(engine, &store);
    engine.rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace.get());
    engine.rootContext()->setContextProperty(QStringLiteral("testNav"), &nav);
    engine.rootContext()->setContextProperty(QStringLiteral("testAppearance"), &store);
    window.resize(1180, 800);
    window.show();
  }

  /// Makes the component's item in the window and draws one frame.
  std::unique_ptr<QQuickItem> showFrame(QQmlComponent &component) {
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    if (!item) return item;
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    frame();
    return item;
  }
  /// Polishes and renders once.
  void frame() { window.grabWindow(); }
};

std::vector<MacReceiptDisplay> receipts(int count) {
  std::vector<MacReceiptDisplay> rows;
  const std::array<PoolSource, 4> pools = {PoolSource::freeCloud, PoolSource::byokPaid, PoolSource::onDevice,
                                           PoolSource::byokFree};
  for (int i = 0; i < count; ++i) {
    ReceiptV2 r = test::fullReceipt("rcpt_" + std::to_string(100000 + i));
    r.kind = ReceiptV2::Kind::single;
    r.poolSource = pools[std::size_t(i) % pools.size()];
    r.createdAt = "2026-12-" + std::string(i % 2 ? "14" : "15") + "T10:00:00.000Z";
    rows.emplace_back(r, true);
  }
  return rows;
}

using corvane::bench::findNamed;

/// The view-state object of a screen (a non-visual child of its root) by class name.
QObject *stateOf(QObject *root, const char *className) {
  for (QObject *child : root ? root->children() : QObjectList()) {
    if (QByteArray(child->metaObject()->className()).contains(className)) return child;
  }
  return nullptr;
}

/// 20 agents (the automatic bot, the plans' bots, then provider bots) and 200 saved chats, newest
/// first. The automatic bot holds 29 of them, more than the twelve a fold lists; the rest hold 9.
void seedRail(MacRouterWorkspaceModel &workspace) {
  std::vector<ProviderID> providers;
  for (std::size_t i = 0; i < EnumTraits<ProviderID>::rawValues.size(); ++i) providers.push_back(ProviderID(i));
  std::vector<MacPlan> plans;
  for (std::size_t i = 0; i < EnumTraits<MacPlan>::rawValues.size(); ++i) plans.push_back(MacPlan(i));
  auto bots = MacBot::roster(providers, plans, {});
  bots.resize(std::min<std::size_t>(bots.size(), 20));
  std::vector<StoredConversation> recents;
  for (int i = 0; i < 200; ++i) {
    const std::size_t bot = i < 29 ? 0 : 1 + std::size_t(i - 29) % (bots.size() - 1);
    const WallTime updated(std::chrono::milliseconds(1'765'000'000'000 - std::int64_t{i} * 60'000));
    recents.push_back(
        StoredConversation{"c" + std::to_string(i), "local", bots[bot].id, "Chat " + std::to_string(i), updated, updated});
  }
  workspace.setBots(std::move(bots));
  workspace.recentList()->setConversations(std::move(recents));
}

constexpr const char *railQml = "import QtQuick\nimport Corvane.App\n"
                                "Item { MacRailView { height: parent.height; nav: testNav; workspace: testWorkspace; "
                                "appearance: testAppearance } }";

/// Each iteration makes the component's item and draws its first frame; removing it is untimed.
void timeCreation(benchmark::State &state, Screens &screens, QQmlComponent &component) {
  for (auto _ : state) {
    auto item = screens.showFrame(component);
    if (!item) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    item.reset();
    state.ResumeTiming();
  }
}

void BM_ReceiptTimeShort(benchmark::State &state) {
  const QLocale locale(QStringLiteral("en_US"));
  const QTimeZone zone(3600);
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
  const std::vector<QString> rows = {QStringLiteral("2026-12-15T09:42:07.123Z"), QStringLiteral("2026-12-14T10:00:00Z"),
                                     QStringLiteral("2025-12-13T10:00:00.000Z"), QStringLiteral("not a date")};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(MacReceiptTime::short_(rows[i++ % rows.size()], locale, zone, now));
  }
}
BENCHMARK(BM_ReceiptTimeShort);

void BM_ReceiptsScreen500(benchmark::State &state) {
  Screens screens;
  screens.workspace->receiptList()->setReceipts(receipts(500));
  QQmlComponent component(&screens.engine);
  component.setData("import Corvane.App\nMacReceiptsView { workspace: testWorkspace }",
                    QUrl(QStringLiteral("qrc:/bench/Receipts.qml")));
  timeCreation(state, screens, component);
}
BENCHMARK(BM_ReceiptsScreen500)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each iteration makes the receipts screen over 500 receipts whose prompts are a megabyte each
// and draws its first frame (target: under 100 ms). Then 100 receipts are selected in turn, each
// with the frame that shows it and its caption: "select_p99_ms" (target: under 16 ms).
void BM_ReceiptsOpenLongPrompts(benchmark::State &state) {
  Screens screens;
  const std::vector<MacReceiptDisplay> rows = receipts(500);
  std::string prompt;
  prompt.reserve(std::size_t{1} << 20);
  while (prompt.size() < (std::size_t{1} << 20)) prompt += "A long pasted prompt, line after line of it. ";
  for (const MacReceiptDisplay &row : rows) {
    MacWorkspaceTestAccess::setReceiptPrompt(*screens.workspace, row.id.toStdString(), prompt);
  }
  screens.workspace->receiptList()->setReceipts(rows);
  QQmlComponent component(&screens.engine);
  component.setData("import Corvane.App\nMacReceiptsView { workspace: testWorkspace }",
                    QUrl(QStringLiteral("qrc:/bench/Receipts.qml")));
  timeCreation(state, screens, component);

  auto screen = screens.showFrame(component);
  std::vector<double> selections;
  for (int i = 0; i < 100; ++i) {
    const auto started = std::chrono::steady_clock::now();
    screens.workspace->setSelectedReceiptID(rows[std::size_t(i * 5)].id);
    screens.frame();
    selections.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(selections.begin(), selections.end());
  state.counters["select_p99_ms"] = selections[selections.size() * 99 / 100];
}
BENCHMARK(BM_ReceiptsOpenLongPrompts)->Unit(benchmark::kMillisecond)->Iterations(5);

// One iteration: the filter goes from "all" (500 rows) to one source (125 rows) or back, and the
// frame after it is drawn. "toAll" and "toOne" split the two directions.
void BM_ReceiptsFilterChange(benchmark::State &state) {
  Screens screens;
  screens.workspace->receiptList()->setReceipts(receipts(500));
  QQmlComponent component(&screens.engine);
  component.setData("import Corvane.App\nMacReceiptsView { workspace: testWorkspace }",
                    QUrl(QStringLiteral("qrc:/bench/Receipts.qml")));
  auto screen = screens.showFrame(component);
  QObject *receiptsState = stateOf(screen.get(), "ReceiptsState");
  if (!receiptsState) {
    state.SkipWithError("no receipts state");
    return;
  }
  bool toAll = false;
  for (auto _ : state) {
    receiptsState->setProperty("filter", toAll ? QStringLiteral("all") : QStringLiteral("local"));
    screens.frame();
    toAll = !toAll;
  }
}
BENCHMARK(BM_ReceiptsFilterChange)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RailCreate(benchmark::State &state) {
  Screens screens;
  seedRail(*screens.workspace);
  if (screens.workspace->agentList()->rowCount() != 20) {
    state.SkipWithError("not 20 agents");
    return;
  }
  QQmlComponent component(&screens.engine);
  component.setData(railQml, QUrl(QStringLiteral("qrc:/bench/Rail.qml")));
  timeCreation(state, screens, component);
}
BENCHMARK(BM_RailCreate)->Unit(benchmark::kMillisecond)->Iterations(20);

// One iteration: the automatic bot's fold opens (argument 1: its twelve newest chats are made) or
// closes (argument 0), with the frame after it; the other direction runs untimed in between.
void BM_RailFoldToggle(benchmark::State &state) {
  const bool timeUnfold = state.range(0) == 1;
  Screens screens;
  seedRail(*screens.workspace);
  QQmlComponent component(&screens.engine);
  component.setData(railQml, QUrl(QStringLiteral("qrc:/bench/Rail.qml")));
  auto root = screens.showFrame(component);
  QObject *railState = stateOf(root ? findNamed(root.get(), QStringLiteral("rail")) : nullptr, "RailState");
  if (!railState) {
    state.SkipWithError("no rail state");
    return;
  }
  const auto toggle = [&] {
    QMetaObject::invokeMethod(railState, "toggleAgent", Q_ARG(QString, QStringLiteral("auto")));
    screens.frame();
  };
  for (auto _ : state) {
    if (!timeUnfold) {
      state.PauseTiming();
      toggle();
      state.ResumeTiming();
    }
    toggle();
    if (timeUnfold) {
      state.PauseTiming();
      toggle();
      state.ResumeTiming();
    }
  }
  if (!findNamed(root.get(), QStringLiteral("rail.sessionRow.11"))) toggle();
  if (!findNamed(root.get(), QStringLiteral("rail.sessionRow.11")) || findNamed(root.get(), QStringLiteral("rail.sessionRow.12")))
    state.SkipWithError("the fold did not list twelve chats");
}
BENCHMARK(BM_RailFoldToggle)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
