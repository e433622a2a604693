// The built binary as a user starts it twice: the second `corvane` asks the first for a window
// and ends, and the first runs on.
#include "Auth/CallbackHandOff.h"
#include "ScriptedHttpServer.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

/// The environment of a user whose home, data, settings and runtime folder are under `home`.
QProcessEnvironment userEnvironment(const QTemporaryDir &home) {
  const QString runtime = home.path() + QStringLiteral("/runtime");
  EXPECT_TRUE(QDir().mkpath(runtime));
  EXPECT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  return separateUserEnvironment(home.path(), runtime);
}

void end(QProcess &process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

} // namespace

TEST(ShellSecondInstance, TwoStartsAtOnceLeaveOneInstance) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QProcessEnvironment environment = userEnvironment(home);
  for (int round = 0; round < 20; ++round) {
    // 0 to 475 ms apart: the first may not have built anything yet, or be halfway through.
    const int gap = (round * 25) % 500;
    QProcess first;
    QProcess second;
    first.setProcessEnvironment(environment);
    second.setProcessEnvironment(environment);
    first.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(5000));
    if (gap > 0) QThread::msleep(gap);
    second.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    // One of them ends, having handed its start to the other, which runs on.
    ASSERT_TRUE(corvane::test::waitUntil(
        [&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; }, 60s))
        << "round " << round;
    QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess &running = &ended == &first ? second : first;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit) << "round " << round;
    EXPECT_EQ(ended.exitCode(), 0) << "round " << round << ": " << ended.readAllStandardError().toStdString();
    EXPECT_FALSE(running.waitForFinished(300)) << "round " << round;
    end(running);
    end(ended);
  }
}

TEST(ShellSecondInstance, IsAnsweredAndEndsWhileTheFirstRunsOn) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QProcessEnvironment environment = userEnvironment(home);
  const QString runtime = home.path() + QStringLiteral("/runtime");

  QProcess first;
  first.setProcessEnvironment(environment);
  first.start(QStringLiteral(CORVANE_EXECUTABLE), {});
  ASSERT_TRUE(first.waitForStarted(5000));
  const QString socket = runtime + u'/' + QString::fromUtf16(corvane::CallbackHandOff::socketName);
  // The window is up once its root has started the workspace, which opens the ledger.
  const QString ledger = home.path() + QStringLiteral("/data/Corvane/mac-ledger-v2.sqlite");
  ASSERT_TRUE(corvane::test::waitUntil([&] { return QFile::exists(socket) && QFile::exists(ledger); }, 30s))
      << first.readAllStandardError().toStdString();

  QProcess second;
  second.setProcessEnvironment(environment);
  second.start(QStringLiteral(CORVANE_EXECUTABLE), {});
  ASSERT_TRUE(second.waitForStarted(5000));
  QElapsedTimer clock;
  clock.start();
  // The first instance answers from its own event loop, in its own process. The bound is far
  // below the 30 s a second instance keeps asking for, and leaves room for a sanitizer build's
  // start on a loaded two-core machine.
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  end(first);
}
