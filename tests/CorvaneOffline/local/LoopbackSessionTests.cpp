// The loopback session's resource timeout: the whole exchange, head and body, must end within it,
// however steadily the server keeps sending.
#include "LocalTestKit.h"

#include "LoopbackSession.h"
#include "ScriptedHttpServer.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Exchange = ScriptedHttpServer::Exchange;

namespace {

QCoro::Task<std::vector<QByteArray>> fetch(LoopbackSession session, QUrl url, std::shared_ptr<bool> sawHead) {
  HTTPRequest request;
  request.url = std::move(url);
  HTTPResponse response = co_await session.send(std::move(request));
  *sawHead = true;
  co_return co_await response.body.collect();
}

/// Sends `piece` every 10 ms (after the head when `head` is set) until the connection closes.
void trickle(ScriptedHttpServer &server, std::shared_ptr<Exchange> exchange, bool head) {
  if (head) exchange->sendHead(200);
  auto *timer = new QTimer(&server);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [exchange, timer, head] {
    if (exchange->isConnectionClosed()) {
      timer->stop();
      return;
    }
    if (head) {
      exchange->sendChunk("x");
    } else {
      exchange->writeRaw(" "); // bytes that never complete a head
    }
  });
  timer->start();
}

} // namespace

TEST(LoopbackSession, TheWholeExchangeMustEndWithinTheResourceTimeout) {
  for (const bool headFirst : {true, false}) {
    SCOPED_TRACE(headFirst);
    ScriptedHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.setHandler([&server, headFirst](std::shared_ptr<Exchange> exchange) { trickle(server, exchange, headFirst); });
    if (!headFirst) {
      // No head ever completes: the server answers the request line with endless bytes.
      server.setHandler([&server](std::shared_ptr<Exchange> exchange) {
        exchange->writeRaw("HTTP/1.1 200 OK\r\n");
        trickle(server, exchange, false);
      });
    }
    auto sawHead = std::make_shared<bool>(false);
    const auto start = std::chrono::steady_clock::now();
    try {
      runTask(fetch(LoopbackSession(5s, 120ms), server.url(), sawHead));
      ADD_FAILURE() << "the exchange ended normally";
    } catch (const ProviderError &error) {
      EXPECT_EQ(error, ProviderError::network(URLError::timedOut));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 110ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(*sawHead, headFirst);
    EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(0).has_value(); }, 30s));
  }
}
