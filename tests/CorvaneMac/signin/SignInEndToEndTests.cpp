// Google sign-in end to end, in the whole main window in this process (offscreen): real SQLite
// files, the private test keyring, the hand-off socket in a private runtime folder, a fake account
// service on 127.0.0.1 and a browser that records the address it is given. The rail's account chip
// opens the sheet; the browser's callback reaches this process as a second `corvane` sends it; the
// session lands in the keyring, the sheet closes, the chip shows the address, and a new gate over
// the same keyring starts signed in.
#include "../../CorvaneNet/accountgate/GateFixture.h"
#include "../design/GuiFixture.h"
#include "../shell/ShellHarness.h"
#include "../workspace/EndToEndWorkspace.h"

#include "Auth/CallbackHandOff.h"
#include "Net/URLSessionTransport.h"
#include "Platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

class SignInEndToEnd : public corvane::testing::GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    if (!e.keyring) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh";
    ASSERT_TRUE(home.isValid());
    runtime = home.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    build();
  }

  void TearDown() override {
    // The session item is this test's own; the rest of the shared keyring is left as it was.
    if (e.keyring) runTask(sessions().remove());
    GuiFixture::TearDown();
  }

  /// The session item under a service name of this run, so no other suite's item is read.
  AccountSessionStore sessions() const { return AccountSessionStore(e.keyring, service); }

  std::unique_ptr<AccountGate> makeGate() const {
    return std::make_unique<AccountGate>(
        sessions(),
        GatewayAuthClient(std::make_shared<URLSessionTransport>(), account.server.url(QStringLiteral("/api")),
                          SystemClock::shared()),
        std::make_shared<QSettingsStore>(shell.settingsFile()), SystemClock::shared());
  }

  /// The composition root over the files, the keyring and the account service, listening on the
  /// hand-off socket, with its window open.
  void build() {
    CorvaneMacApp::Environment environment = shell.environment();
    environment.secretItems = e.keyring;
    environment.makeWorkspace = [this](std::shared_ptr<SecretItemStore> items, std::shared_ptr<SettingsStore> settings) {
      return e.build(std::move(items), std::move(settings));
    };
    environment.makeGate = [this] { return makeGate(); };
    shell.app = std::make_unique<CorvaneMacApp>(std::move(environment));
    QObject::connect(&shell.app->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings_.append(error.toString());
    });
    ASSERT_TRUE(shell.app->listenForHandOff(runtime + u'/' + QString::fromUtf16(CallbackHandOff::socketName)));
    window_ = shell.app->openWindow();
    ASSERT_NE(window_, nullptr) << shell.app->loadError().toStdString();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(waitUntil([&] { return shell.app->workspace().isReady(); }, 30s));
  }

  QQuickItem *shown(const QString &name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = find(name);
      return item && item->isVisible();
    });
    return item;
  }

  /// Runs the built binary as the browser starts it for `url`, with this test's runtime folder;
  /// its exit status, or -1 on a crash or hang. This process's loop runs meanwhile: it answers.
  int handOff(const QString &url, QByteArray &errors) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_EXECUTABLE), {url});
    if (!process.waitForStarted(5000)) return -1;
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished();
      return -1;
    }
    errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  EndToEndWorkspace e;
  ShellHarness shell;
  FakeAccountService account;
  std::string service = "ai.corvane.account.e2e." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  QTemporaryDir home;
  QString runtime;
};

} // namespace

TEST_F(SignInEndToEnd, GoogleThroughTheBrowserAndTheHandOffSocket) {
  AccountGate *gate = shell.app->gate();
  ASSERT_NE(gate, nullptr);
  ASSERT_TRUE(waitUntil([&] { return gate->state().kind == GateState::Kind::guest; }, 10s));
  QQuickItem *chip = shown(QStringLiteral("rail.account"));
  ASSERT_TRUE(chip);
  click(chip);
  EXPECT_TRUE(gate->signInSheetPresented());
  QQuickItem *google = shown(QStringLiteral("login.google"));
  ASSERT_TRUE(google);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return google->isEnabled();
  }));

  // "Continue with Google" hands the authorize address of the service's auth server to the browser.
  click(google);
  ASSERT_TRUE(waitUntil([&] { return !shell.browser->opened.empty(); }, 10s));
  ASSERT_EQ(shell.browser->opened.size(), 1u);
  const QUrl authorize = shell.browser->opened.front();
  EXPECT_EQ(authorize.host(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(authorize.port(), account.server.url(QStringLiteral("/")).port());
  EXPECT_EQ(QUrlQuery(authorize).queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
  const QUrl redirect(
      QUrlQuery(authorize).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
  EXPECT_EQ(redirect.scheme(), QStringLiteral("corvane"));
  const QString state = QUrlQuery(redirect).queryItemValue(QStringLiteral("cv_state"));
  ASSERT_FALSE(state.isEmpty());
  EXPECT_TRUE(gate->busy());

  // The browser sends the user back: a second `corvane` hands the address to this process.
  QByteArray errors;
  EXPECT_EQ(handOff(QStringLiteral("corvane://auth-callback?cv_state=") + state + QStringLiteral("&code=abcd-1234"),
                    errors),
            0)
      << errors.toStdString();
  ASSERT_TRUE(waitUntil([&] { return gate->state().kind == GateState::Kind::signedIn; }, 15s));
  ASSERT_EQ(account.count("/api/auth/oauth"), 1);
  for (const auto &request : account.server.requests()) {
    if (request.target == "/api/auth/oauth") {
      EXPECT_TRUE(request.body.contains("abcd-1234"));
    }
  }

  // The session is in the keyring, the sheet is gone and the chip shows the address.
  std::optional<StoredSession> stored;
  ASSERT_TRUE(waitUntil([&] {
    stored = runTask(sessions().read());
    return stored.has_value();
  }, 10s));
  EXPECT_EQ(stored->email(), std::optional<std::string>("a@b.co"));
  EXPECT_FALSE(gate->signInSheetPresented());
  EXPECT_TRUE(waitUntil([&] {
    settle();
    QQuickItem *sheet = find(QStringLiteral("login.screen"));
    return !sheet || !sheet->isVisible();
  }));
  QQuickItem *title = shown(QStringLiteral("rail.account.title"));
  ASSERT_TRUE(title);
  EXPECT_TRUE(waitUntil([&] {
    settle();
    return title->property("text").toString() == QStringLiteral("a@b.co");
  })) << title->property("text").toString().toStdString();

  // A new gate over the same keyring starts signed in, as the next launch would.
  auto next = makeGate();
  runTask(next->launched());
  EXPECT_EQ(next->state().kind, GateState::Kind::signedIn);
  ASSERT_TRUE(next->state().account.has_value());
  EXPECT_EQ(next->state().account->email, std::optional<std::string>("a@b.co"));
}
