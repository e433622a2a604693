// Cost of one keystroke in the chat's model picker over 2,000 model index rows (200 of them
// connected): the search text changes, the rows are filtered, and the next frame is drawn.
// Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/BenchPercentiles.h"
#include "../support/PickerCatalog.h"
#include "../support/QuickItems.h"

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Platform/SecretItemStore.h"
#include "Shell/MacNavigation.h"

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

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

using corvane::bench::findNamed;

/// The picker popup in a window, over a workspace holding the catalogue (never bootstrapped).
struct PickerScreen {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  MacNavigation nav;
  std::unique_ptr<MacRouterWorkspaceModel> workspace;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> sheet;
  QString error;

  PickerScreen() {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    workspace = std::make_unique<MacRouterWorkspaceModel>(
        std::filesystem::path(dir.path().toStdString()) / "Corvane", std::make_shared<InMemorySecretItemStore>(),
        false, false, std::make_shared<InMemorySettingsStore>(), nullptr, environment);
    bench::loadPickerCatalog(*workspace);
    MacDesign::prepareEngine(engine, &store);
    engine.rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace.get());
    engine.rootContext()->setContextProperty(QStringLiteral("testNav"), &nav);
    window.resize(1180, 800);
    window.show();

    QQmlComponent component(&engine);
    component.setData("import Corvane.App\nMacModelPickerSheet { workspace: testWorkspace; nav: testNav }",
                      QUrl(QStringLiteral("qrc:/bench/Picker.qml")));
    sheet.reset(qobject_cast<QQuickItem *>(component.create()));
    if (!sheet) {
      error = component.errorString();
      return;
    }
    sheet->setParentItem(window.contentItem());
    frame();
  }

  /// Polishes and renders once.
  void frame() { window.grabWindow(); }
};

// One iteration: the search field's text becomes the next of a word typed letter by letter (then
// a narrower search, and round again), and the frame after it is drawn. Two keystrokes in five
// change the rows (to 1,111 and back to 2,200); p99_ms is theirs.
void BM_PickerKeystroke(benchmark::State &state) {
  PickerScreen screen;
  QQuickItem *search = screen.sheet ? findNamed(screen.sheet.get(), QStringLiteral("models.search")) : nullptr;
  QQuickItem *list = screen.sheet ? findNamed(screen.sheet.get(), QStringLiteral("models.list")) : nullptr;
  if (!search || !list) {
    state.SkipWithError(screen.error.isEmpty() ? "no search field or list" : screen.error.toStdString().c_str());
    return;
  }
  const auto &queries = bench::pickerKeystrokes();
  std::size_t next = 0;
  std::vector<double> millis;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    search->setProperty("text", queries[next++ % queries.size()]);
    screen.frame();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_PickerKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
