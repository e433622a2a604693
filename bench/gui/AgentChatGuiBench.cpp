// Costs of the agent conversation screen over a real agent-conversation model, rendered offscreen
// on the software backend: opening a transcript of 2,000 turns and scrolling to its top, an
// appended turn with its follow, worker pills changing at 50 Hz, the window at rest after a wheel
// step (also near approval cards still waiting), a composer keystroke over a long transcript, and
// a 1 MB paste into the composer. Run: QT_QPA_PLATFORM=offscreen
// QT_QUICK_BACKEND=software.
//
// A frame is measured as the window draws it: its update request polishes, lays out, synchronises
// and renders, then swaps. The platform's idle time before an update request is set to 0.
#include "../support/PasteBench.h"
#include "../support/ProcessMeters.h"
#include "../support/QuickItems.h"
#include "../support/WindowRest.h"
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
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;

using corvane::bench::drawUntilQuiet;
using corvane::bench::findNamed;
using corvane::bench::idle;
using corvane::bench::restMs;

double millis(qint64 nanoseconds) { return double(nanoseconds) / 1e6; }

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
  return values[at];
}

std::string answerText(std::size_t size) {
  const std::string paragraph =
      "The coordinator split the goal into three pieces, the workers answered each, and this is the combined "
      "answer with the details the user asked for.\n\n";
  std::string text;
  while (text.size() < size) text += paragraph;
  text.resize(size);
  return text;
}

/// The conversation screen in a window over a model with one conversation.
struct AgentScene {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  ConversationHarness harness;
  QUuid id;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickView> view;

  AgentScene() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    harness.loaded();
    id = harness.conversation();
  }

  /// 2,000 turns: 200 approval cards, 900 prompts and 900 answers of 20 KB.
  void fill() {
    AppModel &model = *harness.model;
    const std::string answer = answerText(20000);
    const QUuid coordinator = harness.botNamed("Claude Bot").id();
    for (int i = 0; i < 200; ++i) {
      for (int j = 0; j < 4; ++j) {
        model.append(ChatTurn::User{"Question " + std::to_string(i) + "." + std::to_string(j) + " about the plan?"}, id);
        if (j < 2) {
          DelegationTrace trace;
          trace.finalText = answer;
          model.append(ChatTurn::Answer{answer, trace}, id);
        } else {
          model.append(ChatTurn::Failure{"No worker bots are available for this conversation."}, id);
        }
      }
      const ProposedAction action{"bot.complete", coordinator,
                                  JSONValue(JSONValue::Object{{"prompt", "Summarise part " + std::to_string(i)}})};
      ApprovalCard card = model.approvals()->propose(action);
      model.append(ApprovalTurn{card, ApprovalTurn::Outcome::pending(), AppModel::summary(action, "Claude Bot")}, id);
      model.append(ChatTurn::Reply{"Replied.", "Claude Bot"}, id);
    }
  }

  /// Eight exchanges whose answers are 20 KB each.
  void fillLong() {
    AppModel &model = *harness.model;
    const std::string answer = answerText(20000);
    for (int i = 0; i < 8; ++i) {
      model.append(ChatTurn::User{"Question " + std::to_string(i) + " about the plan?"}, id);
      DelegationTrace trace;
      trace.finalText = answer;
      model.append(ChatTurn::Answer{answer, trace}, id);
    }
  }

  /// Three prompts sent for approval and still waiting, then a fourth granted and run, whose
  /// bot answered with 20 KB.
  void fillWaitingCards() {
    AppModel &model = *harness.model;
    const QUuid coordinator = harness.botNamed("Claude Bot").id();
    for (int i = 0; i < 4; ++i) {
      const ProposedAction action{"bot.complete", coordinator,
                                  JSONValue(JSONValue::Object{{"prompt", "Summarise part " + std::to_string(i)}})};
      ApprovalCard card = model.approvals()->propose(action);
      const auto outcome = i < 3 ? ApprovalTurn::Outcome::pending() : ApprovalTurn::Outcome::executed();
      model.append(ApprovalTurn{card, outcome, AppModel::summary(action, "Claude Bot")}, id);
    }
    model.append(ChatTurn::Reply{answerText(20000), "Claude Bot"}, id);
  }

  bool open() {
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    MacDesign::prepareEngine(*engine, &store);
    view = std::make_unique<QQuickView>(engine.get(), nullptr);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(harness.model.get())}});
    view->resize(900, 760);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/App/AgentChat/ConversationDetailView.qml")));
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

  void close() {
    view.reset();
    engine.reset();
  }

  QQuickItem *find(const QString &name) const { return findNamed(view->rootObject(), name); }
};

/// The delegates the list holds now, by their objectName.
std::map<QString, QPointer<QQuickItem>> delegates(QQuickItem *list) {
  std::map<QString, QPointer<QQuickItem>> found;
  QQuickItem *content = qvariant_cast<QQuickItem *>(list->property("contentItem"));
  if (!content) return found;
  for (QQuickItem *child : content->childItems()) {
    if (child->objectName().startsWith(QStringLiteral("agents.turn."))) found[child->objectName()] = child;
  }
  return found;
}

// Opening the screen on 2,000 turns (the first frame drawn), then scrolling to the top and drawing
// that frame.
void BM_AgentTranscriptOpen2000(benchmark::State &state) {
  AgentScene scene;
  scene.fill();
  std::vector<double> opens;
  std::vector<double> tops;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    if (!scene.open() || !scene.frame()) {
      state.SkipWithError("the conversation screen did not load or draw");
      return;
    }
    opens.push_back(millis(timer.nsecsElapsed()));
    QQuickItem *list = scene.find(QStringLiteral("agents.transcript"));
    timer.start();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    scene.frame();
    tops.push_back(millis(timer.nsecsElapsed()));
    state.PauseTiming();
    scene.close();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = percentile(opens, 0.5);
  state.counters["first_frame_max_ms"] = percentile(opens, 1.0);
  state.counters["top_ms"] = percentile(tops, 0.5);
  state.counters["top_max_ms"] = percentile(tops, 1.0);
}
BENCHMARK(BM_AgentTranscriptOpen2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each iteration appends one turn to the 2,000 and draws the frame, which must bring it to the
// bottom. "recreated" counts delegates of earlier turns that were made anew (must stay 0).
void BM_AgentTurnAppend(benchmark::State &state) {
  AgentScene scene;
  scene.fill();
  if (!scene.open()) {
    state.SkipWithError("the conversation screen did not load");
    return;
  }
  scene.frame();
  QQuickItem *list = scene.find(QStringLiteral("agents.transcript"));
  // The screen opens at the top; the appends are timed at the end of the transcript, where the
  // user reads, so the jump there (making the rows at the end) is left out of the timing.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  scene.frame();
  scene.frame();
  std::vector<double> frames;
  qsizetype recreated = 0;
  qsizetype notFollowed = 0;
  QElapsedTimer timer;
  int n = 0;
  for (auto _ : state) {
    const auto before = delegates(list);
    timer.start();
    scene.harness.model->append(ChatTurn::User{"Appended " + std::to_string(n++)}, scene.id);
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
    for (const auto &[name, item] : delegates(list)) {
      const auto earlier = before.find(name);
      if (earlier != before.end() && earlier->second != item) ++recreated;
    }
    const int last = list->property("count").toInt() - 1;
    QQuickItem *lastItem = findNamed(list, QStringLiteral("agents.turn.%1").arg(last));
    if (!lastItem || !list->property("atYEnd").toBool()) ++notFollowed;
  }
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["max_ms"] = percentile(frames, 1.0);
  state.counters["recreated"] = double(recreated);
  state.counters["not_followed"] = double(notFollowed);
}
BENCHMARK(BM_AgentTurnAppend)->Unit(benchmark::kMillisecond)->Iterations(100);

// Ten pills of a run in progress, one changing per frame at 50 Hz, over 2,000 turns. The
// transcript must not lay out again ("transcript_layouts").
void BM_AgentPills(benchmark::State &state) {
  AgentScene scene;
  scene.fill();
  OneShot<void> gate;
  scene.harness.transport->gate = gate;
  auto running = scene.harness.model->send("Go", scene.id, false);
  drainEvents();
  if (!scene.harness.model->runActive() || !scene.open()) {
    state.SkipWithError("no run or no screen");
    return;
  }
  const QUuid run = QUuid::createUuid();
  const QUuid worker = scene.harness.botNamed("Codex Bot").id();
  for (int i = 0; i < 10; ++i) scene.harness.model->handle(RunEvent::subtaskStarted(run, "t" + std::to_string(i), worker));
  scene.frame();
  scene.frame();
  QQuickItem *list = scene.find(QStringLiteral("agents.transcript"));
  QSignalSpy layouts(list, SIGNAL(contentHeightChanged()));
  std::vector<double> frames;
  QElapsedTimer timer;
  QElapsedTimer pace;
  pace.start();
  int n = 0;
  for (auto _ : state) {
    while (pace.nsecsElapsed() < 20'000'000) QCoreApplication::processEvents();
    pace.restart();
    timer.start();
    const SubtaskStatus status = n % 2 ? SubtaskStatus::running : SubtaskStatus::done;
    scene.harness.model->handle(RunEvent::subtaskFinished(run, "t" + std::to_string(n % 10), worker, status, 5));
    ++n;
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
  }
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["max_ms"] = percentile(frames, 1.0);
  state.counters["transcript_layouts"] = double(layouts.count());
  gate.setValue();
  scene.close();
  drainEvents();
}
BENCHMARK(BM_AgentPills)->Unit(benchmark::kMillisecond)->Iterations(100);

// A conversation of eight exchanges with answers of 20 KB: each iteration makes the screen anew,
// as leaving the agents section and coming back does, scrolls the transcript to its end and then
// just below where the prompt above the last answer is made, lets the window rest, then sends one
// step of a mouse wheel up over the transcript, which makes that prompt. "settle_ms" runs
// from the step to the last frame it causes (the window then draws nothing for 700 ms), "frames"
// counts the frames of the 5 s after that, which should be 0; "step_px" is how far the step moved
// the list, "made_prompt" is 1 when the step made the prompt in every iteration.
void BM_AgentIdleAfterWheelStep(benchmark::State &state) {
  AgentScene scene;
  scene.fillLong();
  double frames = 0;
  double settle = 0;
  double step = 0;
  double madePrompt = 1;
  for (auto _ : state) {
    scene.close();
    if (!scene.open() || !scene.frame()) {
      state.SkipWithError("the conversation screen did not load or draw");
      return;
    }
    QQuickItem *list = scene.find(QStringLiteral("agents.transcript"));
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QQuickItem *lastAnswer = nullptr;
    if (!drawUntilQuiet(scene.view.get(), restMs, 20000) ||
        !(lastAnswer = findNamed(list, QStringLiteral("agents.turn.15")))) {
      state.SkipWithError("the transcript did not rest at its end");
      return;
    }
    // Just below the point where the prompt above the last answer is made: the step makes it, and
    // with it the list's estimate of where the rows far above stand changes.
    list->setProperty("contentY", lastAnswer->y() + list->property("cacheBuffer").toReal());
    drawUntilQuiet(scene.view.get(), restMs, 20000);
    const auto rest = corvane::bench::measureWheelRest(scene.view.get(), list, 60000);
    settle = std::max(settle, rest.settleMs);
    step = std::max(step, rest.stepPx);
    frames = std::max(frames, rest.framesAfter);
    madePrompt = std::min(madePrompt, findNamed(list, QStringLiteral("agents.turn.14")) ? 1.0 : 0.0);
  }
  state.counters["frames"] = frames;
  state.counters["settle_ms"] = settle;
  state.counters["step_px"] = step;
  state.counters["made_prompt"] = madePrompt;
}
BENCHMARK(BM_AgentIdleAfterWheelStep)->Unit(benchmark::kMillisecond)->Iterations(2);

// Three approval cards still waiting above a granted one and its 20 KB reply. Each iteration
// scrolls the transcript to its end and then to the top of the reply, just under the cards, lets
// the window rest and sends one wheel step up, which brings the cards into view: "settle_ms" and
// "frames" as above. Then 300 wheel steps, ten at a time with a rest after each ten, up past
// the cards to the top and back down: "rss_growth_mb" is how much the resident memory grew over them.
void BM_AgentIdleWithWaitingCards(benchmark::State &state) {
  AgentScene scene;
  scene.fillWaitingCards();
  if (!scene.open() || !scene.frame()) {
    state.SkipWithError("the conversation screen did not load or draw");
    return;
  }
  QQuickItem *list = scene.find(QStringLiteral("agents.transcript"));
  double frames = 0;
  double settle = 0;
  for (auto _ : state) {
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QQuickItem *reply = nullptr;
    if (!drawUntilQuiet(scene.view.get(), restMs, 20000) || !(reply = findNamed(list, QStringLiteral("agents.turn.4")))) {
      state.SkipWithError("the transcript did not rest at its end");
      return;
    }
    list->setProperty("contentY", reply->y());
    drawUntilQuiet(scene.view.get(), restMs, 20000);
    const auto rest = corvane::bench::measureWheelRest(scene.view.get(), list, 60000);
    settle = std::max(settle, rest.settleMs);
    frames = std::max(frames, rest.framesAfter);
  }
  const double before = corvane::bench::residentMegabytes();
  for (int turn = 0; turn < 30; ++turn) {
    for (int step = 0; step < 10; ++step) corvane::bench::wheelStep(scene.view.get(), list, turn < 15);
    drawUntilQuiet(scene.view.get(), restMs, 60000);
  }
  state.counters["frames"] = frames;
  state.counters["settle_ms"] = settle;
  state.counters["rss_growth_mb"] = corvane::bench::residentMegabytes() - before;
}
BENCHMARK(BM_AgentIdleWithWaitingCards)->Unit(benchmark::kMillisecond)->Iterations(2);

// A keystroke in the composer over 2,000 turns: the key event and the frame it causes.
void BM_AgentComposerKeystroke(benchmark::State &state) {
  AgentScene scene;
  scene.fill();
  if (!scene.open()) {
    state.SkipWithError("the conversation screen did not load");
    return;
  }
  scene.frame();
  QQuickItem *field = scene.find(QStringLiteral("agents.composer.field"));
  field->forceActiveFocus();
  scene.frame();
  std::vector<double> frames;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    QTest::keyClick(scene.view.get(), Qt::Key_A);
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
  }
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["max_ms"] = percentile(frames, 1.0);
  state.counters["typed"] = double(field->property("text").toString().size());
}
BENCHMARK(BM_AgentComposerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(100);

// A 1 MB paste into the focused composer field (see PasteBench.h).
void BM_AgentComposerPaste1MB(benchmark::State &state) {
  AgentScene scene;
  if (!scene.open()) {
    state.SkipWithError("the conversation screen did not load");
    return;
  }
  scene.view->requestActivate();
  scene.frame();
  QQuickItem *field = scene.find(QStringLiteral("agents.composer.field"));
  if (!field) {
    state.SkipWithError("no composer field");
    return;
  }
  field->forceActiveFocus();
  corvane::bench::measurePaste1MB(state, scene.view.get(), field, [&] { scene.frame(); });
}
BENCHMARK(BM_AgentComposerPaste1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
