// Costs of the Settings screen over the composition root's real models (temporary storage and
// settings file, an in-memory keyring, a scripted engine): the main page with 50 key accounts made
// and drawn once, a switch flipped and its frame, "Keep chat history" turned off on a bootstrapped
// workspace; the security page with 200 accounts made and drawn once, and one row armed with its
// frame (no other row is made again). Run offscreen: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "../support/QuickItems.h"
#include "shell/ShellHarness.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using corvane::bench::findNamed;

constexpr const char *settingsQml = "import Corvane.App\n"
                                    "MacSettingsView { nav: testNav; model: testModel; workspace: testWorkspace; "
                                    "appearance: testAppearance; gate: testGate }";

/// The application's models with the settings screen's component, in a window of its own.
struct Settings {
  test::ShellHarness shell;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQmlComponent> component;

  explicit Settings(int accounts, bool bootstrapped = false) {
    shell.withGate = true;
    auto &app = bootstrapped ? shell.ready() : shell.make();
    std::vector<MacAccount> list;
    for (int i = 0; i < accounts; ++i) {
      MacAccount account;
      account.id = "acct_" + std::to_string(1000000000 + i);
      account.provider = i % 3 == 0 ? ProviderID::groq : i % 3 == 1 ? ProviderID::openai : ProviderID::anthropic;
      account.label = "Key " + std::to_string(i);
      account.keyLast4 = "W" + std::to_string(100 + i % 900);
      list.push_back(account);
    }
    app.workspace().setAccounts(std::move(list));
    MacDesign::prepareEngine(engine, &app.appearance());
    auto *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("testNav"), &app.nav());
    context->setContextProperty(QStringLiteral("testModel"), &app.model());
    context->setContextProperty(QStringLiteral("testWorkspace"), &app.workspace());
    context->setContextProperty(QStringLiteral("testAppearance"), &app.appearance());
    context->setContextProperty(QStringLiteral("testGate"), app.gate());
    component = std::make_unique<QQmlComponent>(&engine);
    component->setData(settingsQml, QUrl(QStringLiteral("qrc:/bench/Settings.qml")));
    window.resize(1180, 800);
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

/// Sets the 99th percentile of `samples` (milliseconds) as a counter.
void reportP99(benchmark::State &state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const std::size_t at = std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.99));
  state.counters["p99_ms"] = samples[at];
  state.counters["max_ms"] = samples.back();
}

void timeCreation(benchmark::State &state, Settings &settings) {
  for (auto _ : state) {
    auto item = settings.showFrame();
    if (!item) {
      state.SkipWithError(settings.component->errorString().toStdString().c_str());
      return;
    }
    state.PauseTiming();
    item.reset();
    state.ResumeTiming();
  }
}

void BM_SettingsOpen(benchmark::State &state) {
  Settings settings(50);
  timeCreation(state, settings);
}
BENCHMARK(BM_SettingsOpen)->Unit(benchmark::kMillisecond)->Iterations(20);

// One iteration: "Send with Enter" flipped through its switch's click and the frame after it.
void BM_SettingsSwitchToggle(benchmark::State &state) {
  Settings settings(50);
  auto page = settings.showFrame();
  auto *toggle = page ? findNamed(page.get(), QStringLiteral("settings.sendWithEnter")) : nullptr;
  if (!toggle) {
    state.SkipWithError("no switch");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    settings.frame();
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  reportP99(state, samples);
}
BENCHMARK(BM_SettingsSwitchToggle)->Unit(benchmark::kMillisecond)->Iterations(200);

// One iteration: history turned off (timed: the call and the frame after it on the UI thread),
// then on again untimed, with the history queue drained in between.
void BM_SettingsHistoryOff(benchmark::State &state) {
  Settings settings(50, true);
  auto page = settings.showFrame();
  auto &workspace = settings.shell.app->workspace();
  std::vector<double> samples;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    workspace.setKeepChatHistory(false);
    settings.frame();
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    state.PauseTiming();
    test::runTask(workspace.historyIdle());
    workspace.setKeepChatHistory(true);
    test::runTask(workspace.historyIdle());
    state.ResumeTiming();
  }
  reportP99(state, samples);
}
BENCHMARK(BM_SettingsHistoryOff)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SecurityPage200(benchmark::State &state) {
  Settings settings(200);
  settings.shell.app->nav().setSettingsPage(MacSettingsPage::security);
  timeCreation(state, settings);
}
BENCHMARK(BM_SecurityPage200)->Unit(benchmark::kMillisecond)->Iterations(20);

/// The connected-key rows made right now.
std::vector<QQuickItem *> keyRows(QQuickItem *root) {
  std::vector<QQuickItem *> rows;
  std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    if (item->objectName().startsWith(QStringLiteral("security.key."))) rows.push_back(item);
    for (QQuickItem *child : item->childItems()) walk(child);
  };
  walk(root);
  return rows;
}

// One iteration: a different row armed through the page's state and the frame after it.
void BM_SecurityArmRow(benchmark::State &state) {
  Settings settings(200);
  settings.shell.app->nav().setSettingsPage(MacSettingsPage::security);
  auto page = settings.showFrame();
  QQuickItem *view = page ? findNamed(page.get(), QStringLiteral("security.view")) : nullptr;
  QObject *security = nullptr;
  for (QObject *child : view ? view->children() : QObjectList()) {
    if (QByteArray(child->metaObject()->className()).contains("SecurityPageState")) security = child;
  }
  if (!security) {
    state.SkipWithError("no security state");
    return;
  }
  const auto before = keyRows(page.get());
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(security, "revoke",
                              Q_ARG(QString, QStringLiteral("acct_%1").arg(1000000000 + (i++ % 200))));
    settings.frame();
    samples.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  reportP99(state, samples);
  if (keyRows(page.get()) != before) state.SkipWithError("arming made rows again");
}
BENCHMARK(BM_SecurityArmRow)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
