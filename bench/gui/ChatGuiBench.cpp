// Costs of the router chat screen over a real workspace with a scripted engine, rendered offscreen
// on the software backend: a long reply streaming into a long transcript frame by frame, opening a
// transcript of 2,000 turns and scrolling to its top, the window at rest after a long prompt and
// after a wheel step, and a chat holding a megabyte paragraph.
// Run: QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
//
// A frame is measured as the window draws it on screen: its update request polishes, lays out,
// synchronises and renders into the window's backing store, then swaps. Nothing is read back.
// The platform's idle time before an update request is set to 0, so a frame's time is the work
// that makes it, not the pause the platform leaves between frames.
#include "../support/ChatTurns.h"
#include "../support/PasteBench.h"
#include "../support/ProcessMeters.h"
#include "../support/QuickItems.h"
#include "../support/WindowRest.h"
#include "../../tests/CorvaneMac/workspace/WorkspaceFixture.h"

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Shell/MacNavigation.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using namespace corvane::test;

using corvane::bench::drawUntilQuiet;
using corvane::bench::findNamed;
using corvane::bench::idle;
using corvane::bench::measureWheelRest;
using corvane::bench::restMs;
using corvane::bench::wheelStep;
using corvane::bench::replyText;
using corvane::bench::transcript;

void collectNamed(QQuickItem *root, const QString &prefix, std::vector<QQuickItem *> &into) {
  if (root->objectName().startsWith(prefix)) into.push_back(root);
  for (QQuickItem *child : root->childItems()) collectNamed(child, prefix, into);
}

double millis(qint64 nanoseconds) { return double(nanoseconds) / 1e6; }

/// The transcript's row at `index` in its list, or null when it is not made.
QQuickItem *listRow(QQuickItem *list, int index) {
  auto *content = list->property("contentItem").value<QQuickItem *>();
  for (QQuickItem *item : content->childItems()) {
    if (item->objectName().startsWith(QStringLiteral("chat.turn.")) && item->property("index").toInt() == index)
      return item;
  }
  return nullptr;
}

/// Whether the bottom of the list's last row is the bottom of its view.
bool showsEnd(QQuickItem *list) {
  QQuickItem *row = listRow(list, list->property("count").toInt() - 1);
  return row && std::abs(row->mapToItem(list, QPointF(0, row->height())).y() - list->height()) <= 1;
}

/// Times every frame the window draws: from the update request that starts it to its swap, or,
/// for a frame after `action`, from the action on (a jump that makes rows makes them in the
/// action itself).
class FrameTimes : public QObject {
public:
  explicit FrameTimes(QQuickWindow *window) : window_(window) {
    window->installEventFilter(this);
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
      if (frame_.isValid()) longest = std::max(longest, millis(frame_.nsecsElapsed()));
      frame_.invalidate();
      ++frames;
    });
  }
  void action() { frame_.start(); }

  double longest = 0;
  qsizetype frames = 0;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !frame_.isValid()) frame_.start();
    return false;
  }

private:
  QQuickWindow *window_;
  QElapsedTimer frame_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
  return values[at];
}

/// Counts what the transcript does in a frame. Its layouts show as changes of its content height,
/// its follow as moves of its content position. The follow's scroll may release or make a row at
/// the edge of the cache buffer, which re-estimates the content height once more without laying
/// out the rows again: such changes, once the follow has begun, are counted as refills.
class TranscriptWatch : public QObject {
  Q_OBJECT

public:
  /// `list` is the transcript's list, `transcript` the item that owns its follow.
  TranscriptWatch(QQuickItem *list, QQuickItem *transcript) : transcript_(transcript) {
    connect(list, SIGNAL(contentHeightChanged()), this, SLOT(resized()));
    connect(list, SIGNAL(contentYChanged()), this, SLOT(moved()));
    connect(transcript, SIGNAL(followPendingChanged()), this, SLOT(followChanged()));
  }

  void reset() {
    layouts = refills = moves = 0;
    following_ = false;
  }

  qsizetype layouts = 0;
  qsizetype refills = 0;
  qsizetype moves = 0;

private Q_SLOTS:
  void resized() { ++(following_ ? refills : layouts); }
  void moved() { ++moves; }
  void followChanged() { following_ = following_ || !transcript_->property("followPending").toBool(); }

private:
  QQuickItem *transcript_;
  bool following_ = false;
};

/// The chat screen in a window over a bootstrapped workspace.
struct ChatScene {
  QTemporaryDir dir;
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  WorkspaceHarness harness;
  MacRouterWorkspaceModel *workspace = nullptr;
  MacNavigation nav;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickView> view;

  ChatScene() {
    // Read once, at the first update request of the program.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    workspace = &harness.ready();
  }

  bool open() {
    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    MacDesign::prepareEngine(*engine, &store);
    view = std::make_unique<QQuickView>(engine.get(), nullptr);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{QStringLiteral("nav"), QVariant::fromValue(&nav)},
                                {QStringLiteral("workspace"), QVariant::fromValue(workspace)}});
    view->resize(1100, 760);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/App/Chat/MacChatView.qml")));
    if (view->status() != QQuickView::Ready) return false;
    view->show();
    return true;
  }

  /// Lets pending work run until the window has drawn and swapped its next frame. False when no
  /// frame came within a few seconds.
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

  /// Sends `prompt` and answers it with a short reply and a receipt; false when no send started.
  bool sendAnswered(const QString &prompt) {
    if (!workspace->submit(prompt)) return false;
    waitUntil([&] { return !harness.engine->streams.empty(); }, std::chrono::seconds(60));
    harness.engine->last().yield(ChatEvent::delta("A short answer to a long question."));
    harness.engine->last().yield(ChatEvent::done(harness.signedReceipt()));
    waitUntil([&] { return !workspace->hasSendTask(); });
    runTask(workspace->historyIdle());
    return true;
  }

  /// Leaves Chat and shows it again, as another section and back would, and lets the window
  /// come to rest on the newest turn; gives the transcript's list, or null when it does not.
  QQuickItem *reopenAtRest(qsizetype *settling = nullptr) {
    close();
    if (!open()) return nullptr;
    QQuickItem *list = find(QStringLiteral("chat.transcript"));
    if (!list || !waitUntil([&] { return !list->parentItem()->property("following").toBool(); }) ||
        !drawUntilQuiet(view.get(), restMs, 20000, settling))
      return nullptr;
    return list;
  }
};

/// Opens the chat screen and sends `prompt`, answered; false, with the benchmark skipped, when
/// either fails.
bool openAnswered(benchmark::State &state, ChatScene &scene, const QString &prompt) {
  if (!scene.open()) {
    state.SkipWithError("the chat screen did not load");
    return false;
  }
  scene.frame();
  if (!scene.sendAnswered(prompt)) {
    state.SkipWithError("the send did not start");
    return false;
  }
  return true;
}

// A 20 KB reply arrives at 2,000 deltas a second (about 33 per frame at 60 frames a second) below
// 200 answered turns. Each iteration is one frame: its deltas reach the reply's row, then the
// window lays out and draws. "layouts", "refills" and "follows" are the worst frame's counts;
// "touched" counts text changes of earlier replies, which must stay 0. At the end the transcript
// must show the end of the reply.
void BM_ChatStreamFrames(benchmark::State &state) {
  ChatScene scene;
  scene.workspace->turnList()->setTurns(transcript(100));
  if (!scene.open()) {
    state.SkipWithError("the chat screen did not load");
    return;
  }
  scene.frame();
  QQuickItem *list = scene.find(QStringLiteral("chat.transcript"));
  std::vector<QQuickItem *> earlier;
  collectNamed(list, QStringLiteral("chat.reply.text"), earlier);
  if (!scene.workspace->submit(QStringLiteral("Tell me everything about receipts."))) {
    state.SkipWithError("the send did not start");
    return;
  }
  waitUntil([&] { return !scene.harness.engine->streams.empty(); });
  scene.frame();

  // Counted from one swapped frame to the next. Earlier replies must see no text change at all.
  TranscriptWatch watch(list, list->parentItem());
  qsizetype worstLayouts = 0;
  qsizetype worstRefills = 0;
  qsizetype worstFollows = 0;
  const QMetaObject::Connection perFrame = QObject::connect(scene.view.get(), &QQuickWindow::frameSwapped, [&] {
    worstLayouts = std::max(worstLayouts, watch.layouts);
    worstRefills = std::max(worstRefills, watch.refills);
    worstFollows = std::max(worstFollows, watch.moves);
    watch.reset();
  });
  std::vector<std::unique_ptr<QSignalSpy>> earlierTexts;
  for (QQuickItem *item : earlier) earlierTexts.push_back(std::make_unique<QSignalSpy>(item, SIGNAL(textChanged())));

  const QString text = replyText(20000);
  constexpr qsizetype pieceSize = 10; // 2,000 deltas for 20 KB
  constexpr int deltasPerFrame = 33;
  qsizetype sent = 0;
  std::vector<double> frames;
  QElapsedTimer timer;
  for (auto _ : state) {
    if (sent >= text.size()) {
      state.PauseTiming();
      state.SkipWithError("the reply ran out before the iterations did");
      state.ResumeTiming();
      break;
    }
    timer.start();
    for (int i = 0; i < deltasPerFrame && sent < text.size(); ++i, sent += pieceSize) {
      scene.harness.engine->last().yield(ChatEvent::delta(text.mid(sent, pieceSize).toStdString()));
    }
    if (!scene.frame()) {
      state.SkipWithError("the window drew no frame");
      break;
    }
    frames.push_back(millis(timer.nsecsElapsed()));
  }
  QObject::disconnect(perFrame);
  if (!showsEnd(list)) state.SkipWithError("the transcript did not follow the reply to its end");
  qsizetype touched = 0;
  for (const auto &spy : earlierTexts) touched += spy->count();
  state.counters["p95_ms"] = percentile(frames, 0.95);
  state.counters["max_ms"] = percentile(frames, 1.0);
  state.counters["layouts_worst_frame"] = double(worstLayouts);
  state.counters["refills_worst_frame"] = double(worstRefills);
  state.counters["follows_worst_frame"] = double(worstFollows);
  state.counters["earlier_replies"] = double(earlier.size());
  state.counters["earlier_touched"] = double(touched);
  state.counters["chars"] = double(sent);
}
BENCHMARK(BM_ChatStreamFrames)->Unit(benchmark::kMillisecond)->Iterations(60);

// Opening the chat screen on a transcript of 2,000 turns (the first frame drawn), then scrolling
// to its top and drawing that frame.
void BM_TranscriptOpen2000(benchmark::State &state) {
  ChatScene scene;
  scene.workspace->turnList()->setTurns(transcript(1000));
  std::vector<double> opens;
  std::vector<double> tops;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    if (!scene.open() || !scene.frame()) {
      state.SkipWithError("the chat screen did not load or draw");
      return;
    }
    opens.push_back(millis(timer.nsecsElapsed()));
    QQuickItem *list = scene.find(QStringLiteral("chat.transcript"));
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
BENCHMARK(BM_TranscriptOpen2000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 1 MB paste into the focused composer (see PasteBench.h).
void BM_ComposerPaste1MB(benchmark::State &state) {
  ChatScene scene;
  if (!scene.open()) {
    state.SkipWithError("the chat screen did not load");
    return;
  }
  scene.view->requestActivate();
  scene.frame();
  QQuickItem *editor = scene.find(QStringLiteral("chat.composer"));
  if (!editor) {
    state.SkipWithError("no composer");
    return;
  }
  editor->forceActiveFocus();
  corvane::bench::measurePaste1MB(state, scene.view.get(), editor, [&] { scene.frame(); });
}
BENCHMARK(BM_ComposerPaste1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The window showing a chat whose prompt is a 100 KB paragraph, answered: each iteration leaves
// Chat and shows it again (the screen is made anew and follows the newest turn), waits for the
// follow to settle, then counts the frames drawn and the processor time used over 5 s in which
// nothing changes. "frames" should be 0, "cpu_percent" below 1; "settle_frames" are the frames
// from showing Chat to rest.
void BM_IdleAfterLongPrompt(benchmark::State &state) {
  ChatScene scene;
  QString prompt;
  while (prompt.size() < 100 * 1024) prompt += QStringLiteral("words of a long pasted paragraph ");
  if (!openAnswered(state, scene, prompt)) return;

  double frames = 0;
  double cpu = 0;
  double settleFrames = 0;
  for (auto _ : state) {
    qsizetype settling = 0;
    QQuickItem *list = scene.reopenAtRest(&settling);
    if (!list) {
      state.SkipWithError("the window did not come to rest");
      return;
    }
    if (!showsEnd(list)) state.SkipWithError("the transcript does not show its end");
    QSignalSpy swapped(scene.view.get(), &QQuickWindow::frameSwapped);
    const double before = corvane::bench::processSeconds();
    QElapsedTimer timer;
    timer.start();
    idle(5000);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    frames = std::max(frames, double(swapped.count()));
    cpu = std::max(cpu, 100 * (corvane::bench::processSeconds() - before) / seconds);
    settleFrames = std::max(settleFrames, double(settling));
  }
  state.counters["frames"] = frames;
  state.counters["cpu_percent"] = cpu;
  state.counters["settle_frames"] = settleFrames;
}
BENCHMARK(BM_IdleAfterLongPrompt)->Unit(benchmark::kMillisecond)->Iterations(2);

// The window showing a chat whose prompt was a pasted megabyte of log lines, answered: each
// iteration leaves Chat and shows it again, waits for it to rest, then sends one step of a mouse
// wheel up over the transcript. "settle_ms" runs from the step to the last frame it causes (the
// window then draws nothing for 700 ms), "frames" counts the frames of the 5 s after that, which
// should be 0; "step_px" is how far the step moved the list.
void BM_IdleAfterWheelStep(benchmark::State &state) {
  ChatScene scene;
  QString prompt;
  while (prompt.size() < (1 << 20)) prompt += QStringLiteral("A line of pasted log output, 0123456789.\n");
  prompt.truncate(1 << 20);
  if (!openAnswered(state, scene, prompt)) return;

  double frames = 0;
  double settle = 0;
  double step = 0;
  for (auto _ : state) {
    QQuickItem *list = scene.reopenAtRest();
    if (!list) {
      state.SkipWithError("the window did not come to rest");
      return;
    }
    const auto rest = measureWheelRest(scene.view.get(), list, 20000);
    settle = std::max(settle, rest.settleMs);
    step = std::max(step, rest.stepPx);
    frames = std::max(frames, rest.framesAfter);
  }
  state.counters["frames"] = frames;
  state.counters["settle_ms"] = settle;
  state.counters["step_px"] = step;
}
BENCHMARK(BM_IdleAfterWheelStep)->Unit(benchmark::kMillisecond)->Iterations(2);

// A chat whose prompt and reply are each a one-paragraph megabyte, with the reply's receipt:
// the screen is shown (it opens on the end), scrolled to the top, then to the end again.
// "first_frame_ms" runs from making the screen to its first frame; "max_frame_ms" is the longest
// frame after it, a jump's frame counted from the jump; "top_ms" and "end_ms" from each jump to
// its first frame.
void BM_OpenChatWithMegabyteTurn(benchmark::State &state) {
  ChatScene scene;
  QString prompt;
  while (prompt.size() < (1 << 20)) prompt += QStringLiteral("a prompt paragraph with no line end in it at all ");
  MacChatTurn user;
  user.id = QUuid::createUuid();
  user.isUser = true;
  user.text = prompt;
  QList<MacChatTurn> turns = transcript(1);
  turns[1].text = QString();
  while (turns[1].text.size() < (1 << 20)) turns[1].text += QStringLiteral("a reply paragraph **with** some `code` and words ");
  turns[0] = user;
  scene.workspace->turnList()->setTurns(turns);

  std::vector<double> opens;
  std::vector<double> tops;
  std::vector<double> ends;
  double longest = 0;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    if (!scene.open() || !scene.frame()) {
      state.SkipWithError("the chat screen did not load or draw");
      return;
    }
    opens.push_back(millis(timer.nsecsElapsed()));
    FrameTimes times(scene.view.get());
    QQuickItem *list = scene.find(QStringLiteral("chat.transcript"));
    if (!list || !drawUntilQuiet(scene.view.get(), 200, 20000) || !showsEnd(list)) {
      state.SkipWithError("the screen did not open on the end of the reply");
      return;
    }
    times.action();
    timer.start();
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    scene.frame();
    tops.push_back(millis(timer.nsecsElapsed()));
    drawUntilQuiet(scene.view.get(), 200, 20000);
    if (!listRow(list, 0)) state.SkipWithError("the top is not shown");
    times.action();
    timer.start();
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    scene.frame();
    ends.push_back(millis(timer.nsecsElapsed()));
    drawUntilQuiet(scene.view.get(), 200, 20000);
    if (!showsEnd(list)) state.SkipWithError("the end is not shown");
    longest = std::max(longest, times.longest);
    state.PauseTiming();
    scene.close();
    state.ResumeTiming();
  }
  state.counters["first_frame_ms"] = percentile(opens, 0.5);
  state.counters["first_frame_max_ms"] = percentile(opens, 1.0);
  state.counters["max_frame_ms"] = longest;
  state.counters["top_ms"] = percentile(tops, 1.0);
  state.counters["end_ms"] = percentile(ends, 1.0);
}
BENCHMARK(BM_OpenChatWithMegabyteTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

#include "ChatGuiBench.moc"
