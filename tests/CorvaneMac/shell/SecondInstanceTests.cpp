// The built binary as a user starts it twice: the second `corvane` asks the first for a window
// and ends, and the first runs on.
#include "Auth/CallbackHandOff.h"
#include "ScriptedHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(ShellSecondInstance, IsAnsweredAndEndsWhileTheFirstRunsOn) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString runtime = home.path() + QStringLiteral("/runtime");
  ASSERT_TRUE(QDir().mkpath(runtime));
  ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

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
  // The first instance answers from its own event loop, in its own process.
  ASSERT_TRUE(second.waitForFinished(5000));
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();
  if (!first.waitForFinished(5000)) {
    first.kill();
    first.waitForFinished(5000);
  }
}
