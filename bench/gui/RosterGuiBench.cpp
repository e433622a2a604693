// Costs of the agents sidebar and the new-conversation sheet over a real agent-conversation model
// and roster file, rendered offscreen on the software backend: the sidebar made and drawn over
// 500 conversations and 50 bots, a selection change, a changed title, and the sheet opened over
// 50 bots. Run: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
//
// Each measure of making a screen reuses one engine, as the window does when it shows the screen
// again. A frame is measured as the window draws it: its update request polishes, lays out, synchronises
// and renders, then swaps. The platform's idle time before an update request is set to 0.
#include "../support/BenchPercentiles.h"
#include "../support/QuickItems.h"
#include "conversations/ConversationHarness.h"

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using namespace corvane::test;

using corvane::bench::findNamed;

double millis(qint64 nanoseconds) { return double(nanoseconds) / 1e6; }

/// One screen of the roster in a window over a model with 50 bots and, when asked, 500
/// conversations.
struct RosterScene {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  ConversationHarness harness;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickView> view;

  explicit RosterScene(int conversations) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    AppModel &model = harness.loaded();
    for (int i = static_cast<int>(model.activeBots().size()); i < 50; ++i) {
      runTask(model.addBot("Bot " + std::to_string(i), BotKind::mlx("model-" + std::to_string(i))));
    }
    const auto bots = model.activeBots();
    for (int i = 0; i < conversations; ++i) {
      const QUuid id = *model.startConversation(bots[0].id(), {bots[1].id()});
      model.setTitle("Conversation number " + std::to_string(i) + " about the launch plan", id);
    }
  }

  /// A window showing `file`; the engine, like the application's, outlives it.
  bool open(const char *file, QSize size) {
    if (!engine) {
      engine = std::make_unique<QQmlEngine>();
      engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
      MacDesign::prepareEngine(*engine, &store);
    }
    view = std::make_unique<QQuickView>(engine.get(), nullptr);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(harness.model.get())}});
    view->resize(size);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/App/Roster/") + QString::fromUtf8(file)));
    if (view->status() != QQuickView::Ready) return false;
    view->show();
    return true;
  }

  bool frame() {
    QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
    view->update();
    const QDeadlineTimer deadline(5000);
    while (swapped.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents();
    return !swapped.isEmpty();
  }

  void close() { view.reset(); }

  QQuickItem *find(const QString &name) const { return findNamed(view->rootObject(), name); }
};

/// Each iteration makes the screen of `file` and draws its first frame.
void measureOpening(benchmark::State &state, RosterScene &scene, const char *file, QSize size) {
  std::vector<double> opens;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    if (!scene.open(file, size) || !scene.frame()) {
      state.SkipWithError("the screen did not load or draw");
      return;
    }
    opens.push_back(millis(timer.nsecsElapsed()));
    state.PauseTiming();
    scene.close();
    state.ResumeTiming();
  }
  bench::reportPercentiles(state, opens);
}

// The sidebar made over 500 conversations and 50 bots and its first frame drawn (target: under
// 50 ms).
/// How many rows under `root` have a name that starts with `prefix` (their texts not counted).
int countNamed(QQuickItem *root, const QString &prefix) {
  const bool row = root->property("conversationId").isValid() || root->property("botId").isValid();
  int count = row && root->objectName().startsWith(prefix) ? 1 : 0;
  for (QQuickItem *child : root->childItems()) count += countNamed(child, prefix);
  return count;
}

void BM_AgentsSidebar(benchmark::State &state) {
  RosterScene scene(500);
  measureOpening(state, scene, "SidebarView.qml", QSize(250, 760));
  // The rows made for a first frame that shows the top of the list.
  if (scene.open("SidebarView.qml", QSize(250, 760)) && scene.frame()) {
    state.counters["conversation_rows"] = countNamed(scene.view->rootObject(), QStringLiteral("agents.sidebar.conversation."));
    state.counters["bot_rows"] = countNamed(scene.view->rootObject(), QStringLiteral("agents.sidebar.bot."));
  }
}
BENCHMARK(BM_AgentsSidebar)->Unit(benchmark::kMillisecond)->Iterations(10);

// A selection change and its frame, alternating between two rows on screen (target: p99 under
// 16 ms).
void BM_AgentsSidebarSelection(benchmark::State &state) {
  RosterScene scene(500);
  if (!scene.open("SidebarView.qml", QSize(250, 760)) || !scene.frame()) {
    state.SkipWithError("the sidebar did not load or draw");
    return;
  }
  AppModel &model = *scene.harness.model;
  const QUuid rows[] = {model.conversations()[1].id, model.conversations()[3].id};
  std::vector<double> frames;
  QElapsedTimer timer;
  int n = 0;
  for (auto _ : state) {
    timer.start();
    model.setSelectedConversationID(rows[n++ % 2]);
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
  }
  bench::reportPercentiles(state, frames);
}
BENCHMARK(BM_AgentsSidebarSelection)->Unit(benchmark::kMillisecond)->Iterations(200);

// A changed title and its frame: one row's data changes and no row is made anew
// ("rows_changed" must stay 1 per change, "recreated" 0).
void BM_AgentsSidebarTitle(benchmark::State &state) {
  RosterScene scene(500);
  if (!scene.open("SidebarView.qml", QSize(250, 760)) || !scene.frame()) {
    state.SkipWithError("the sidebar did not load or draw");
    return;
  }
  AppModel &model = *scene.harness.model;
  const QUuid id = model.conversations()[2].id;
  QQuickItem *row = scene.find(QStringLiteral("agents.sidebar.conversation.2"));
  QPointer<QQuickItem> kept(row);
  QSignalSpy changed(model.conversationList(), &QAbstractItemModel::dataChanged);
  std::vector<double> frames;
  QElapsedTimer timer;
  int n = 0;
  for (auto _ : state) {
    timer.start();
    model.setTitle("Renamed " + std::to_string(n++), id);
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
  }
  qsizetype rows = 0;
  for (const auto &args : changed) {
    rows += args.at(1).toModelIndex().row() - args.at(0).toModelIndex().row() + 1;
  }
  bench::reportPercentiles(state, frames);
  state.counters["rows_changed"] = changed.isEmpty() ? 0 : double(rows) / double(changed.count());
  state.counters["recreated"] = kept && kept == scene.find(QStringLiteral("agents.sidebar.conversation.2")) ? 0 : 1;
}
BENCHMARK(BM_AgentsSidebarTitle)->Unit(benchmark::kMillisecond)->Iterations(100);

// The new-conversation sheet made and seeded over 50 bots and its first frame drawn (target:
// under 50 ms).
void BM_NewConversationSheet(benchmark::State &state) {
  RosterScene scene(0);
  measureOpening(state, scene, "NewConversationSheet.qml", QSize(460, 480));
}
BENCHMARK(BM_NewConversationSheet)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
