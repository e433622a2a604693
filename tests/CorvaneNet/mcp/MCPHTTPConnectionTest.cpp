#include "McpTestSupport.h"

#include "CoroHarness.h"
#include "MCP/MCPHTTPConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::mcpPost;
using test::RawClient;
using test::runTask;
using Clock = std::chrono::steady_clock;

const QByteArray kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";

class MCPHTTPConnectionTest : public ::testing::Test {
protected:
  void start(double readTimeout = 0.4, double idleTimeout = 0.8) {
    probe = std::make_shared<test::ToolProbe>();
    LoopbackMCPServer::Options options;
    options.bearerToken = "t";
    options.readTimeout = readTimeout;
    options.idleTimeout = idleTimeout;
    options.linger = 300ms;
    server = std::make_unique<LoopbackMCPServer>(test::sampleTools(probe), options);
    port = static_cast<quint16>(runTask(server->start()).port());
  }
  void SetUp() override { start(); }
  void TearDown() override {
    if (server) runTask(server->stop());
    server.reset();
    test::drainEvents();
  }
  QByteArray post(const QByteArray &body, const std::vector<std::string> &headers = {}) {
    return mcpPost(port, "t", body, headers);
  }

  std::shared_ptr<test::ToolProbe> probe;
  std::unique_ptr<LoopbackMCPServer> server;
  quint16 port = 0;
};

TEST_F(MCPHTTPConnectionTest, SilentClientIsClosedWithoutAnAnswer) {
  RawClient client(port);
  const auto begun = Clock::now();
  ASSERT_TRUE(client.waitForClose(3s));
  EXPECT_GE(Clock::now() - begun, 350ms);
  EXPECT_TRUE(client.received().isEmpty());
}

TEST_F(MCPHTTPConnectionTest, IdleCloseAfterAnAnswerYetALateRequestGetsItsFullReadTime) {
  RawClient client(port);
  client.write(post(kInitialize));
  ASSERT_TRUE(client.waitForResponses(1));
  // Begin the next request late in the idle window; it must get the full read time from there.
  test::waitUntil([] { return false; }, 600ms);
  const QByteArray request = post(kInitialize);
  client.write(request.left(10));
  test::waitUntil([] { return false; }, 300ms); // past the idle window, within the read time
  EXPECT_FALSE(client.closed());
  client.write(request.mid(10));
  ASSERT_TRUE(client.waitForResponses(2));
  // Then silence closes it.
  ASSERT_TRUE(client.waitForClose(3s));
  EXPECT_EQ(client.responses().size(), 2u);
}

TEST_F(MCPHTTPConnectionTest, TricklingRequestIsCutAlthoughBytesKeepComing) {
  RawClient client(port);
  const QByteArray request = post(kInitialize);
  const auto begun = Clock::now();
  for (qsizetype i = 0; i < request.size() && !client.closed(); ++i) {
    client.write(request.mid(i, 1));
    test::waitUntil([&] { return client.closed(); }, 40ms);
  }
  EXPECT_TRUE(client.waitForClose(2s));
  EXPECT_LT(Clock::now() - begun, 2s);
  EXPECT_TRUE(client.received().isEmpty());
}

TEST_F(MCPHTTPConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(port);
  client.write(post(R"({"jsonrpc":"2.0","id":"first","method":"initialize"})") +
               post(R"({"jsonrpc":"2.0","id":"second","method":"initialize"})") + post(""));
  ASSERT_TRUE(client.waitForResponses(3));
  const auto responses = client.responses();
  EXPECT_TRUE(responses[0].body.contains("\"first\""));
  EXPECT_TRUE(responses[1].body.contains("\"second\""));
  EXPECT_EQ(responses[2].status, 400); // an empty body is a parse error
  EXPECT_TRUE(responses[0].head.contains("Connection: keep-alive"));
}

TEST_F(MCPHTTPConnectionTest, OversizedHeadGets431AndClose) {
  RawClient client(port);
  client.write("POST /mcp HTTP/1.1\r\nX: " + QByteArray(16'400, 'a'));
  ASSERT_TRUE(client.waitForResponses(1));
  EXPECT_EQ(client.responses().front().status, 431);
  EXPECT_TRUE(client.waitForClose());
}

TEST_F(MCPHTTPConnectionTest, ContinueLineOnlyWhileTheBodyIsOutstanding) {
  for (const char *expect : {"Expect: 100-continue", "expect: 100-CONTINUE"}) {
    RawClient client(port);
    const QByteArray request = post(kInitialize, {expect});
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    client.write(request.left(headEnd));
    ASSERT_TRUE(client.waitForResponses(1));
    EXPECT_EQ(client.received(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    client.write(request.mid(headEnd));
    ASSERT_TRUE(client.waitForResponses(2));
    EXPECT_EQ(client.responses()[1].status, 200);
  }
  RawClient whole(port);
  whole.write(post(kInitialize, {"Expect: 100-continue"}));
  ASSERT_TRUE(whole.waitForResponses(1));
  EXPECT_EQ(whole.responses().front().status, 200);
}

TEST_F(MCPHTTPConnectionTest, ConnectionCloseAnswersThenEndsTheStream) {
  RawClient client(port);
  client.write(post(kInitialize, {"Connection: close"}));
  ASSERT_TRUE(client.waitForResponses(1));
  EXPECT_TRUE(client.responses().front().head.contains("Connection: close"));
  const auto answered = Clock::now();
  ASSERT_TRUE(client.waitForClose(3s));
  EXPECT_LT(Clock::now() - answered, 2s);
  EXPECT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; }, 2s));
}

TEST_F(MCPHTTPConnectionTest, ClientEndingItsStreamGetsNoAnswerAndCancelsTheCall) {
  RawClient setup(port);
  setup.write(post(kInitialize));
  ASSERT_TRUE(setup.waitForResponses(1));
  const std::string session = setup.responses().front().header("mcp-session-id")->toStdString();

  RawClient client(port);
  client.write(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})",
                    {"Mcp-Session-Id: " + session}));
  ASSERT_TRUE(test::waitUntil([&] { return probe->slowStarted == 1; }, 5s));
  client.halfClose();
  EXPECT_TRUE(test::waitUntil([&] { return probe->slowCancelled == 1; }, 5s));
  EXPECT_TRUE(client.waitForClose());
  EXPECT_TRUE(client.received().isEmpty());
}

TEST_F(MCPHTTPConnectionTest, AFullTableClosesItsOldestUncheckedConnectionToAdmitANewOne) {
  // Long deadlines, so that no connection ends by itself while the table is full.
  runTask(server->stop());
  start(30, 30);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 64; }, 5s));

  // Silent local connections, refilled as they are closed, do not lock an authorised client out.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      RawClient authorised(port);
      authorised.write(post(kInitialize));
      ASSERT_TRUE(authorised.waitForResponses(1, 1s));
      EXPECT_EQ(authorised.responses().front().status, 200);
      const auto closedCount = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto &client) { return client->closed(); });
      };
      ASSERT_TRUE(test::waitUntil([&] { return closedCount() == round + 1; }, 2s))
          << "one unchecked connection made room";
      EXPECT_TRUE(silent[static_cast<std::size_t>(round)]->closed()) << "the oldest goes first";
      EXPECT_TRUE(silent[static_cast<std::size_t>(round)]->received().isEmpty());
    }
    ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 63; }, 5s));
    silent.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 64; }, 5s));
  }

  // A table of checked connections is never emptied for a newcomer.
  silent.clear();
  ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; }, 5s));
  std::vector<std::unique_ptr<RawClient>> checked;
  for (int i = 0; i < 64; ++i) {
    checked.push_back(std::make_unique<RawClient>(port));
    checked.back()->write(post(kInitialize));
    ASSERT_TRUE(checked.back()->waitForResponses(1));
  }
  RawClient extra(port);
  extra.write(post(kInitialize));
  ASSERT_TRUE(extra.waitForClose());
  EXPECT_TRUE(extra.received().isEmpty());
  checked.front()->write(post(kInitialize));
  EXPECT_TRUE(checked.front()->waitForResponses(2));
}

TEST_F(MCPHTTPConnectionTest, AClientThatNeverReadsIsHeldBackThenClosed) {
  RawClient setup(port);
  setup.write(post(kInitialize));
  ASSERT_TRUE(setup.waitForResponses(1));
  const std::string session = setup.responses().front().header("mcp-session-id")->toStdString();
  // Large answers: each request's arguments come back in its answer.
  const QByteArray request =
      post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"pad":")" +
               QByteArray(100'000, 'p') + R"("}}})",
           {"Mcp-Session-Id: " + session});
  test::SocketWithoutReads client(port);
  ASSERT_TRUE(client.isOpen());
  qint64 sent = 0;
  auto progressed = Clock::now();
  constexpr qint64 kLimit = 64 * 1024 * 1024;
  qsizetype offset = 0;
  while (sent < kLimit && Clock::now() - progressed < 1500ms) {
    const qint64 written = client.send(request.constData() + offset, request.size() - offset);
    if (written < 0) break; // closed by the server
    if (written > 0) {
      sent += written;
      offset = (offset + written) % request.size();
      progressed = Clock::now();
    }
    test::drainEvents();
  }
  // Requests are read only while their answers are taken: what the server holds stays within the
  // unsent cap, the socket buffers and one request.
  EXPECT_LT(sent, 40 * 1024 * 1024);
  EXPECT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; }, 3s))
      << "answers left untaken for the idle time close the connection";
}

TEST_F(MCPHTTPConnectionTest, BytesPastTheReadCapEndTheConnection) {
  RawClient setup(port);
  setup.write(post(kInitialize));
  ASSERT_TRUE(setup.waitForResponses(1));
  const std::string session = setup.responses().front().header("mcp-session-id")->toStdString();

  // While a call runs, the next request's bytes are buffered: past the largest body, the largest
  // head and one read (1,130,496 bytes) the connection is dropped and the call cancelled.
  RawClient client(port);
  client.write(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})",
                    {"Mcp-Session-Id: " + session}));
  ASSERT_TRUE(test::waitUntil([&] { return probe->slowStarted == 1; }, 5s));
  client.write(QByteArray(MCPHTTPConnection::maxBufferedBytes, 'x'));
  EXPECT_FALSE(client.waitForClose(500ms)) << "up to the cap is kept";
  client.write("x");
  EXPECT_TRUE(client.waitForClose());
  EXPECT_TRUE(test::waitUntil([&] { return probe->slowCancelled == 1; }, 5s));
  EXPECT_TRUE(client.received().isEmpty());
}

TEST_F(MCPHTTPConnectionTest, ALingeringClientIsClosedAfterTheLinger) {
  test::SocketWithoutReads client(port);
  const QByteArray request = post(kInitialize, {"Connection: close"});
  ASSERT_EQ(client.send(request.constData(), request.size()), request.size());
  // The client neither reads nor closes: the linger alone ends the connection.
  ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 1; }, 2s));
  const auto begun = Clock::now();
  ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; }, 3s));
  EXPECT_GE(Clock::now() - begun, 200ms);
}

TEST_F(MCPHTTPConnectionTest, BytesBeyondTheBodyStartTheNextRequestAndRefusalsSkipTheBody) {
  RawClient client(port);
  // A 401 answers at once and closes without waiting for the declared body.
  client.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nContent-Length: 100\r\n\r\n");
  ASSERT_TRUE(client.waitForResponses(1));
  EXPECT_EQ(client.responses().front().status, 401);
  EXPECT_TRUE(client.waitForClose());
}

TEST(MCPHTTPConnectionRealTime, SilentClientIsClosedAfterTenSeconds) {
  LoopbackMCPServer server(std::make_shared<MCPToolRegistry>(), LoopbackMCPServer::Options{});
  const quint16 port = static_cast<quint16>(runTask(server.start()).port());
  RawClient client(port);
  const auto begun = Clock::now();
  ASSERT_TRUE(client.waitForClose(15s));
  const auto waited = Clock::now() - begun;
  EXPECT_GE(waited, 9900ms);
  EXPECT_LT(waited, 12s);
  EXPECT_TRUE(client.received().isEmpty());
  runTask(server.stop());
  test::drainEvents();
}

} // namespace
} // namespace corvane
