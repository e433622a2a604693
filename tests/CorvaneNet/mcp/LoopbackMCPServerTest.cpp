/*
 * Drives LoopbackMCPServer end to end by starting it on a loopback port with a fixed bearer token
 * and sample tools, then sending hand-built HTTP requests over raw sockets. Requests first pass
 * preflight, which checks Host, Origin, token, path, method and length, and are then handled as
 * JSON-RPC bound to a session id that initialize hands out. A separate relayed entry point takes
 * bare bodies with no HTTP and no caller session. Answers are compared byte for byte, so JSON
 * object keys are expected in sorted order. A shared probe counts how often the slow tool starts
 * and is cancelled.
 */
#include "McpTestSupport.h"

#include "CoroHarness.h"
#include "MCP/MCPBearerToken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using test::bodyJSON;
using test::mcpPost;
using test::RawClient;
using test::runTask;

// Each test gets a freshly started server, so sessions, in-flight calls and probe counters never
// carry over from one test to the next.
class LoopbackMCPServerTest : public ::testing::Test {
protected:
  // The probe is made before the server because the sample tools hold it. start() resolves to the
  // endpoint URL, and the port that RawClient dials is read back from that URL.
  void SetUp() override {
    probe = std::make_shared<test::ToolProbe>();
    server = std::make_unique<LoopbackMCPServer>(test::sampleTools(probe), options());
    url = runTask(server->start());
    port = static_cast<quint16>(url.port());
  }
  // The null check keeps TearDown from failing if SetUp threw before the server existed. Events
  // are drained after the reset so nothing left over from this server runs during the next test.
  void TearDown() override {
    if (server) runTask(server->stop());
    server.reset();
    test::drainEvents();
  }
  // Virtual so a derived fixture can change settings. The token must equal the literal that post()
  // sends, or every post would be refused with 401.
  virtual LoopbackMCPServer::Options options() {
    LoopbackMCPServer::Options options;
    options.bearerToken = "test-token";
    options.linger = std::chrono::milliseconds(300);
    return options;
  }

  /// One request on a fresh connection; returns the first response.
  RawClient::Parsed exchange(const QByteArray &request) {
    RawClient client(port);
    client.write(request);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a missing answer yields a default Parsed that the caller's own checks then reject.
    EXPECT_TRUE(client.waitForResponses(1)) << request.left(200).toStdString();
    auto responses = client.responses();
    return responses.empty() ? RawClient::Parsed{} : responses.front();
  }
  // Extra header lines, such as a session id from withSession(), go into the same request; each
  // call uses its own connection.
  RawClient::Parsed post(const QByteArray &body, const std::vector<std::string> &headers = {}) {
    return exchange(mcpPost(port, "test-token", body, headers));
  }
  // Returns an empty string when the answer has no mcp-session-id header, so callers check the
  // length (22) to tell a real session from a failed initialize.
  std::string initialize() {
    const auto response = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    return response.header("mcp-session-id").value_or("").toStdString();
  }
  std::vector<std::string> withSession(const std::string &session) { return {"Mcp-Session-Id: " + session}; }

  // Shared with the sample tools; tests read its slowStarted and slowCancelled counters to see
  // what happened inside a tool call.
  std::shared_ptr<test::ToolProbe> probe;
  std::unique_ptr<LoopbackMCPServer> server;
  QUrl url;
  // Zero until SetUp reads it from the started URL; it is updated again when a test restarts the
  // server.
  quint16 port = 0;
};

TEST_F(LoopbackMCPServerTest, StartReportsTheLoopbackEndpoint) {
  EXPECT_EQ(url.toString().toStdString(), "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_EQ(server->bearerToken(), "test-token");
  // A try/catch is used instead of EXPECT_THROW so the error's kind can be checked, not only its
  // type.
  try {
    runTask(server->start());
    FAIL() << "second start";
  } catch (const LoopbackMCPServerError &error) {
    EXPECT_EQ(error.kind(), LoopbackMCPServerError::Kind::alreadyRunning);
  }
}

// The table order shows the precedence of preflight checks: Host, then Origin, then token, then
// path, method, length and size. Each request breaks one check while satisfying every check that
// ranks above it.
TEST_F(LoopbackMCPServerTest, PreflightRefusalsInOrder) {
  const QByteArray p = QByteArray::number(port);
  const QByteArray auth = "Authorization: Bearer test-token\r\n";
  // extraHeader is empty when a case expects no particular header in the answer.
  struct Case {
    QByteArray request;
    int status;
    QByteArray extraHeader; // "name: value" expected in the answer
  };
  const std::vector<Case> cases = {
      // Foreign or missing Host beats a missing token.
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\nContent-Length: 0\r\n\r\n", 403, {}},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 403, {}},
      {"POST /mcp HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n" + auth + "Content-Length: 0\r\n\r\n", 403, {}},
      {"POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 0\r\n\r\n", 403, {}},
      // A web page's foreign origin is refused before the token is looked at.
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n" + auth +
           "Content-Length: 2\r\n\r\n{}",
       403, {}},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1.evil:1\r\n\r\n", 403, {}},
      // Missing token beats wrong path and method.
      {"GET /nope HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 401, "WWW-Authenticate: Bearer"},
      {"POST /mcp HTTP/1.1\r\nHost: localhost:" + p + "\r\nAuthorization: Bearer wrong\r\nContent-Length: 0\r\n\r\n", 401,
       "WWW-Authenticate: Bearer"},
      {"POST /mcp/ HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "Content-Length: 0\r\n\r\n", 404, {}},
      {"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "\r\n", 405, "Allow: POST"},
      {"DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "\r\n", 405, "Allow: POST"},
      {"post /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "Content-Length: 0\r\n\r\n", 405, {}},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "\r\n", 411, {}},
      // 413 is answered before any body byte is sent.
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + auth + "Content-Length: 1048577\r\n\r\n", 413, {}},
      // Passing preflight: the query is not part of the path, localhost and loopback origins pass.
      {"POST /mcp?x=1 HTTP/1.1\r\nHost: localhost:" + p + "\r\nOrigin: http://localhost:3000\r\n" + auth +
           "Content-Length: 2\r\n\r\n{}",
       400, {}},
      {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1\r\n" + auth +
           "Content-Length: 2\r\n\r\n{}",
       400, {}},
  };
  // Every case uses its own connection, because a refusal closes the socket and would stop later
  // requests on a shared one.
  for (const auto &c : cases) {
    RawClient client(port);
    client.write(c.request);
    ASSERT_TRUE(client.waitForResponses(1)) << c.request.toStdString();
    const auto response = client.responses().front();
    EXPECT_EQ(response.status, c.status) << c.request.toStdString();
    if (!c.extraHeader.isEmpty()) {
      EXPECT_TRUE(response.head.contains(c.extraHeader)) << response.head.toStdString();
    }
    // Only the two 400 cases pass preflight; their 400 comes from the JSON-RPC layer and leaves
    // the connection open. Every preflight refusal must say Connection: close and then actually
    // close.
    if (c.status != 400) {
      EXPECT_TRUE(response.head.contains("Connection: close"));
      EXPECT_TRUE(client.waitForClose());
    }
  }
}

// Boundary check: 1048576 bytes is accepted here, while 1048577 gets 413 in the table above. The
// head is parsed directly and given to preflight(), so no body has to be sent.
TEST_F(LoopbackMCPServerTest, ExactlyTheLargestBodyPassesPreflight) {
  const LoopbackHTTP::Head largest = LoopbackHTTP::parseHead(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer test-token\r\nContent-Length: 1048576");
  // nullopt means preflight raised no objection to the request.
  EXPECT_EQ(server->preflight(largest), std::nullopt);
}

// The first initialize checks the session length, and a second one must return a different id. The
// table then covers parse errors, invalid requests, responses and notifications, session checks,
// id echoing and tool results.
TEST_F(LoopbackMCPServerTest, HandleAnswers) {
  const std::string session = initialize();
  ASSERT_EQ(session.size(), 22u);
  const std::string other = initialize();
  EXPECT_NE(other, session);
  struct Case {
    QByteArray body;
    bool withSession;
    int status;
    QByteArray answer; // exact body
  };
  // Client responses and notifications get 202 with an empty body; a response is accepted even
  // without a session, but a notification is not. An unknown method or a bad tool still gets HTTP
  // 200 with a JSON-RPC error, and an id object's keys come back sorted (b,a becomes a,b).
  const std::vector<Case> cases = {
      {"not json", true, 400, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"", true, 400, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {QByteArray(1000, '[') + QByteArray(1000, ']'), true, 400,
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", true, 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true, 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3})", true, 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":5})", true, 400,
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", true, 202, ""},
      {R"({"jsonrpc":"2.0","id":3,"error":{}})", false, 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/whatever"})", true, 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false, 400,
       R"({"error":{"code":-32600,"message":"Missing or invalid Mcp-Session-Id header"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"tools/list"})", false, 400,
       R"({"error":{"code":-32600,"message":"Missing or invalid Mcp-Session-Id header"},"id":"x","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", true, 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", true, 200, R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", true, 200, R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a/b","method":"ping"})", true, 200, R"({"id":"a/b","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":[1,{"b":2,"a":true}],"method":"ping"})", true, 200,
       R"({"id":[1,{"a":true,"b":2}],"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", true, 200, R"({"id":{},"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":false,"method":"ping"})", true, 200, R"({"id":false,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})", true, 200,
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})", true, 200,
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":3}})", true, 200,
       R"({"error":{"code":-32602,"message":"Missing tool name"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"zz/top"}})", true, 200,
       R"({"error":{"code":-32602,"message":"Unknown tool: zz/top"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{"b":"/","a":[1]}}})", true,
       200, R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":[1],\"b\":\"/\"}","type":"text"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo"}})", true, 200,
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":7}})", true, 200,
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"7","type":"text"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"text"}})", true, 200,
       R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"a/b","type":"text"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"local"}})", true, 200,
       R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"local","type":"text"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"fails"}})", true, 200,
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Tool failed","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"explains"}})", true, 200,
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"nope","type":"text"}],"isError":true}})"},
  };
  // Each case sends its own POST with the session header added or left out, and the body is
  // compared in full.
  for (const auto &c : cases) {
    const auto response = post(c.body, c.withSession ? withSession(session) : std::vector<std::string>{});
    EXPECT_EQ(response.status, c.status) << c.body.left(120).toStdString();
    EXPECT_EQ(response.body, c.answer) << c.body.left(120).toStdString();
    // A 202 has no body, so its content type is not checked.
    if (c.status != 202) {
      EXPECT_EQ(response.header("content-type"), QByteArray("application/json"));
    }
  }
}

// Initialize works with no params and no session, and tools/list ignores an unknown cursor. The
// tool names are expected in this exact order.
TEST_F(LoopbackMCPServerTest, InitializeAndToolsList) {
  const auto response = post(R"({"jsonrpc":"2.0","id":"i","method":"initialize"})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, QByteArray(R"({"id":"i","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},)"
                                      R"("protocolVersion":"2025-06-18","serverInfo":{"name":"corvane-mcp","version":"1.0.0"}}})"));
  const std::string session = response.header("mcp-session-id").value_or("").toStdString();
  const auto list = post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})", withSession(session));
  const auto tools = *bodyJSON(list.body).asObject()->at("result").asObject()->at("tools").asArray();
  std::vector<std::string> names;
  for (const auto &tool : tools) names.push_back(*tool.asObject()->at("name").asString());
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "text", "slow", "fails", "explains", "local"}));
  // The first entry must hold exactly name, description and inputSchema, with no further keys.
  EXPECT_EQ(tools[0], (JSONValue(JSONValue::Object{{"name", "echo"},
                                                   {"description", "Echoes its arguments."},
                                                   {"inputSchema", JSONValue::Object{{"type", "object"}}}})));
}

// Creating 65 sessions drops only the first one: the second and the 65th still answer, so the
// default limit keeps 64 and evicts the oldest.
TEST_F(LoopbackMCPServerTest, SixtyFifthSessionEvictsTheOldest) {
  std::vector<std::string> sessions;
  for (int i = 0; i < 65; ++i) sessions.push_back(initialize());
  const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // An unknown (evicted) session is 404 so that clients initialise again.
  const auto evicted = post(ping, withSession(sessions[0]));
  // The body uses the same message as a missing header but keeps the request's id 1, while the
  // status is 404 instead of 400.
  EXPECT_EQ(evicted.status, 404);
  EXPECT_EQ(evicted.body, QByteArray(R"({"error":{"code":-32600,"message":"Missing or invalid Mcp-Session-Id header"},"id":1,"jsonrpc":"2.0"})"));
  EXPECT_EQ(post(ping, withSession(sessions[1])).status, 200);
  EXPECT_EQ(post(ping, withSession(sessions[64])).status, 200);
}

// With the random source failing, initialize cannot make a session id. It gets a plain-text 500
// with no session header, and a relayed call that needs a session returns an empty answer.
TEST_F(LoopbackMCPServerTest, RandomFailureAtInitializeIs500) {
  // The replacement source only lasts for this scope; its negative return is what the server
  // treats as a failed draw here.
  MCPBearerToken::ScopedRandomSource failing([](std::span<std::uint8_t>) { return std::int32_t{-1}; });
  const auto response = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, QByteArray("Internal Server Error"));
  EXPECT_EQ(response.header("mcp-session-id"), std::nullopt);
  EXPECT_EQ(runTask(server->serveRelayed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")), QByteArray());
}

// The slow call may be cancelled only by a notice from its own session that carries the same id
// with the same JSON type.
TEST_F(LoopbackMCPServerTest, CancelledNoticeCancelsOnlyTheMatchingCallOfItsSession) {
  const std::string session = initialize();
  const std::string other = initialize();
  // The caller's connection stays open with no answer until the call ends, which here happens only
  // through cancellation.
  RawClient caller(port);
  caller.write(mcpPost(port, "test-token", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})",
                       withSession(session)));
  // Waiting until the tool has started ensures the call is registered as in flight before any
  // notice arrives.
  ASSERT_TRUE(test::waitUntil([&] { return probe->slowStarted == 1; }, std::chrono::seconds(5)));
  // Notifications are always answered 202, whether or not they match anything, so only the probe
  // and inFlightCount show the effect.
  const auto notice = [&](const char *requestID, const std::string &from) {
    const QByteArray body = QByteArray(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
                            requestID + R"(,"reason":"x"}})";
    EXPECT_EQ(post(body, withSession(from)).status, 202);
  };
  notice("1", other);      // another session's notice
  notice("1.0", session);  // a real is not the integer
  notice("\"1\"", session); // nor is a string
  // Draining lets any wrongly triggered cancellation run before the counters are read.
  test::drainEvents();
  EXPECT_EQ(probe->slowCancelled, 0);
  EXPECT_EQ(server->inFlightCount(), 1u);
  // Only this notice matches. The held request then gets a -32800 error, the tool sees one
  // cancellation and nothing remains in flight.
  notice("1", session);
  ASSERT_TRUE(caller.waitForResponses(1));
  EXPECT_EQ(caller.responses().front().body,
            QByteArray(R"({"error":{"code":-32800,"message":"Request cancelled"},"id":1,"jsonrpc":"2.0"})"));
  EXPECT_EQ(probe->slowCancelled, 1);
  EXPECT_EQ(server->inFlightCount(), 0u);
}

// The relayed path gives the bare JSON answer, or an empty one for responses and notifications. It
// allows initialize and the text tool but denies ping, the local tool, unknown tools and nameless
// calls alike with -32001.
TEST_F(LoopbackMCPServerTest, RelayedAnswers) {
  struct Case {
    QByteArray body;
    QByteArray answer;
  };
  const std::vector<Case> cases = {
      {"nope", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {QByteArray(1000, '['), R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"([1])", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0"})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"result":1})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"corvane-mcp","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"error":{"code":-32001,"message":"Relay access denied"},"id":"p","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"local"}})",
       R"({"error":{"code":-32001,"message":"Relay access denied"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"missing"}})",
       R"({"error":{"code":-32001,"message":"Relay access denied"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})", R"({"error":{"code":-32001,"message":"Relay access denied"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"text"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"a/b","type":"text"}],"isError":false}})"},
  };
  // The second round runs after stop() to show relayed serving does not depend on the listener. It
  // also calls stop() on a server that is already stopped, which must not throw.
  for (int round = 0; round < 2; ++round) {
    for (const auto &c : cases) {
      EXPECT_EQ(runTask(server->serveRelayed(c.body)), c.answer) << round << " " << c.body.left(80).toStdString();
    }
    runTask(server->stop()); // relayed calls work while stopped
  }
  // Through the relay, tools/list leaves out the local tool but still lists others such as
  // explains.
  const QByteArray list = runTask(server->serveRelayed(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  EXPECT_FALSE(list.contains("\"local\"")) << list.toStdString();
  EXPECT_TRUE(list.contains("\"explains\""));
}

// After eviction, the next relayed call quietly makes a new relay session instead of failing.
TEST_F(LoopbackMCPServerTest, EvictedRelaySessionIsMadeAgain) {
  runTask(server->serveRelayed(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"text"}})"));
  // Sixty-four new sessions are enough to push out the relay session, given the limit of 64 shown
  // above.
  for (int i = 0; i < 64; ++i) initialize(); // evicts the relay session
  const QByteArray answer =
      runTask(server->serveRelayed(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"text"}})"));
  EXPECT_TRUE(answer.contains("a/b"));
}

TEST_F(LoopbackMCPServerTest, StopCancelsCallsRefusesRequestsAndStartsAgainOnANewPort) {
  const std::string session = initialize();
  RawClient caller(port);
  caller.write(mcpPost(port, "test-token", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})",
                       withSession(session)));
  ASSERT_TRUE(test::waitUntil([&] { return probe->slowStarted == 1; }, std::chrono::seconds(5)));
  // The head is only a request line, with no Host or token, so the 503 below must come before any
  // other preflight check.
  const LoopbackHTTP::Head head = LoopbackHTTP::parseHead("POST /mcp HTTP/1.1");
  runTask(server->stop());
  // stop() closes the waiting connection without sending an answer, and the running tool call is
  // cancelled.
  EXPECT_TRUE(caller.waitForClose());
  EXPECT_TRUE(test::waitUntil([&] { return probe->slowCancelled == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(caller.responses().empty());
  ASSERT_TRUE(server->preflight(head).has_value());
  EXPECT_EQ(server->preflight(head)->status, 503);

  const quint16 oldPort = port;
  // A restart listens on a different port, and sessions made before the stop are gone, so the old
  // id gets 404.
  url = runTask(server->start());
  port = static_cast<quint16>(url.port());
  EXPECT_NE(port, oldPort);
  // Sessions from before stop are forgotten.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", withSession(session)).status, 404);
  EXPECT_EQ(initialize().size(), 22u);
}

// The constructor rejects an empty token, a read or idle timeout that is zero, negative, infinite
// or NaN, and a session limit of zero.
TEST(LoopbackMCPServerConstruction, RefusesBadSettings) {
  auto tools = std::make_shared<MCPToolRegistry>();
  // Builds a server and reports the kind of error it throws, or nullopt if construction succeeds.
  const auto kindOf = [&](LoopbackMCPServer::Options options) -> std::optional<LoopbackMCPServerError::Kind> {
    try {
      LoopbackMCPServer server(tools, std::move(options));
      return std::nullopt;
    } catch (const LoopbackMCPServerError &error) {
      return error.kind();
    }
  };
  using Kind = LoopbackMCPServerError::Kind;
  LoopbackMCPServer::Options options;
  // Default options must construct without error.
  EXPECT_EQ(kindOf(options), std::nullopt);
  options.bearerToken = "";
  EXPECT_EQ(kindOf(options), Kind::invalidToken);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    LoopbackMCPServer::Options read;
    read.readTimeout = bad;
    EXPECT_EQ(kindOf(read), Kind::invalidConfiguration) << bad;
    LoopbackMCPServer::Options idle;
    idle.idleTimeout = bad;
    EXPECT_EQ(kindOf(idle), Kind::invalidConfiguration) << bad;
  }
  LoopbackMCPServer::Options sessions;
  sessions.maxSessions = 0;
  EXPECT_EQ(kindOf(sessions), Kind::invalidConfiguration);

  // Without a configured token the server generates one of 43 characters. If the random source
  // fails, construction throws MCPBearerToken::Error, not LoopbackMCPServerError.
  LoopbackMCPServer generated(tools);
  EXPECT_EQ(generated.bearerToken().size(), 43u);
  MCPBearerToken::ScopedRandomSource failing([](std::span<std::uint8_t>) { return std::int32_t{-7}; });
  EXPECT_THROW(LoopbackMCPServer(tools, LoopbackMCPServer::Options{}), MCPBearerToken::Error);
}

} // namespace
} // namespace corvane
