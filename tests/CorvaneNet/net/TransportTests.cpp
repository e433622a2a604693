#include "CoroHarness.h"
#include "NetPrinters.h"
#include "ScriptedHttpServer.h"

#include "Net/ProviderError.h"
#include "Net/URLSessionTransport.h"

#include <QCoreApplication>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <memory>
#include <stdexcept>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;
using corvane::test::ScriptedHttpServer;
using corvane::test::waitUntil;
using Exchange = ScriptedHttpServer::Exchange;

namespace {

HTTPRequest get(const QUrl &url) {
  HTTPRequest request;
  request.url = url;
  return request;
}

QCoro::Task<QByteArray> readAll(AsyncStream<QByteArray> body) {
  QByteArray all;
  while (auto chunk = co_await body.next()) all += *chunk;
  co_return all;
}

struct Received {
  std::int64_t status = 0;
  QByteArray body;
  HTTPResponseHead head;
};

QCoro::Task<Received> fetch(std::shared_ptr<HTTPTransport> transport, HTTPRequest request) {
  auto response = co_await transport->send(std::move(request));
  Received received;
  received.status = response.head.statusCode;
  received.head = response.head;
  received.body = co_await readAll(std::move(response.body));
  co_return received;
}

/// The ProviderError thrown by `task`; fails the test when it returns or throws anything else.
template <typename T>
ProviderError httpErrorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task), 5s);
  } catch (const ProviderError &error) {
    return error;
  }
  ADD_FAILURE() << "expected a ProviderError";
  return ProviderError::decoding("none");
}

} // namespace

TEST(URLSessionTransport, RedirectIsReturnedAsItsOwnResponse) {
  ScriptedHttpServer server;
  server.setHandler([&](std::shared_ptr<Exchange> exchange) {
    exchange->respond(302, {{"Location", server.url(QStringLiteral("/elsewhere")).toEncoded()}}, "moved");
  });
  auto transport = std::make_shared<URLSessionTransport>();
  const auto received = runTask(fetch(transport, get(server.url(QStringLiteral("/start")))));
  EXPECT_EQ(received.status, 302);
  EXPECT_EQ(received.body, "moved");
  EXPECT_EQ(received.head.value("location"), server.url(QStringLiteral("/elsewhere")).toEncoded());
  EXPECT_FALSE(waitUntil([&] { return server.requestCount() > 1; }, 50ms));
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(URLSessionTransport, FailureStatusesAreOrdinaryResponsesWithReadableBodies) {
  ScriptedHttpServer server;
  auto transport = std::make_shared<URLSessionTransport>();
  for (const int status : {500, 404, 400, 401, 429, 503}) {
    server.setHandler(ScriptedHttpServer::replying(
        status, {{"WWW-Authenticate", "Basic realm=\"x\""}, {"Retry-After", "7"}}, "failure body"));
    const auto received = runTask(fetch(transport, get(server.url())));
    EXPECT_EQ(received.status, status);
    EXPECT_EQ(received.body, "failure body") << status;
    EXPECT_EQ(received.head.value("retry-after"), QByteArray("7"));
  }
  EXPECT_EQ(server.requestCount(), 6) << "a 401 is never answered with credentials";
}

TEST(URLSessionTransport, SendsTheRequestUnchangedAndKeepsNothingBetweenRequests) {
  ScriptedHttpServer server;
  server.setHandler(ScriptedHttpServer::replying(200, {{"Set-Cookie", "session=secret; Path=/"}}, "ok"));
  auto transport = std::make_shared<URLSessionTransport>();

  HTTPRequest post;
  post.url = server.url(QStringLiteral("/v1/things?x=1"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"X-Custom", "value"}};
  post.body = QByteArray(R"({"a":1})");
  EXPECT_EQ(runTask(fetch(transport, post)).body, "ok");

  // A second request on the same transport, and one whose URL carries credentials.
  runTask(fetch(transport, get(server.url(QStringLiteral("/again")))));
  QUrl withUser = server.url(QStringLiteral("/user"));
  withUser.setUserInfo(QStringLiteral("name:password"));
  runTask(fetch(transport, get(withUser)));

  ASSERT_EQ(server.requestCount(), 3);
  const auto &first = server.requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/v1/things?x=1");
  EXPECT_EQ(first.body, R"({"a":1})");
  EXPECT_EQ(first.header("x-custom"), QByteArray("value"));
  EXPECT_EQ(first.header("content-type"), QByteArray("application/json"));
  for (const auto &request : server.requests()) {
    EXPECT_FALSE(request.header("Cookie")) << request.target.constData();
    EXPECT_FALSE(request.header("Authorization")) << request.target.constData();
  }
}

TEST(URLSessionTransport, DroppingTheBodyClosesTheConnection) {
  ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk("data: first\n\n");
    // ...and nothing more: the connection stays open until the client goes away.
  });
  auto transport = std::make_shared<URLSessionTransport>();
  auto readFirstThenDrop = [](std::shared_ptr<HTTPTransport> transport, HTTPRequest request) -> QCoro::Task<QByteArray> {
    auto response = co_await transport->send(std::move(request));
    auto chunk = co_await response.body.next();
    co_return chunk.value_or(QByteArray());
  };
  EXPECT_EQ(runTask(readFirstThenDrop(transport, get(server.url()))), "data: first\n\n");
  // An open connection would stay open: the server never ends the answer.
  EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(0).has_value(); }, 5s));
}

namespace {

/// Collects the warnings Qt prints while it lives.
class WarningCapture {
public:
  WarningCapture() { previous_ = qInstallMessageHandler(&WarningCapture::handle); }
  ~WarningCapture() { qInstallMessageHandler(previous_); }
  static std::vector<std::string> &warnings() {
    static std::vector<std::string> captured;
    return captured;
  }

private:
  static void handle(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtDebugMsg) warnings().push_back(message.toStdString());
  }
  QtMessageHandler previous_ = nullptr;
};

/// Runs `act` at events delivered to a reply that has reported an error status but has not
/// finished yet (the moment between Qt's error and finished notifications), until it answers true.
class BetweenErrorAndFinished : public QObject {
public:
  explicit BetweenErrorAndFinished(std::function<bool()> act) : act_(std::move(act)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~BetweenErrorAndFinished() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool acted() const { return acted_; }

  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *reply = qobject_cast<QNetworkReply *>(watched);
    if (!acted_ && reply && event->type() == QEvent::MetaCall && reply->error() != QNetworkReply::NoError &&
        !reply->isFinished()) {
      acted_ = act_();
    }
    return false;
  }

private:
  std::function<bool()> act_;
  bool acted_ = false;
};

} // namespace

TEST(URLSessionTransport, DroppingAFailedReplyBeforeItFinishesReportsNothingTwice) {
  ScriptedHttpServer server;
  // The refusal's head and the start of its body come first; the rest only when the test says.
  std::shared_ptr<Exchange> refusal;
  server.setHandler([&refusal](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(404);
    exchange->sendChunk("no such ");
    refusal = std::move(exchange);
  });
  auto transport = std::make_shared<URLSessionTransport>();
  std::optional<AsyncStream<QByteArray>> body;
  auto head = [](std::shared_ptr<HTTPTransport> transport, HTTPRequest request,
                 std::optional<AsyncStream<QByteArray>> *keep) -> QCoro::Task<std::int64_t> {
    auto response = co_await transport->send(std::move(request));
    *keep = std::move(response.body);
    co_return response.head.statusCode;
  };
  WarningCapture capture;
  WarningCapture::warnings().clear();
  BetweenErrorAndFinished dropThen([&body] {
    if (!body) return false;
    body->cancel(); // the caller lets go of the body of a refused request
    return true;
  });
  EXPECT_EQ(runTask(head(transport, get(server.url()), &body)), 404);
  ASSERT_TRUE(body.has_value());
  refusal->sendChunk("model list");
  refusal->endChunks();
  ASSERT_TRUE(waitUntil([&] { return dropThen.acted(); }, 30s));
  QCoreApplication::processEvents();
  EXPECT_EQ(WarningCapture::warnings(), std::vector<std::string>{});
}

TEST(URLSessionTransport, ConsumerThatStallsHoldsTheSenderBack) {
  // 48 MB offered at once to a consumer that reads nothing for a while: the transport takes only
  // what its bounded buffers and the sockets hold, and the rest waits in the server; once read,
  // every byte arrives. A request with a body starts later than one without, which once left
  // Qt's network thread reading without bound; the body's framing makes no difference.
  constexpr qint64 kTotal = 48LL * 1024 * 1024;
  const QByteArray block(256 * 1024, 'x');
  struct Case {
    const char *name;
    bool post;
    bool chunked;
  };
  const Case cases[] = {
      {"POST, chunked", true, true},
      {"POST, to the end of the connection", true, false},
      {"GET, chunked", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    std::shared_ptr<Exchange> sending;
    server.setHandler([&](std::shared_ptr<Exchange> exchange) {
      if (c.chunked) {
        exchange->sendHead(200, {{"Content-Type", "application/octet-stream"}});
        for (qint64 sent = 0; sent < kTotal; sent += block.size()) exchange->sendChunk(block);
        exchange->endChunks();
      } else {
        exchange->writeRaw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        for (qint64 sent = 0; sent < kTotal; sent += block.size()) exchange->writeRaw(block);
        exchange->closeAfterWrites();
      }
      sending = std::move(exchange);
    });
    auto transport = std::make_shared<URLSessionTransport>();
    HTTPRequest request = get(server.url());
    if (c.post) {
      request.method = "POST"; // as chat requests are sent
      request.body = QByteArray("{}");
    }
    auto response = runTask(transport->send(request));
    ASSERT_TRUE(sending);
    // The consumer stalls. Unbounded, the client would take the whole body within this time; held
    // back, it takes at most what the sockets' buffers and the read-ahead hold, a few megabytes.
    EXPECT_FALSE(waitUntil([&] { return sending->pendingBytes() < kTotal / 2; }, 1500ms))
        << "the client read " << (kTotal - sending->pendingBytes()) << " bytes with nobody consuming";

    auto count = [](AsyncStream<QByteArray> body) -> QCoro::Task<qint64> {
      qint64 total = 0;
      while (auto chunk = co_await body.next()) total += chunk->size();
      co_return total;
    };
    EXPECT_EQ(runTask(count(std::move(response.body)), 20s), kTotal);
  }
}

TEST(URLSessionTransport, CancellingWhileWaitingForTheHeadIsCancelledNotNetwork) {
  ScriptedHttpServer server;
  CancelSource source;
  server.setHandler([&](std::shared_ptr<Exchange>) { source.cancel(); }); // never answers
  auto transport = std::make_shared<URLSessionTransport>();
  EXPECT_EQ(httpErrorOf(transport->send(get(server.url()), source.token())), ProviderError::cancelled());

  CancelSource early;
  early.cancel();
  EXPECT_EQ(httpErrorOf(transport->send(get(server.url()), early.token())), ProviderError::cancelled());
  EXPECT_EQ(server.requestCount(), 1) << "an already cancelled request is never sent";
}

TEST(URLSessionTransport, CancellingDuringTheBodyEndsItAsCancelledAfterDeliveredBytes) {
  ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200);
    exchange->sendChunk("partial");
  });
  auto transport = std::make_shared<URLSessionTransport>();
  auto task = [](std::shared_ptr<HTTPTransport> transport, QUrl url) -> QCoro::Task<void> {
    CancelSource source;
    auto response = co_await transport->send(get(url), source.token());
    EXPECT_EQ(co_await response.body.next(), QByteArray("partial"));
    source.cancel();
    co_await readAll(std::move(response.body));
  };
  EXPECT_EQ(httpErrorOf(task(transport, server.url())), ProviderError::cancelled());
}

TEST(URLSessionTransport, StallPastTheIdleTimeoutIsTimedOutNeverCancelled) {
  ScriptedHttpServer server;
  auto transport = std::make_shared<URLSessionTransport>(URLSessionTransport::Configuration{60ms});

  server.setHandler([](std::shared_ptr<Exchange>) {}); // no head at all
  EXPECT_EQ(httpErrorOf(transport->send(get(server.url()))), ProviderError::network(URLError::timedOut));

  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200);
    exchange->sendChunk("some");
  });
  auto readBody = [](std::shared_ptr<HTTPTransport> transport, QUrl url) -> QCoro::Task<void> {
    auto response = co_await transport->send(get(url));
    EXPECT_EQ(co_await response.body.next(), QByteArray("some"));
    co_await readAll(std::move(response.body));
  };
  EXPECT_EQ(httpErrorOf(readBody(transport, server.url())), ProviderError::network(URLError::timedOut));

  // The request's own timeout applies when it is the shorter one.
  auto patient = std::make_shared<URLSessionTransport>();
  HTTPRequest shortTimeout = get(server.url());
  shortTimeout.timeout = 40ms;
  server.setHandler([](std::shared_ptr<Exchange>) {});
  EXPECT_EQ(httpErrorOf(patient->send(shortTimeout)), ProviderError::network(URLError::timedOut));
}

TEST(URLSessionTransport, ConnectionFailuresCarryTheirURLErrorNumbers) {
  auto transport = std::make_shared<URLSessionTransport>();
  quint16 closedPort = 0;
  {
    ScriptedHttpServer gone;
    closedPort = gone.port();
  }
  QUrl refused(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
  EXPECT_EQ(httpErrorOf(transport->send(get(refused))), ProviderError::network(URLError::cannotConnectToHost));

  ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->writeRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
    exchange->closeAfterWrites();
  });
  auto readBody = [](std::shared_ptr<HTTPTransport> transport, QUrl url) -> QCoro::Task<QByteArray> {
    auto response = co_await transport->send(get(url));
    co_return co_await readAll(std::move(response.body));
  };
  EXPECT_EQ(httpErrorOf(readBody(transport, server.url())), ProviderError::network(URLError::networkConnectionLost));

  EXPECT_EQ(httpErrorOf(transport->send(get(QUrl(QStringLiteral("file:///etc/hostname"))))),
            ProviderError::network(URLError::unsupportedURL));
  EXPECT_EQ(httpErrorOf(transport->send(get(QUrl()))), ProviderError::network(URLError::badURL));

  const int before = server.requestCount();
  HTTPRequest injected = get(server.url());
  injected.headers = {{"X-Key", "abc\r\nX-Injected: 1"}};
  EXPECT_EQ(httpErrorOf(transport->send(injected)), ProviderError::network(URLError::badURL));
  injected.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(httpErrorOf(transport->send(injected)), ProviderError::network(URLError::badURL));
  injected.headers = {};
  injected.method = "GET /other HTTP/1.1\r\nX:";
  EXPECT_EQ(httpErrorOf(transport->send(injected)), ProviderError::network(URLError::badURL));
  EXPECT_EQ(server.requestCount(), before) << "a request that would break its framing is never sent";
}

TEST(ProviderError, EqualityComparesCaseAndPayload) {
  EXPECT_NE(ProviderError::http(429, 30.0), ProviderError::http(429));
  EXPECT_EQ(ProviderError::http(503, std::nullopt, "upstream_5xx"), ProviderError::http(503, std::nullopt, "upstream_5xx"));
  EXPECT_NE(ProviderError::http(503, std::nullopt, "upstream_5xx"), ProviderError::http(503));
  EXPECT_NE(ProviderError::network(URLError::timedOut), ProviderError::network(URLError::networkConnectionLost));
  EXPECT_NE(ProviderError::decoding("a"), ProviderError::decoding("b"));
  EXPECT_EQ(ProviderError::cancelled(), ProviderError::cancelled());
  EXPECT_NE(ProviderError::cancelled(), ProviderError::ttfbTimeout());
}

TEST(ProviderError, FromTransportMapsEveryFailure) {
  const auto ttfb = std::make_exception_ptr(ProviderError::ttfbTimeout());
  EXPECT_EQ(ProviderError::fromTransport(ttfb), ProviderError::ttfbTimeout());
  EXPECT_EQ(ProviderError::fromTransport(std::make_exception_ptr(CancelledError())), ProviderError::cancelled());
  EXPECT_EQ(ProviderError::fromTransport(std::make_exception_ptr(std::runtime_error("x"))),
            ProviderError::decoding("invalid_response"));
  EXPECT_EQ(ProviderError::fromURLError(URLError::cancelled), ProviderError::cancelled());
  EXPECT_EQ(ProviderError::fromURLError(URLError::timedOut), ProviderError::network(URLError::timedOut));
}

TEST(URLSessionTransport, DestroyingTheTransportEndsItsRequestsAsCancelled) {
  ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200);
    exchange->sendChunk("first");
  });
  auto transport = std::make_shared<URLSessionTransport>();
  auto response = runTask(transport->send(get(server.url())));
  auto next = [](AsyncStream<QByteArray> *body) -> QCoro::Task<std::optional<QByteArray>> { co_return co_await body->next(); };
  EXPECT_EQ(runTask(next(&response.body)), QByteArray("first"));
  transport.reset();
  EXPECT_EQ(httpErrorOf(next(&response.body)), ProviderError::cancelled());
}
