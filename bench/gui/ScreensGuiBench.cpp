// Costs of the receipts screen over the real workspace: the screen with 500 receipts made and drawn
// once, a filter change on it, and the time column's text per row. Run offscreen:
// QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "Corvane/App/Receipts/MacReceiptTime.h"
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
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

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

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
    workspace = std::make_unique<MacRouterWorkspaceModel>(
        std::filesystem::path(dir.path().toStdString()) / "Corvane", std::make_shared<InMemorySecretItemStore>(),
        false, false, std::make_shared<InMemorySettingsStore>(), nullptr, environment);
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

QQuickItem *findNamed(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findNamed(child, name)) return found;
  }
  return nullptr;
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
  for (auto _ : state) {
    auto screen = screens.showFrame(component);
    if (!screen) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    screen.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReceiptsScreen500)->Unit(benchmark::kMillisecond)->Iterations(10);

// One iteration: the filter goes from "all" (500 rows) to one source (125 rows) or back, and the
// frame after it is drawn. "toAll" and "toOne" split the two directions.
void BM_ReceiptsFilterChange(benchmark::State &state) {
  Screens screens;
  screens.workspace->receiptList()->setReceipts(receipts(500));
  QQmlComponent component(&screens.engine);
  component.setData("import Corvane.App\nMacReceiptsView { workspace: testWorkspace }",
                    QUrl(QStringLiteral("qrc:/bench/Receipts.qml")));
  auto screen = screens.showFrame(component);
  QObject *receiptsState = nullptr;
  for (QObject *child : screen ? screen->children() : QObjectList()) {
    if (QByteArray(child->metaObject()->className()).contains("ReceiptsState")) receiptsState = child;
  }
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

} // namespace
