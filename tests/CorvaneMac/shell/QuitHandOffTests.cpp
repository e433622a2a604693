// A start that comes while the running instance quits. The quitting instance stops listening
// before anything else, so a start is never handed to it: the start finds no one to answer and
// waits for the lock, which it takes once the first process has ended. The first instance is this
// test's application with the real hand-off socket and lock; each later start is the real start
// decision, run on a thread of its own as a second process would.
#include "ShellHarness.h"
#include "UserEnvironment.h"

#include "Shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

using Outcome = SingleInstanceLock::Outcome;

/// A second start with `patience`, on its own thread; the caller's loop runs meanwhile.
Outcome startAgain(const QString &socket, std::chrono::milliseconds patience,
                   std::optional<SingleInstanceLock> &lock) {
  std::optional<Outcome> outcome;
  std::thread start([&] { outcome = SingleInstanceLock::claimOrHandOff(socket, lock, patience); });
  waitUntil([&] { return outcome.has_value(); }, patience + 10s);
  start.join();
  return *outcome;
}

} // namespace

TEST(ShellQuitHandOff, AStartWhileTheFirstQuitsIsNeverHandedToItAndRunsOnceItHasEnded) {
  ShellHarness harness;
  auto &app = harness.make();
  QQuickWindow *window = app.openWindow();
  ASSERT_NE(window, nullptr) << app.loadError().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QString socket = harness.dir.filePath(QStringLiteral("hand-off"));
  std::optional<SingleInstanceLock> firstLock = SingleInstanceLock::tryClaim(socket);
  ASSERT_TRUE(firstLock.has_value());
  ASSERT_TRUE(app.listenForHandOff(socket));
  int reopened = 0;
  QObject::connect(&app, &CorvaneMacApp::windowOpened, [&] { ++reopened; });

  // Running: a start is answered, and the window comes back.
  window->hide();
  std::optional<SingleInstanceLock> secondLock;
  EXPECT_EQ(startAgain(socket, 10s, secondLock), Outcome::handedOff);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(secondLock.has_value());

  // A start that connected before the quit and asks after it began is dropped unanswered.
  QLocalSocket early;
  early.connectToServer(socket);
  ASSERT_TRUE(waitUntil([&] { return early.state() == QLocalSocket::ConnectedState; }));
  auto quitting = app.quit();
  early.write("reopen\n");
  EXPECT_TRUE(waitUntil([&] { return early.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_FALSE(early.readAll().contains("OK"));

  // Starts right after the quit began and after its loop has ended, while this process still
  // holds the lock: no one answers, so none is handed off; each gives up only when its patience
  // runs out.
  EXPECT_EQ(startAgain(socket, 300ms, secondLock), Outcome::noAnswer) << "once the quit began";
  ASSERT_TRUE(waitUntil([&] { return harness.exits == 1; }));
  EXPECT_EQ(startAgain(socket, 300ms, secondLock), Outcome::noAnswer) << "after the loop ended";
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(reopened, 0) << "the quitting instance made no window";

  // The first process has ended: the next start runs the application itself.
  firstLock.reset();
  EXPECT_EQ(startAgain(socket, 10s, secondLock), Outcome::owner);
  EXPECT_TRUE(secondLock.has_value());
  runTask(std::move(quitting));
}

// A holder that takes the connection but never answers (one quitting, or hung) does not end a
// start: the start keeps deciding and runs once the holder has ended and left its lock.
TEST(ShellQuitHandOff, AStartThatIsNotAnsweredRunsOnceTheHolderEnds) {
  QTemporaryDir dir;
  const QString socket = dir.filePath(QStringLiteral("hand-off"));
  std::optional<SingleInstanceLock> holderLock = SingleInstanceLock::tryClaim(socket);
  ASSERT_TRUE(holderLock.has_value());
  QLocalServer holder;
  ASSERT_TRUE(holder.listen(socket));
  int taken = 0;
  QObject::connect(&holder, &QLocalServer::newConnection, [&] {
    // The holder ends: the connection closes unanswered and the lock is left.
    while (QLocalSocket *connection = holder.nextPendingConnection()) {
      ++taken;
      connection->abort();
      connection->deleteLater();
    }
    holder.close();
    holderLock.reset();
  });
  std::optional<SingleInstanceLock> lock;
  EXPECT_EQ(startAgain(socket, 10s, lock), Outcome::owner);
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(lock.has_value());
}

namespace {

/// The environment of a `corvane` started by a user whose home and folders are under `home`, with
/// `runtime` as the runtime folder, printing its start-up marks.
QProcessEnvironment quitStartEnvironment(const QTemporaryDir &home, const QString &runtime) {
  QProcessEnvironment environment = separateUserEnvironment(home.path(), runtime);
  environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.startup.debug=true"));
  return environment;
}

/// What one start came to.
struct StartRecord {
  int gap = 0; // ms from the quit to the start; below 0, the start came first
  enum class Kind { ownWindow, handedOff, noWindow } kind = Kind::noWindow;
  int status = -1; // the exit status of a start that ended; -1 while it runs or after a crash
  std::string error;

  std::string describe() const {
    const char *names[] = {"its own window", "the running instance's window", "no window"};
    return "start " + std::to_string(gap) + " ms after the quit: " + names[static_cast<int>(kind)] + ", status " +
           std::to_string(status) + (error.empty() ? "" : ", said: " + error);
  }
};

} // namespace

// The running instance is quit while another `corvane` starts, from shortly before the quit to
// 3 s after it. The instance is this test's application with the real socket and lock, quit
// through its Quit command and ending as its process would (its loop ends, its objects go, its
// lock is let go); every start is the built program, as a user starts it. Each start shows a window
// (its own, or the running instance's, which answered while it was not quitting) or says why
// it ended with a non-zero status; here, with nothing else in the way, each shows one.
// CORVANE_START_CYCLES sets the number of cycles (several hundred for a long run by hand).
TEST(ShellQuitHandOff, EveryStartAroundAQuitShowsAWindow) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString runtime = home.path() + QStringLiteral("/runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString socket = runtime + u'/' + QString::fromUtf16(CallbackHandOff::socketName);
  const QProcessEnvironment environment = quitStartEnvironment(home, runtime);
  const int cycles = qEnvironmentVariableIsSet("CORVANE_START_CYCLES")
                         ? qEnvironmentVariableIntValue("CORVANE_START_CYCLES")
                         : 7;
  const int gaps[] = {-2500, -600, 0, 40, 300, 1200, 3000};
  std::vector<StartRecord> records;

  for (int cycle = 0; cycle < cycles; ++cycle) {
    StartRecord record;
    // A long run moves each gap by up to 90 ms, so the starts meet the quit at other moments too.
    record.gap = gaps[cycle % std::size(gaps)] + (cycle / static_cast<int>(std::size(gaps))) * 30 % 90;
    SCOPED_TRACE("cycle " + std::to_string(cycle) + ", gap " + std::to_string(record.gap) + " ms");

    // The running instance, with its window minimised: a start it answers brings it back.
    auto harness = std::make_unique<ShellHarness>();
    auto &app = harness->make();
    QQuickWindow *window = app.openWindow();
    ASSERT_NE(window, nullptr) << app.loadError().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    std::optional<SingleInstanceLock> lock;
    // The last cycle's start has ended: its lock is free, its socket is left behind.
    ASSERT_TRUE(waitUntil([&] { return (lock = SingleInstanceLock::tryClaim(socket)).has_value(); }, 30s));
    ASSERT_TRUE(app.listenForHandOff(socket));
    window->showMinimized();
    bool answeredWhileRunning = false;
    bool answeredWhileQuitting = false;
    QObject::connect(window, &QWindow::windowStateChanged, window, [&](Qt::WindowState state) {
      if (state == Qt::WindowMinimized) return;
      (app.quitting() ? answeredWhileQuitting : answeredWhileRunning) = true;
    });
    // Its loop ends once it has stopped what runs; then its objects go and its lock is let go.
    QObject::connect(&app, &CorvaneMacApp::finished, &app, [&] {
      QTimer::singleShot(0, [&] {
        harness.reset();
        lock.reset();
      });
    });

    QProcess start;
    start.setProcessEnvironment(environment);
    start.setProgram(QStringLiteral(CORVANE_EXECUTABLE));
    QByteArray said;
    QObject::connect(&start, &QProcess::readyReadStandardError, [&] { said += start.readAllStandardError(); });
    QTimer::singleShot(std::max(0, -record.gap), &app, [&app] { app.commands().quit(); });
    bool launched = false;
    QTimer::singleShot(std::max(0, record.gap), &start, [&] {
      start.start();
      launched = true;
    });
    ASSERT_TRUE(waitUntil([&] { return !harness && launched; }, 60s));
    const auto ended = [&] { return start.state() == QProcess::NotRunning; };
    const auto ownWindow = [&] { return said.contains("window mapped"); };
    ASSERT_TRUE(waitUntil([&] { return ended() || ownWindow(); }, 120s)) << said.toStdString();
    said += start.readAllStandardError();

    EXPECT_FALSE(answeredWhileQuitting) << "a quitting instance answered a start";
    if (!ended()) {
      record.kind = StartRecord::Kind::ownWindow;
      start.terminate();
      EXPECT_TRUE(start.waitForFinished(30000));
    } else {
      record.status = start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
      if (record.status == 0 && answeredWhileRunning) {
        record.kind = StartRecord::Kind::handedOff;
      } else {
        for (const QByteArray &line : said.split('\n')) {
          if (line.startsWith("corvane: ")) record.error += line.toStdString();
        }
      }
    }
    records.push_back(record);
    EXPECT_NE(record.kind, StartRecord::Kind::noWindow) << record.describe() << "\n" << said.toStdString();
    if (record.kind == StartRecord::Kind::noWindow) {
      // Even a start that shows no window says why and ends with a non-zero status.
      EXPECT_NE(record.status, 0) << record.describe();
      EXPECT_FALSE(record.error.empty()) << record.describe();
    }
  }

  int own = 0;
  int handed = 0;
  for (const StartRecord &record : records) {
    own += record.kind == StartRecord::Kind::ownWindow;
    handed += record.kind == StartRecord::Kind::handedOff;
  }
  std::printf("%d starts around a quit: %d showed their own window, %d the running instance's, %d none\n",
              static_cast<int>(records.size()), own, handed, static_cast<int>(records.size()) - own - handed);
}
