// Costs of the sign-in sheet over the composition root's real models (temporary storage and
// settings file, an in-memory keyring, a gate whose service is never reached, a recording
// browser): the sheet made and drawn once as each presentation makes it, and one keystroke into
// a secure 44-high form field and the frame after it. Run offscreen:
// QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/BenchPercentiles.h"
#include "../support/QuickItems.h"
#include "shell/ShellHarness.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;

constexpr const char *sheetQml = "import Corvane.App\n"
                                 "MacSignInSheet { gate: testGate; appearance: testAppearance; "
                                 "webSignIn: testWebSignIn }";

constexpr const char *fieldQml = "import QtQuick\nimport Corvane.Design\n"
                                 "Item { MacInputField { objectName: \"field\"; x: 20; y: 20; width: 360; "
                                 "height: 44; secure: true; placeholderText: \"API key\" } }";

/// The application's models and one component, in a window of its own the size of the sheet.
struct Screen {
  test::ShellHarness shell;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQmlComponent> component;

  explicit Screen(const char *qml) {
    shell.withGate = true;
    auto &app = shell.make();
    MacDesign::prepareEngine(engine, &app.appearance());
    auto *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("testGate"), app.gate());
    context->setContextProperty(QStringLiteral("testAppearance"), &app.appearance());
    context->setContextProperty(QStringLiteral("testWebSignIn"), app.webSignIn());
    component = std::make_unique<QQmlComponent>(&engine);
    component->setData(qml, QUrl(QStringLiteral("qrc:/bench/SignIn.qml")));
    window.resize(460, 560);
    window.show();
  }

  std::unique_ptr<QQuickItem> showFrame() {
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component->create()));
    if (!item) return item;
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    frame();
    return item;
  }
  void frame() { window.grabWindow(); }
};

void BM_SignInSheetOpen(benchmark::State &state) {
  Screen screen(sheetQml);
  for (auto _ : state) {
    auto sheet = screen.showFrame();
    if (!sheet) {
      state.SkipWithError(screen.component->errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    sheet.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SignInSheetOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// One iteration: one key pressed and released in the focused secure field, through the window
// as the platform delivers it, and the frame after it. Every 40 keys the field is emptied,
// untimed, so the masked text scrolls and starts again as a pasted key would.
void BM_InputFieldKeystroke(benchmark::State &state) {
  Screen screen(fieldQml);
  auto root = screen.showFrame();
  QQuickItem *field = root ? corvane::bench::findNamed(root.get(), QStringLiteral("field")) : nullptr;
  if (!field) {
    state.SkipWithError("no field");
    return;
  }
  screen.window.requestActivate();
  field->forceActiveFocus();
  // One key untimed: it must reach the field as the platform delivers it.
  QTest::keyClick(&screen.window, 'x');
  screen.frame();
  if (field->property("text").toString() != QStringLiteral("x")) {
    state.SkipWithError("the keys did not arrive");
    return;
  }
  field->setProperty("text", QString());
  screen.frame();
  const QString keys = QStringLiteral("sk-proj-0123456789abcdefghijklmnopqrstuv");
  std::vector<double> millis;
  int typed = 0;
  QElapsedTimer timer;
  for (auto _ : state) {
    const QChar key = keys.at(typed % keys.size());
    timer.start();
    QTest::keyClick(&screen.window, key.toLatin1());
    screen.frame();
    millis.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (++typed % 40 == 0) {
      state.PauseTiming();
      field->setProperty("text", QString());
      screen.frame();
      state.ResumeTiming();
    }
  }
  corvane::bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_InputFieldKeystroke)->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace
