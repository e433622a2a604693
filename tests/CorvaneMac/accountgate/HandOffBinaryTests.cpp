// The second `corvane` the browser starts for a "corvane:" address, run as the built binary.
#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"
#include "Platform/SignInUrlOpener.h"
#include "ScopedEnv.h"
#include "ScriptedHttpServer.h"
#include "CoroHarness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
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

/// The sign-in opener over a shared recording browser, as the window holds it.
class SharedOpener final : public UrlOpener {
public:
  SharedOpener(const QString &executable, const QString &dataHome, std::shared_ptr<RecordingBrowser> browser)
      : browser_(std::move(browser)), opener_(executable, dataHome, browser_.get()) {}
  QCoro::Task<bool> prepare() override { return opener_.prepare(); }
  bool open(const QUrl &url) override { return opener_.open(url); }

private:
  std::shared_ptr<RecordingBrowser> browser_;
  SignInUrlOpener opener_;
};

TEST(SignInUrlOpener, RegistersTheCallbackSchemeBeforeOpeningAndOpensNothingWhenItCannot) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toStdString());
  test::ScopedEnv homeEnv("HOME", home.path().toStdString());
  const QUrl page(QStringLiteral("https://example.supabase.co/auth/v1/authorize?provider=google"));

  // A sign-in whose callback could not come back opens nothing.
  auto browser = std::make_shared<RecordingBrowser>();
  auto relative = std::make_shared<SharedOpener>(QStringLiteral("relative/corvane"), home.path() + QStringLiteral("/data"),
                                                 browser);
  auto callbacks = std::make_shared<SignInCallbacks>();
  WebSignInSession refused(relative, callbacks);
  EXPECT_THROW(test::runTask(refused.open(ProviderSignInRequest{page, QStringLiteral("corvane"), {}, "state-1"})), ProviderSignInError);
  EXPECT_TRUE(browser->opened.empty());
  EXPECT_EQ(callbacks->pendingCount(), 0u);

  // Registering runs beside the event loop: a slow xdg-mime holds back the browser, not the thread.
  const QString bin = home.path() + QStringLiteral("/bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  {
    QFile fake(bin + QStringLiteral("/xdg-mime"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\nsleep 1\nexec \"$REAL_XDG_MIME\" \"$@\"\n");
    fake.close();
    ASSERT_TRUE(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const QString realXdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  ASSERT_FALSE(realXdgMime.isEmpty());
  test::ScopedEnv real("REAL_XDG_MIME", realXdgMime.toStdString());
  test::ScopedEnv path("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toStdString());
  auto opener = std::make_shared<SharedOpener>(QStringLiteral("/usr/bin/corvane"), home.path() + QStringLiteral("/data"),
                                               browser);
  WebSignInSession session(opener, callbacks);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  CancelSource cancel;
  auto waiting = session.open(ProviderSignInRequest{page, QStringLiteral("corvane"), {}, "state-2"}, cancel.token());
  EXPECT_TRUE(browser->opened.empty()) << "the browser opens once the scheme is registered";
  ASSERT_TRUE(test::waitUntil([&] { return !browser->opened.empty(); }, 15s));
  EXPECT_GE(ticks, 20) << "the event loop ran while xdg-mime did";
  EXPECT_EQ(browser->opened, std::vector<QUrl>{page});
  cancel.cancel();
  EXPECT_THROW(test::runTask(std::move(waiting)), ProviderSignInError);
  EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/data/applications/corvane-url-handler.desktop")));
  QFile mimeapps(home.path() + QStringLiteral("/config/mimeapps.list"));
  ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mimeapps.readAll().contains("x-scheme-handler/corvane=corvane-url-handler.desktop"));
}

} // namespace
} // namespace corvane
