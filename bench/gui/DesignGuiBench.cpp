// The design system's costs that a user feels: registering the bundled faces at start-up, creating
// the gallery of every component, and turning the appearance with every colour binding following.
// Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Corvane/Design/MacFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>

// Links the statically built design plugin so that the engine can resolve its QML module without
// loading a plugin from disk.
Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)

namespace {

// The gallery is read from the source tree at run time, so CORVANE_SOURCE_DIR must point at a
// checkout that holds this file.
const QUrl galleryUrl = QUrl::fromLocalFile(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/design/Gallery.qml"));

// Seven faces: four sans, three mono.
void BM_RegisterFonts(benchmark::State &state) {
  for (auto _ : state) {
    // Removing the registered faces outside the timing makes each iteration register them afresh
    // rather than find them already in the database.
    state.PauseTiming();
    QFontDatabase::removeAllApplicationFonts();
    state.ResumeTiming();
    const corvane::MacFontRegistry registry(corvane::MacFontRegistry::defaultRoot());
    benchmark::DoNotOptimize(registry.hasSans());
  }
}
BENCHMARK(BM_RegisterFonts)->Unit(benchmark::kMillisecond);

// Members build in order: the folder, then the ini settings inside it, then the store over those
// settings, so appearance changes stay in the temporary folder.
struct GalleryEngine {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  corvane::MacAppearanceStore store{settings};
  QQmlEngine engine;
  GalleryEngine() { corvane::MacDesign::prepareEngine(engine, &store); }
};

void BM_GalleryCreate(benchmark::State &state) {
  GalleryEngine gallery;
  QQmlComponent component(&gallery.engine, galleryUrl);
  for (auto _ : state) {
    // The window is destroyed at the end of each iteration, so the timed cost includes its
    // teardown.
    std::unique_ptr<QObject> window(component.create());
    if (!window) state.SkipWithError("the gallery did not load");
  }
}
BENCHMARK(BM_GalleryCreate)->Unit(benchmark::kMillisecond);

void BM_ThemeToggle(benchmark::State &state) {
  GalleryEngine gallery;
  QQmlComponent component(&gallery.engine, galleryUrl);
  std::unique_ptr<QObject> window(component.create());
  if (!window) {
    state.SkipWithError("the gallery did not load");
    return;
  }
  bool dark = false;
  for (auto _ : state) {
    // The flag starts false and flips first, so the first iteration sets dark and an odd iteration
    // count ends dark.
    dark = !dark;
    gallery.store.setMode(dark ? corvane::MacAppearanceMode::dark : corvane::MacAppearanceMode::light);
  }
  // Checked once after the loop: the canvas colour must match the last mode set, for example the
  // dark value after three iterations.
  const QColor canvas = window->property("color").value<QColor>();
  if (canvas.name() != (dark ? QStringLiteral("#0e0f12") : QStringLiteral("#f8f8f6"))) {
    state.SkipWithError("the window colour did not follow");
  }
}
BENCHMARK(BM_ThemeToggle)->Unit(benchmark::kMillisecond);

} // namespace
