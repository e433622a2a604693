// The second `corvane` the browser starts for a "corvane:" address, run as the built binary.
#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"
#include "Platform/SignInUrlOpener.h"
#include "ScopedEnv.h"
#include "ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

/// A private runtime folder, as the session's $XDG_RUNTIME_DIR would be.
class HandOffBinary : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    runtime_ = home_.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime_));
    ASSERT_TRUE(QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

  /// Runs the binary with `arguments` in a home of its own; its exit status, or -1 on a crash or hang.
  int run(const QStringList &arguments, QByteArray *standardError = nullptr, QByteArray *standardOutput = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path() + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_EXECUTABLE), arguments);
    if (!process.waitForStarted(5000)) return -1;
    // The listening instance is this process: its loop must run while the binary talks to it.
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    if (standardError) *standardError = process.readAllStandardError();
    if (standardOutput) *standardOutput = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QString socketPath() const { return runtime_ + u'/' + QString::fromUtf16(CallbackHandOff::socketName); }

  QTemporaryDir home_;
  QString runtime_;
};

TEST_F(HandOffBinary, DeliversTheAddressUnchangedToTheRunningInstance) {
  auto callbacks = std::make_shared<SignInCallbacks>();
  CallbackHandOffServer server(callbacks);
  ASSERT_TRUE(server.listen(socketPath()));
  std::vector<QString> received;
  QObject::connect(&server, &CallbackHandOffServer::received, [&](const QString &url) { received.push_back(url); });

  const QString url = QStringLiteral("corvane://auth-callback?cv_state=S-1&code=ab%20cd#access_token=x&type=y");
  QByteArray errors;
  EXPECT_EQ(run({url}, &errors), 0) << errors.toStdString();
  EXPECT_EQ(received, std::vector<QString>{url});
  EXPECT_TRUE(errors.isEmpty());

  // An address the instance does not take: refused, one line, failure status.
  EXPECT_EQ(run({QStringLiteral("corvane://elsewhere?x=1")}, &errors), 1);
  EXPECT_EQ(errors.count('\n'), 1);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(HandOffBinary, WithoutAnInstanceFailsWithOneLineAndNoWindow) {
  QByteArray errors;
  QByteArray output;
  EXPECT_EQ(run({QStringLiteral("corvane://auth-callback?cv_state=a&code=b")}, &errors, &output), 1);
  EXPECT_TRUE(errors.endsWith('\n'));
  EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
  EXPECT_TRUE(output.isEmpty());
}

class RecordingBrowser final : public UrlOpener {
public:
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

TEST(SignInUrlOpener, RegistersTheCallbackSchemeBeforeOpeningAndOpensNothingWhenItCannot) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toStdString());
  test::ScopedEnv homeEnv("HOME", home.path().toStdString());
  const QUrl page(QStringLiteral("https://example.supabase.co/auth/v1/authorize?provider=google"));

  RecordingBrowser browser;
  SignInUrlOpener relative(QStringLiteral("relative/corvane"), home.path() + QStringLiteral("/data"), &browser);
  EXPECT_FALSE(relative.open(page));
  EXPECT_TRUE(browser.opened.empty());

  SignInUrlOpener opener(QStringLiteral("/usr/bin/corvane"), home.path() + QStringLiteral("/data"), &browser);
  EXPECT_TRUE(opener.open(page));
  EXPECT_EQ(browser.opened, std::vector<QUrl>{page});
  EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/data/applications/corvane-url-handler.desktop")));
  QFile mimeapps(home.path() + QStringLiteral("/config/mimeapps.list"));
  ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mimeapps.readAll().contains("x-scheme-handler/corvane=corvane-url-handler.desktop"));
}

} // namespace
} // namespace corvane
