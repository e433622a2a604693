// Web sign-in in the browser: the session's waits, the hand-off of "corvane:" callbacks over a
// local socket to the running instance, the desktop entry of the scheme handler, and sign-in end
// to end against one fake service that is account API and auth server at once.

#include "GateFixture.h"
#include "../secrets/KeyringFixtures.h"

#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"
#include "Vault/LibsecretSecretItemStore.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using test::runTask;

// Records every URL it is asked to open, runs an optional hook, and reports success or failure
// from accept.
class RecordingOpener final : public UrlOpener {
public:
  bool open(const QUrl &url) override {
    opened.push_back(url);
    if (onOpen) onOpen(url);
    return accept;
  }
  std::vector<QUrl> opened;
  bool accept = true;
  std::function<void(const QUrl &)> onOpen;
};

// Only the state varies; the authorize URL, scheme and verifier are fixed.
ProviderSignInRequest requestWithState(std::string state) {
  return ProviderSignInRequest{QUrl(QStringLiteral("https://abcdefghijklmnop.supabase.co/auth/v1/authorize")),
                               QStringLiteral("corvane"), "verifier", std::move(state)};
}

// A callback carrying the given state and a fixed code.
QUrl callback(const QString &state) {
  return QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + state + QStringLiteral("&code=abcd1234"));
}

TEST(WebSignInSessionTest, OpensWaitsAndEnds) {
  auto opener = std::make_shared<RecordingOpener>();
  auto callbacks = std::make_shared<SignInCallbacks>();
  WebSignInSession session(opener, callbacks);

  CancelSource cancelled;
  // Cancelled before the call: open fails as cancelled and the opener is never used.
  cancelled.cancel();
  EXPECT_EQ(test::taskError<ProviderSignInError>(session.open(requestWithState("s0"), cancelled.token())),
            ProviderSignInError::cancelled());
  EXPECT_TRUE(opener->opened.empty());

  opener->accept = false;
  // An opener that refuses gives unavailable and leaves no pending wait behind.
  EXPECT_EQ(test::taskError<ProviderSignInError>(session.open(requestWithState("s0"))), ProviderSignInError::unavailable());
  EXPECT_EQ(callbacks->pendingCount(), 0u);
  opener->accept = true;

  // A second open replaces the first without cancelling it; each callback finds its own wait.
  auto first = session.open(requestWithState("s1"));
  auto second = session.open(requestWithState("s2"));
  EXPECT_EQ(session.current()->state, "s2");
  // Three opens reached the opener: the refused s0 and then s1 and s2; the cancelled attempt never
  // did.
  EXPECT_EQ(opener->opened.size(), 3u);
  // Although s2 is current, the s1 callback still finds s1's wait, because waits are matched by
  // state.
  EXPECT_TRUE(callbacks->deliver(callback(QStringLiteral("s1"))));
  EXPECT_EQ(runTask(std::move(first)), callback(QStringLiteral("s1")));
  // A callback of another attempt, or of none, is dropped: the newest wait goes on for its own.
  EXPECT_FALSE(callbacks->deliver(callback(QStringLiteral("other"))));
  // A callback with no state at all matches nothing.
  EXPECT_FALSE(callbacks->deliver(QUrl(QStringLiteral("corvane://auth-callback?code=c"))));
  EXPECT_EQ(callbacks->pendingCount(), 1u);
  EXPECT_TRUE(callbacks->deliver(callback(QStringLiteral("s2"))));
  EXPECT_EQ(runTask(std::move(second)), callback(QStringLiteral("s2")));
  EXPECT_FALSE(callbacks->deliver(callback(QStringLiteral("late")))) << "nothing waits: dropped";

  CancelSource source;
  // Cancelling after the browser opened ends the wait as cancelled and removes it from the pending
  // set.
  auto waiting = session.open(requestWithState("s3"), source.token());
  test::drainEvents();
  source.cancel();
  EXPECT_EQ(test::taskError<ProviderSignInError>(std::move(waiting)), ProviderSignInError::cancelled());
  EXPECT_EQ(callbacks->pendingCount(), 0u);
}

// MARK: - Hand-off

TEST(CallbackHandOffTest, ReadsOneMessage) {
  // A message must be exactly one line ending in a line feed. Scheme and host are compared without
  // regard to case, and the fragment is kept. Another scheme or host, control characters, invalid
  // UTF-8, an empty line or an oversized message is refused.
  const QByteArray good = "corvane://auth-callback?cv_state=S&code=abcd1234#x=y\n";
  struct Case {
    const char *name;
    QByteArray bytes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"callback", good, true},
      {"capitals", "CORVANE://Auth-Callback?cv_state=S\n", true},
      {"no line feed", good.chopped(1), false},
      {"two lines", good + good, false},
      {"other scheme", "https://auth-callback?code=1\n", false},
      {"other host", "corvane://elsewhere?code=1\n", false},
      {"control character", "corvane://auth-callback?a=\tb\n", false},
      {"not UTF-8", "corvane://auth-callback?a=\xff\n", false},
      {"just a line feed", "\n", false},
      {"too long", "corvane://auth-callback?x=" + QByteArray(CallbackHandOff::maxMessageBytes, 'a') + "\n", false},
  };
  for (const auto &c : cases) EXPECT_EQ(CallbackHandOff::readMessage(c.bytes).has_value(), c.ok) << c.name;
  // The accepted value is the line without its line feed.
  EXPECT_EQ(CallbackHandOff::readMessage(good), QString::fromUtf8(good.chopped(1)));
}

TEST(CallbackHandOffTest, SocketFolderIsPrivate) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  // A runtime folder only its owner can use is taken as it is.
  ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
  {
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
    EXPECT_EQ(CallbackHandOff::socketFolder(), runtime.path());
    EXPECT_EQ(CallbackHandOff::socketPath(), runtime.path() + QStringLiteral("/corvane-auth-callback"));
  }
  ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
  {
    // An open runtime folder is not used; the user's own folder under the temporary folder is.
    test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toStdString());
    const auto folder = CallbackHandOff::socketFolder();
    ASSERT_TRUE(folder.has_value());
    // The fallback folder is named with the user id.
    EXPECT_EQ(*folder, QDir::tempPath() + QStringLiteral("/corvane-") + QString::number(::getuid()));
    struct stat info {};
    // lstat checks the folder entry itself, so a symbolic link is not followed to its target.
    ASSERT_EQ(::lstat(QFile::encodeName(*folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

class HandOffServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    path_ = folder_.path() + QStringLiteral("/handoff");
  }
  /// Sends from another thread, as the second process would, while this thread serves.
  CallbackHandOff::SendResult sendFromOutside(const QString &url) {
    std::optional<CallbackHandOff::SendResult> result;
    std::thread sender([&] { result = CallbackHandOff::send(url, path_, std::chrono::seconds(5)); });
    test::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10));
    sender.join();
    return *result;
  }

  QTemporaryDir folder_;
  QString path_;
  std::shared_ptr<SignInCallbacks> callbacks_ = std::make_shared<SignInCallbacks>();
};

TEST_F(HandOffServerTest, DeliversTheURLUnchanged) {
  CallbackHandOffServer server(callbacks_);
  ASSERT_TRUE(server.listen(path_));
  std::vector<QString> received;
  QObject::connect(&server, &CallbackHandOffServer::received, [&](const QString &url) { received.push_back(url); });
  auto pending = callbacks_->expect("S1");
  // The URL includes a fragment with percent-escapes, which must arrive byte for byte.
  const QString url = QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd-1234#access_token=x%20y&type=z");
  EXPECT_EQ(sendFromOutside(url), CallbackHandOff::SendResult::delivered);
  ASSERT_EQ(received, std::vector<QString>{url});
  ASSERT_TRUE(pending->callback.isSet());
  // Awaits the one-shot in a small coroutine to read the URL handed to the S1 wait.
  const QUrl delivered = runTask([](OneShot<QUrl> shot) -> QCoro::Task<QUrl> {
    QUrl value = co_await shot;
    co_return value;
  }(pending->callback));
  EXPECT_EQ(delivered.toString(QUrl::FullyEncoded), url);

  // A URL that is not a callback is refused and emits no signal.
  EXPECT_EQ(sendFromOutside(QStringLiteral("https://example.com/")), CallbackHandOff::SendResult::refused);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(HandOffServerTest, ReplacesAStaleSocketButNotALiveOne) {
  // A socket file left by an instance that is gone.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path_);
  // The zero-initialised address supplies the terminating zero after the copied path.
  std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(path_));

  CallbackHandOffServer server(callbacks_);
  ASSERT_TRUE(server.listen(path_));
  CallbackHandOffServer second(callbacks_);
  // A path with a live listener is not taken over.
  EXPECT_FALSE(second.listen(path_)) << "another instance listens there";
  // This state has no wait registered, yet the send counts as delivered.
  EXPECT_EQ(sendFromOutside(QStringLiteral("corvane://auth-callback?cv_state=a")), CallbackHandOff::SendResult::delivered);
}

TEST_F(HandOffServerTest, NoInstance) {
  EXPECT_EQ(CallbackHandOff::send(QStringLiteral("corvane://auth-callback?x=1"), path_, std::chrono::seconds(1)),
            CallbackHandOff::SendResult::noInstance);
}

TEST_F(HandOffServerTest, JunkOversizedAndFloodsNeitherCrashNorStall) {
  CallbackHandOffServer::Limits limits;
  // A short time-out lets the server drop idle connections quickly.
  limits.connectionTimeout = std::chrono::milliseconds(200);
  CallbackHandOffServer server(callbacks_, limits);
  ASSERT_TRUE(server.listen(path_));
  int received = 0;
  QObject::connect(&server, &CallbackHandOffServer::received, [&] { ++received; });

  std::atomic<bool> done{false};
  std::thread flood([&] {
    // The junk kinds: oversized data, binary bytes, two lines in one message, and a line with no
    // line feed.
    const std::vector<QByteArray> junk = {QByteArray(20'000, 'x'), QByteArray("\x00\x01\x02\n", 4),
                                          QByteArray("corvane://auth-callback?a=1\ncorvane://auth-callback?a=2\n"),
                                          QByteArray("corvane://auth-callback?a=1")};
    for (int i = 0; i < 2000; ++i) {
      QLocalSocket socket;
      socket.connectToServer(path_);
      if (!socket.waitForConnected(1000)) continue;
      socket.write(junk[static_cast<std::size_t>(i) % junk.size()]);
      socket.waitForBytesWritten(1000);
      // Every hundredth connection waits briefly for a reply before aborting.
      if (i % 100 == 0) socket.waitForReadyRead(50);
      socket.abort();
    }
    // A connection that sends nothing at all is closed after the time-out.
    QLocalSocket idle;
    idle.connectToServer(path_);
    idle.waitForConnected(1000);
    idle.waitForDisconnected(5000);
    // True only if the server closed the idle connection on its own.
    done = idle.state() == QLocalSocket::UnconnectedState;
  });
  ASSERT_TRUE(test::waitUntil([&] { return done.load(); }, std::chrono::seconds(60)));
  flood.join();
  // None of the junk produced a callback, and the server still delivers a valid one afterwards.
  EXPECT_EQ(received, 0);
  EXPECT_EQ(sendFromOutside(QStringLiteral("corvane://auth-callback?cv_state=after")), CallbackHandOff::SendResult::delivered);
  EXPECT_EQ(received, 1);
}

TEST(SchemeHandlerTest, DesktopEntryAndRegistration) {
  EXPECT_EQ(SchemeHandler::desktopEntry(QStringLiteral("/usr/bin/corvane")),
            QByteArray("[Desktop Entry]\nType=Application\nName=Corvane\nExec=/usr/bin/corvane %u\nNoDisplay=true\n"
                       "MimeType=x-scheme-handler/corvane;\n"));
  // A path with a space is quoted, and the dollar sign is preceded by two backslashes in the
  // written bytes.
  EXPECT_EQ(SchemeHandler::desktopEntry(QStringLiteral("/opt/My Apps/corvane$1")),
            QByteArray("[Desktop Entry]\nType=Application\nName=Corvane\nExec=\"/opt/My Apps/corvane\\\\$1\" %u\n"
                       "NoDisplay=true\nMimeType=x-scheme-handler/corvane;\n"));
  // A path with a line feed cannot be written as an entry.
  EXPECT_EQ(SchemeHandler::desktopEntry(QStringLiteral("/tmp/a\nb")), std::nullopt);
  // Installation also refuses a relative program path.
  EXPECT_FALSE(test::runTask(SchemeHandler::install(QStringLiteral("relative/corvane"))));

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // XDG folders and HOME point into a temporary home, so installation writes only there.
  test::ScopedEnv data("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toStdString());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toStdString());
  test::ScopedEnv homeEnv("HOME", home.path().toStdString());
  ASSERT_TRUE(test::runTask(SchemeHandler::install(QStringLiteral("/usr/bin/corvane"))));
  QFile entry(home.path() + QStringLiteral("/data/applications/corvane-url-handler.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  EXPECT_EQ(entry.readAll(), *SchemeHandler::desktopEntry(QStringLiteral("/usr/bin/corvane")));
  QFile mimeapps(home.path() + QStringLiteral("/config/mimeapps.list"));
  ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
  EXPECT_TRUE(mimeapps.readAll().contains("x-scheme-handler/corvane=corvane-url-handler.desktop"));
}

// MARK: - End to end

TEST(WebSignInEndToEnd, BrowserCallbackThroughTheLocalSocket) {
  // Needs the keyring backend; the unique service name keeps this test's items apart, and they are
  // cleared at the end.
  auto keyring = test::makeBackend(test::Backend::keyring);
  CORVANE_REQUIRE_BACKEND(keyring);
  const std::string service = test::uniqueService("account-e2e");

  // One loopback server is account API and auth server: the authorize page redirects to the
  // callback with a code, as the auth server does after the provider's sign-in.
  test::FakeAccountService fake;
  fake.replies["/api/auth/oauth"] = [](std::shared_ptr<test::ScriptedHttpServer::Exchange> exchange) {
    const JSON body = parseJSON(exchange->request().body.toStdString());
    // The exchange succeeds only for the code from the redirect and a verifier of 43 characters.
    const bool ok = body["code"] == "code-from-auth" && body["code_verifier"].get<std::string>().size() == 43;
    exchange->respond(ok ? 200 : 400, {{"Set-Cookie", "__Host-cv_session=e2e-token; Max-Age=3600"}}, test::kAccountAnswer);
  };
  // Replaces the constructor's handler: authorize requests redirect and the other paths use the
  // scripted replies, so held paths do not apply here.
  fake.server.setHandler([&fake](std::shared_ptr<test::ScriptedHttpServer::Exchange> exchange) {
    const QByteArray target = exchange->request().target;
    if (target.startsWith("/auth/v1/authorize?")) {
      const QUrlQuery query(QUrl(QString::fromUtf8(target)).query());
      // The code is appended with "&", so redirect_to is expected to carry a query already.
      QString location = query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded) +
                         QStringLiteral("&code=code-from-auth");
      exchange->respond(302, {{"Location", location.toUtf8()}}, "");
      return;
    }
    const auto it = fake.replies.find(target);
    if (it != fake.replies.end()) {
      it->second(exchange);
    } else {
      exchange->respond(404);
    }
  });

  QTemporaryDir folder;
  const QString path = folder.path() + QStringLiteral("/handoff");
  auto callbacks = std::make_shared<SignInCallbacks>();
  CallbackHandOffServer server(callbacks);
  ASSERT_TRUE(server.listen(path));

  // The fake browser fetches the authorize page and hands the redirect's "corvane:" URL to a
  // second process (a thread here) that sends it over the local socket.
  auto transport = std::make_shared<URLSessionTransport>();
  auto opener = std::make_shared<RecordingOpener>();
  std::vector<std::thread> browsers;
  // Each open starts a thread playing browser and second process, joined after the sign-in.
  opener->onOpen = [&](const QUrl &url) {
    browsers.emplace_back([url, path] {
      QTcpSocket http;
      http.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(url.port()));
      if (!http.waitForConnected(5000)) return;
      // Removing scheme and authority leaves the path and query for the request line.
      http.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      QByteArray head;
      while (!head.contains("\r\n\r\n") && http.waitForReadyRead(5000)) head += http.readAll();
      const auto start = head.indexOf("Location: ");
      if (start < 0) return;
      // Takes the bytes from after "Location: " up to the next line break.
      const QByteArray location = head.mid(start + 10, head.indexOf("\r\n", start) - start - 10);
      CallbackHandOff::send(QString::fromUtf8(location), path, std::chrono::seconds(5));
    });
  };
  WebSignInSession web(opener, callbacks);

  auto clock = std::make_shared<ManualClock>();
  AccountGate gate(AccountSessionStore(keyring, service),
                   GatewayAuthClient(transport, fake.server.url(QStringLiteral("/api")), clock),
                   std::make_shared<InMemorySettingsStore>(), clock);
  runTask(gate.signIn(std::string(ProviderSignIn::google), [&web](ProviderSignInRequest request, CancelToken token) {
    return web.open(std::move(request), std::move(token));
  }));
  for (auto &browser : browsers) browser.join();
  EXPECT_EQ(gate.errorText(), std::nullopt);
  EXPECT_EQ(gate.state(), GateState::signedIn(AccountSummary{"acct_1", "a@b.co"}));
  // A fresh store on the same keyring and service shows the token was persisted.
  const auto stored = runTask(AccountSessionStore(keyring, service).read());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->token(), "e2e-token");
  test::clearService(*keyring, service);
}

} // namespace
} // namespace corvane
