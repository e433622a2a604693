// The application's start and idle costs: the composition root in this process over an empty
// storage folder (offscreen, software renderer), from construction to the first frame, then the
// processor time and resident memory while it sits idle with no relay token; and the frames the
// whole window draws over hostile texts as every screen, sheet and menu opens.
#include "shell/HostileWindow.h"

#include "../support/ChatTurns.h"
#include "../support/ProcessMeters.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

using namespace corvane;
using bench::processSeconds;
using bench::residentMegabytes;

/// Opens the first window and runs the loop until it has swapped its first frame.
QQuickWindow *openToFirstFrame(CorvaneMacApp &app) {
  bool swapped = false;
  QObject context;
  QObject::connect(&app, &CorvaneMacApp::windowOpened, &context, [&](QQuickWindow *window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] { swapped = true; });
  });
  QQuickWindow *window = app.openWindow();
  if (!window) return nullptr;
  test::waitUntil([&] { return swapped; }, std::chrono::seconds(30));
  return swapped ? window : nullptr;
}

/// The section screens that exist under the window (only the current one should).
int screensLoaded(QQuickWindow *window) {
  static const QStringList screens = {QStringLiteral("MacChatView"),     QStringLiteral("MacBotFailoverView"),
                                      QStringLiteral("MacKeysView"),     QStringLiteral("MacReceiptsView"),
                                      QStringLiteral("MacDiscoverView"), QStringLiteral("MacSettingsView"),
                                      QStringLiteral("SidebarView")};
  int count = 0;
  std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
    const QString type = QString::fromLatin1(item->metaObject()->className());
    for (const QString &screen : screens) {
      if (type.startsWith(screen + u'_')) ++count;
    }
    for (QQuickItem *child : item->childItems()) visit(child);
  };
  visit(window->contentItem());
  return count;
}

/// Runs the event loop for `seconds` with nothing to do (one timer of this benchmark's own).
void idle(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_TimeToFirstFrame(benchmark::State &state) {
  int screens = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    QElapsedTimer timer;
    timer.start();
    auto &app = harness.make();
    QQuickWindow *window = openToFirstFrame(app);
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!window) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(elapsed);
    screens = screensLoaded(window);
  }
  state.counters["screens_loaded"] = screens;
}
BENCHMARK(BM_TimeToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleCpu(benchmark::State &state) {
  double percent = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    if (!openToFirstFrame(app)) {
      state.SkipWithError("no first frame");
      break;
    }
    // The start-up's own work settles first.
    test::waitUntil([&] { return app.model().mcpEndpoint().has_value(); });
    idle(1);
    const double before = processSeconds();
    idle(10);
    percent = (processSeconds() - before) / 10 * 100;
  }
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleRss(benchmark::State &state) {
  double megabytes = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    if (!openToFirstFrame(app)) {
      state.SkipWithError("no first frame");
      break;
    }
    idle(30);
    megabytes = residentMegabytes();
  }
  state.counters["rss_mb"] = megabytes;
}
BENCHMARK(BM_IdleRss)->Unit(benchmark::kSecond)->Iterations(1);

// The whole window over a workspace with a loaded conversation, active and with the composer
// focused, once start-up has settled: the frames it draws and the processor time it takes in the
// next 5 s with nothing happening. Idle means no frames.
void BM_IdleWindow(benchmark::State &state) {
  double frames = 0;
  double percent = 0;
  for (auto _ : state) {
    test::ShellHarness harness;
    auto &app = harness.make();
    QQuickWindow *window = openToFirstFrame(app);
    if (!window) {
      state.SkipWithError("no first frame");
      break;
    }
    test::waitUntil([&] { return app.model().mcpEndpoint().has_value(); });
    app.workspace().turnList()->setTurns(bench::transcript(20));
    window->requestActivate();
    idle(2);
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    const double before = processSeconds();
    idle(5);
    percent = (processSeconds() - before) / 5 * 100;
    frames = double(swapped.count());
  }
  state.counters["frames"] = frames;
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kSecond)->Iterations(1);

/// Times the window's frames, each from the update request that starts it to its swap, and
/// keeps the longest under the name of what was being done at the time.
class FrameClock : public QObject {
public:
  explicit FrameClock(QQuickWindow *window) : window_(window) {
    window->installEventFilter(this);
    connect(window, &QQuickWindow::frameSwapped, this, &FrameClock::swapped);
  }
  /// Frames from now on count under `what`.
  void begin(std::string what) { what_ = std::move(what); }
  const std::map<std::string, double> &longest() const { return longest_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !frame_.isValid()) frame_.start();
    return false;
  }

private:
  void swapped() {
    if (!frame_.isValid()) return;
    double &longest = longest_[what_];
    longest = std::max(longest, static_cast<double>(frame_.nsecsElapsed()) / 1e6);
    frame_.invalidate();
  }

  QQuickWindow *window_;
  std::string what_ = "filled";
  QElapsedTimer frame_;
  std::map<std::string, double> longest_;
};

QQuickItem *findNamed(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findNamed(child, name)) return found;
  }
  return nullptr;
}

/// Lets the window draw what changed, then once more.
void settle(QQuickWindow *window) {
  QTest::qWait(100);
  window->update();
  QTest::qWait(50);
}

/// Rests the pointer on the item named `name` long enough for its tool tip to open, then moves away.
void hover(QQuickWindow *window, const QString &name) {
  QQuickItem *item = findNamed(window->contentItem(), name);
  if (!item) return;
  const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseMove(window, centre - QPoint(1, 0));
  QTest::mouseMove(window, centre);
  QTest::qWait(1500);
  QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
  settle(window);
}

// The hostile-text test's window (chat titles, prompts, replies, receipts, bot names, key labels
// and the signed-in address holding markup, right-to-left text and a megabyte) while every
// section, the security page, the new-conversation and sign-in sheets and the bot failover page
// open in turn and the megabyte tool tips are hovered: the longest frame of each, in ms
// ("frame_ms_<what>"), and the longest of all but the chat screen's ("longest_frame_ms"). A view
// that lays a megabyte out whole shows here as frames of seconds.
void BM_HostileTextFrames(benchmark::State &state) {
  std::map<std::string, double> longest;
  for (auto _ : state) {
    test::ShellHarness harness;
    harness.withGate = true;
    harness.grantConsent();
    test::signInUnderHostileAddress(harness);
    auto &app = harness.make();
    QQuickWindow *window = openToFirstFrame(app);
    if (!window || !app.gate()) {
      state.SkipWithError("no first frame");
      break;
    }
    test::runTask(app.bootstrapped());
    test::runTask(app.gate()->launched());
    test::waitUntil([&] { return app.commands().bootstrapsRunning() == 0; });
    const test::HostileContent content = test::fillWithHostileTexts(app);
    FrameClock clock(window);
    settle(window);
    const auto visit = [&](const std::string &what, const std::function<void()> &action) {
      clock.begin(what);
      action();
      settle(window);
    };
    for (const MacSection section : {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover,
                                     MacSection::settings, MacSection::agents}) {
      std::string name = MacNavigation::title(section).toLower().toStdString();
      std::replace(name.begin(), name.end(), ' ', '_');
      visit(name, [&] { app.nav().open(section); });
      if (section == MacSection::keys) {
        clock.begin("keys_tool_tip");
        hover(window, QString::fromStdString("keys.toggle." + content.hugeAccount));
      } else if (section == MacSection::settings) {
        clock.begin("settings_tool_tip");
        hover(window, QStringLiteral("settings.account.email"));
        visit("security", [&] { app.nav().setSettingsPage(MacSettingsPage::security); });
      } else if (section == MacSection::agents) {
        visit("new_conversation", [&] { app.model().setShowNewConversation(true); });
        app.model().setShowNewConversation(false);
        settle(window);
      }
    }
    test::runTask(app.gate()->signOut());
    settle(window);
    if (QQuickItem *chip = findNamed(window->contentItem(), QStringLiteral("rail.account"))) {
      visit("sign_in", [&] {
        QTest::mouseClick(window, Qt::LeftButton, {},
                          chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2)).toPoint());
      });
      app.gate()->dismissSignInSheet();
      settle(window);
    }
    visit("chat", [&] { app.nav().open(MacSection::chat); });
    visit("bot_failover", [&] { app.nav().setChatPage(MacChatPage::botFailover); });
    visit("chat", [&] { app.nav().setChatPage(MacChatPage::chat); });
    for (const auto &[what, ms] : clock.longest()) longest[what] = std::max(longest[what], ms);
  }
  double outsideChat = 0;
  for (const auto &[what, ms] : longest) {
    state.counters["frame_ms_" + what] = ms;
    if (what != "chat") outsideChat = std::max(outsideChat, ms);
  }
  state.counters["longest_frame_ms"] = outsideChat;
}
BENCHMARK(BM_HostileTextFrames)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
