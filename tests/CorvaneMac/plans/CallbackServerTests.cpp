// The OAuth callback listener on both loopback addresses, and the OpenRouter sign-in over it.

#include "OpenRouterSignInFakes.h"
#include "PlanTestSupport.h"

#include "CoroHarness.h"
#include "ScriptedHttpServer.h"

#include "Auth/OpenRouterOAuth.h"
#include "Models/JSONCoding.h"
#include "Net/ProviderError.h"
#include "Net/URLSessionTransport.h"
#include "Plans/MacLoopbackCallbackServer.h"
#include "Plans/MacOpenRouterSignIn.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::BrowserStub;
using test::ExchangePeer;
using test::RawClient;
using test::refuses;
using test::runTask;
using Failure = MacLoopbackCallbackServer::Failure;

// The server's replies are compared to these bytes exactly. A change to any header, to the page or
// to its Content-Length on either side fails the first test.
const QByteArray kConnected =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 127\r\nConnection: close\r\n\r\n"
    "<html><body style=\"font-family:-apple-system;padding:40px\"><h3>Corvane is connected. You can close this "
    "tab.</h3></body></html>";
const QByteArray kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 91\r\nConnection: close\r\n\r\n"
    "<html><body style=\"font-family:-apple-system;padding:40px\"><h3>Not found</h3></body></html>";

/// The loopback addresses the server listens on.
std::vector<std::string> addressesOf(const MacLoopbackCallbackServer &server) {
  // IPv4 loopback is always tried; ::1 is added only when the server reports listening there.
  std::vector<std::string> addresses{"127.0.0.1"};
  if (server.listensOnIPv6()) addresses.emplace_back("::1");
  return addresses;
}

// Connects, sends one request and expects the server to close the connection. It returns every
// byte received, which is empty when the server closed without answering.
QByteArray exchangeOnce(const std::string &address, quint16 port, const QByteArray &request) {
  RawClient client(address, port);
  EXPECT_TRUE(client.connected()) << address;
  client.send(request);
  EXPECT_TRUE(client.readUntilClosed()) << address << " stayed open after " << request.constData();
  return client.received();
}

TEST(CallbackServer, AnswersEveryRequestWithExactBytesAndKeepsTheFirstCallback) {
  ASSERT_EQ(MacLoopbackCallbackServer::connectedReply(), kConnected);
  ASSERT_EQ(MacLoopbackCallbackServer::notFoundReply(), kNotFound);

  auto clock = std::make_shared<ManualClock>();
  MacLoopbackCallbackServer server(clock);
  const quint16 port = server.start();
  ASSERT_NE(port, 0);
  {
    // Wherever ::1 exists, "localhost" may resolve to it first: the listener must be there too.
    QTcpServer probe;
    // Binding ::1 in a throwaway listener shows whether this machine has IPv6 loopback, and only
    // then must the server listen there too.
    if (probe.listen(QHostAddress(QHostAddress::LocalHostIPv6))) {
      EXPECT_TRUE(server.listensOnIPv6());
    } else {
      std::cerr << "no IPv6 loopback here: 127.0.0.1 only\n";
    }
  }

  // Neither a wrong path or method nor an unreadable request finishes the wait.
  for (const auto &address : addressesOf(server)) {
    // A favicon path, a trailing slash after callback, and a POST each get the 404 page.
    for (const QByteArray &request : {QByteArray("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                     QByteArray("GET /callback/ HTTP/1.1\r\n\r\n"),
                                     QByteArray("POST /callback HTTP/1.1\r\nContent-Length: 0\r\n\r\n")}) {
      EXPECT_EQ(exchangeOnce(address, port, request), kNotFound) << address << " " << request.constData();
    }
    EXPECT_EQ(exchangeOnce(address, port, QByteArray("GET /callback?code=\xff\xfe HTTP/1.1\r\n\r\n")), QByteArray())
        << "invalid UTF-8 is closed unanswered";
    RawClient silent(address, port);
    // Closing the write side sends end-of-file before any byte.
    silent.shutdownWrite();
    EXPECT_TRUE(silent.readUntilClosed()) << "an empty read closes the connection";
    EXPECT_EQ(silent.received(), QByteArray());
  }

  // A callback that comes before anyone waits is kept, later ones get the page and change nothing.
  const std::string last = addressesOf(server).back();
  EXPECT_EQ(exchangeOnce(last, port, "GET /callback?code=abc HTTP/1.1\r\nHost: localhost\r\n\r\n"), kConnected);
  EXPECT_EQ(exchangeOnce("127.0.0.1", port, "GET /callback?code=other HTTP/1.1\r\n\r\n"), kConnected);
  const QUrl url = runTask(server.waitForCallback(180));
  EXPECT_EQ(url, QUrl(QStringLiteral("http://localhost/callback?code=abc")));
  EXPECT_EQ(OpenRouterOAuth::parseCallbackCode(url), "abc");

  server.close();
  for (const auto &address : addressesOf(server)) EXPECT_TRUE(refuses(address, port)) << address;
}

TEST(CallbackServer, IdleConnectionsAreCappedOldestFirstAndTheCallbackStillComes) {
  auto clock = std::make_shared<ManualClock>();
  MacLoopbackCallbackServer server(clock);
  const quint16 port = server.start();
  std::vector<std::unique_ptr<RawClient>> idle;
  // These 300 connections never send anything. Draining events after each one lets the server
  // accept them one at a time.
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawClient>("127.0.0.1", port));
    ASSERT_TRUE(idle.back()->connected()) << i;
    test::drainEvents(); // the listener accepts as they come, as it would in the application
  }
  // The listener keeps only the newest idle connections open.
  const std::size_t kept = MacLoopbackCallbackServer::maxWaitingConnections;
  // With kept = maxWaitingConnections, the first 300 − kept clients must see their connection
  // closed within 10 seconds. The newest kept ones must stay open.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return std::all_of(idle.begin(), idle.end() - static_cast<std::ptrdiff_t>(kept),
                           [](const auto &client) { return client->poll(); });
      },
      std::chrono::seconds(10)))
      << "the oldest idle connections are closed";
  for (auto it = idle.end() - static_cast<std::ptrdiff_t>(kept); it != idle.end(); ++it) EXPECT_FALSE((*it)->poll());

  // Even with the cap reached, a new connection carrying the callback is answered and its code
  // reaches the wait.
  EXPECT_EQ(exchangeOnce("127.0.0.1", port, "GET /callback?code=real HTTP/1.1\r\n\r\n"), kConnected);
  EXPECT_EQ(OpenRouterOAuth::parseCallbackCode(runTask(server.waitForCallback(180))), "real");
  server.close();
}

TEST(CallbackServer, WaitEndsByTimeOutOrClosing) {
  auto clock = std::make_shared<ManualClock>();
  {
    MacLoopbackCallbackServer server(clock);
    const quint16 port = server.start();
    std::optional<Failure> failure;
    // The coroutine is invoked at once with the server and the failure slot by reference, so the
    // test can read failure while the coroutine is suspended.
    auto waiting = [](MacLoopbackCallbackServer &server, std::optional<Failure> &failure) -> QCoro::Task<void> {
      try {
        co_await server.waitForCallback(180);
      } catch (const Failure &error) {
        failure = error;
      }
    }(server, failure);
    test::drainEvents();
    // With a 180-second wait, 179 seconds on the manual clock must not end it. The next second
    // does, and runTask then drives the coroutine to its timedOut failure.
    clock->advance(std::chrono::seconds(179));
    test::drainEvents();
    EXPECT_FALSE(failure);
    clock->advance(std::chrono::seconds(1));
    runTask(std::move(waiting));
    EXPECT_EQ(failure, Failure(Failure::Kind::timedOut));
    // The time-out changes nothing later: a callback still gets its page.
    EXPECT_EQ(exchangeOnce("127.0.0.1", port, "GET /callback?code=late HTTP/1.1\r\n\r\n"), kConnected);
  }
  {
    // An idle connection (nothing sent yet) is dropped when the sign-in ends, and the wait fails.
    MacLoopbackCallbackServer server(clock);
    const quint16 port = server.start();
    RawClient idle("127.0.0.1", port);
    ASSERT_TRUE(idle.connected());
    // The predicate never holds, so this only spins the event loop for 50 ms.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50)); // let the server accept it
    // The wait exists before close is called. close must end it with Failure::Kind::cancelled,
    // close the idle client without a reply, and stop listening.
    auto waiting = server.waitForCallback(180);
    server.close();
    EXPECT_TRUE(idle.readUntilClosed());
    EXPECT_EQ(idle.received(), QByteArray());
    try {
      runTask(std::move(waiting));
      ADD_FAILURE() << "the wait returned";
    } catch (const Failure &error) {
      EXPECT_EQ(error, Failure(Failure::Kind::cancelled));
    }
    EXPECT_TRUE(refuses("127.0.0.1", port));
  }
}

// judge looks at the request line alone. Leading blank lines and extra spaces are skipped, and a
// missing line end is accepted, but the method must be upper-case GET and the path exactly
// /callback. A target that does not parse gives notFound. Nothing but line ends, no bytes at all,
// or invalid UTF-8 give drop, which closes without a reply.
TEST(CallbackServer, JudgesOnlyTheRequestLineOfTheFirstRead) {
  using Verdict = MacCallbackRequest::Verdict;
  struct Case {
    const char *name;
    std::string bytes;
    Verdict verdict;
    const char *url;
  };
  const std::vector<Case> cases = {
      {"callback", "GET /callback?code=abc HTTP/1.1\r\n\r\n", Verdict::callback, "http://localhost/callback?code=abc"},
      {"no query", "GET /callback HTTP/1.1", Verdict::callback, "http://localhost/callback"},
      {"blank lines first, extra spaces", "\r\n\r\nGET   /callback?code=x  HTTP/1.1\r\n", Verdict::callback,
       "http://localhost/callback?code=x"},
      {"head cut short", "GET /callback?code=abc", Verdict::callback, "http://localhost/callback?code=abc"},
      {"other path", "GET /callbackx HTTP/1.1\r\n", Verdict::notFound, ""},
      {"lower-case method", "get /callback HTTP/1.1\r\n", Verdict::notFound, ""},
      {"no target", "GET\r\n\r\n", Verdict::notFound, ""},
      {"target that does not parse", "GET /callback?x=%zz HTTP/1.1\r\n", Verdict::notFound, ""},
      {"only line ends", "\r\n\r\n", Verdict::drop, ""},
      {"empty", "", Verdict::drop, ""},
      {"invalid UTF-8", "GET /callback?\xc3\x28 HTTP/1.1\r\n", Verdict::drop, ""},
  };
  for (const auto &c : cases) {
    const auto request = MacCallbackRequest::judge(c.bytes);
    EXPECT_EQ(request.verdict, c.verdict) << c.name;
    if (c.verdict == Verdict::callback) {
      EXPECT_EQ(request.url, QUrl(QString::fromUtf8(c.url))) << c.name;
    }
  }
}

// MARK: - Sign-in

template <typename Error>
std::optional<Error> signInError(std::shared_ptr<BrowserStub> browser, ExchangePeer &peer, double timeout = 30) {
  // Runs the whole sign-in against the peer's key endpoint. It returns the error of type Error
  // that the sign-in throws, or nullopt if a key comes back. Errors of other types propagate and
  // fail the test.
  try {
    runTask(MacOpenRouterSignIn::run(std::make_shared<URLSessionTransport>(), timeout, browser,
                                     peer.server.url(QStringLiteral("/api/v1/auth/keys"))));
  } catch (const Error &error) {
    return error;
  }
  return std::nullopt;
}

TEST(OpenRouterSignIn, ExchangesTheCallbackCodeForTheTrimmedKey) {
  auto browser = std::make_shared<BrowserStub>("code-123");
  ExchangePeer peer("code-123", browser->challenge);
  const std::string key = runTask(MacOpenRouterSignIn::run(std::make_shared<URLSessionTransport>(), 30, browser,
                                                           peer.server.url(QStringLiteral("/api/v1/auth/keys"))));
  EXPECT_EQ(key, "sk-or-test");
  EXPECT_EQ(peer.checked, 1);
  EXPECT_EQ(browser->callback.toString(), QStringLiteral("http://localhost:%1/callback").arg(browser->callback.port()));
  EXPECT_EQ(browser->opened.path(), QStringLiteral("/auth"));
  // The page may reach the browser stub later than the key, so the test waits up to 5 seconds for
  // at least as many bytes as the connected reply.
  test::waitUntil([&] { return browser->page.size() >= kConnected.size(); }, std::chrono::seconds(5));
  EXPECT_EQ(browser->page, kConnected);
  const auto port = static_cast<quint16>(browser->callback.port());
  // The listener is closed after a success too, on both loopback addresses.
  EXPECT_TRUE(refuses("127.0.0.1", port));
  EXPECT_TRUE(refuses("::1", port));
}

TEST(OpenRouterSignIn, EveryFailureClosesTheListener) {
  {
    // With no code in the callback, the sign-in throws missingAuthorizationCode before any
    // exchange request, and the listener is closed.
    auto browser = std::make_shared<BrowserStub>(std::nullopt);
    std::string unused;
    ExchangePeer peer("", unused);
    EXPECT_EQ(signInError<OpenRouterOAuthError>(browser, peer), OpenRouterOAuthError::missingAuthorizationCode());
    EXPECT_EQ(peer.server.requestCount(), 0);
    EXPECT_TRUE(refuses("127.0.0.1", static_cast<quint16>(browser->callback.port())));
  }
  {
    auto browser = std::make_shared<BrowserStub>("big");
    ExchangePeer peer("big", browser->challenge);
    // A 4,000,001-byte answer makes the exchange fail as a decoding error with code
    // response_too_large.
    peer.answer = QByteArray(4'000'001, ' ');
    const auto error = signInError<ProviderError>(browser, peer);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ProviderError::Kind::decoding);
    EXPECT_EQ(error->code(), std::optional<std::string>("response_too_large"));
    EXPECT_TRUE(refuses("127.0.0.1", static_cast<quint16>(browser->callback.port())));
  }
  {
    // Nobody comes back from the browser: the wait runs out (the one real time-out here).
    auto browser = std::make_shared<BrowserStub>("never");
    // Setting follow to false keeps the stub from calling back, so the 0.2-second timeout ends the
    // sign-in with timedOut.
    browser->follow = false;
    std::string unused;
    ExchangePeer peer("never", unused);
    EXPECT_EQ(signInError<Failure>(browser, peer, 0.2), Failure(Failure::Kind::timedOut));
    EXPECT_TRUE(refuses("127.0.0.1", static_cast<quint16>(browser->callback.port())));
  }
}

} // namespace
} // namespace corvane
