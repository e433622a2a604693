// A start that comes while the running instance quits. The quitting instance stops listening
// before anything else, so a start is never handed to it: the start finds no one to answer and
// waits for the lock, which it takes once the first process has ended. The first instance is this
// test's application with the real hand-off socket and lock; each later start is the real start
// decision, run on a thread of its own as a second process would.
#include "ShellHarness.h"

#include "Shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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
