/*
 * Tests LoopbackMCPClient, which speaks JSON-RPC over HTTP to an MCP endpoint on the local
 * machine. Most tests use a ScriptedHttpServer whose handler picks an answer from each request
 * body, and the last test uses a real LoopbackMCPServer. A client must call initialize first,
 * which sends the initialize request and then the initialized notice and keeps any session id.
 * Later calls carry that id along with the token and protocol headers. The tests cover the
 * endpoint rule, how answers are checked and mapped to ClientError kinds, answers sent as event
 * streams, and the single notice sent when a call is cancelled.
 */
#include "McpTestSupport.h"

#include "CoroHarness.h"
#include "MCP/LoopbackMCPClient.h"
#include "Net/ProviderError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using ClientError = LoopbackMCPClient::ClientError;
using test::runTask;
using test::ScriptedHttpServer;

// Carries session id s1, which every request after initialize must echo.
const HTTPHeaders kJSON{{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s1"}};

// The id must match the initialize request's id for the client to accept the answer.
QByteArray initializeAnswer(std::int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
         R"(,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"n","version":"v"},"capabilities":{}}})";
}

/// A server that answers initialize and the initialized notice, then `answer` for the request
/// after them (the body given is the whole answer; `id` 2 is expected).
ScriptedHttpServer::Handler scripted(int status, HTTPHeaders headers, QByteArray body) {
  // Picks the answer from the body: initialize gets a JSON answer with id 1, any notification gets
  // 202, and anything else gets the fixed answer. Only one request follows the handshake, so its
  // id is 2.
  return [status, headers, body](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const QByteArray request = exchange->request().body;
    if (request.contains(R"("method":"initialize")")) return exchange->respond(200, kJSON, initializeAnswer(1));
    if (request.contains("notifications/")) return exchange->respond(202);
    exchange->respond(status, headers, body);
  };
}

JSONValue requestJSON(const test::RecordedRequest &request) { return MCPJSONRPC::decode(request.body); }

TEST(LoopbackMCPClient, RequestsCarryIdsHeadersAndTheSession) {
  ScriptedHttpServer server;
  server.setHandler(scripted(200, kJSON, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"));
  LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "tok");
  const auto info = runTask(client.initialize());
  EXPECT_EQ(info, (LoopbackMCPClient::ServerInfo{"n", "v", "2025-06-18"}));
  EXPECT_EQ(runTask(client.listTools()).size(), 0u);
  ASSERT_EQ(server.requestCount(), 3);
  const auto &requests = server.requests();
  // Request ids count from 1. The notice has no id, so listTools gets id 2.
  EXPECT_EQ(requestJSON(requests[0]).asObject()->at("id"), JSONValue(1));
  EXPECT_EQ(requestJSON(requests[0]).asObject()->at("params"),
            JSONValue(JSONValue::Object{{"protocolVersion", "2025-06-18"},
                                        {"capabilities", JSONValue::Object{}},
                                        {"clientInfo", JSONValue::Object{{"name", "corvane-loopback-client"}, {"version", "1.0"}}}}));
  EXPECT_EQ(requests[1].body, QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(requestJSON(requests[2]).asObject()->at("id"), JSONValue(2));
  // The first request cannot carry a session yet. Every later one echoes the s1 received in the
  // initialize answer.
  EXPECT_EQ(requests[0].header("mcp-session-id"), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[static_cast<std::size_t>(i)].header("authorization"), QByteArray("Bearer tok"));
    EXPECT_EQ(requests[static_cast<std::size_t>(i)].header("accept"), QByteArray("application/json, text/event-stream"));
    // The protocol version header is sent even on initialize, before the server has named its
    // version.
    EXPECT_EQ(requests[static_cast<std::size_t>(i)].header("mcp-protocol-version"), QByteArray("2025-06-18"));
    EXPECT_EQ(requests[static_cast<std::size_t>(i)].header("content-type"), QByteArray("application/json"));
    if (i > 0) {
      EXPECT_EQ(requests[static_cast<std::size_t>(i)].header("mcp-session-id"), QByteArray("s1"));
    }
  }
}

TEST(LoopbackMCPClient, EndpointRule) {
  const std::vector<std::pair<QString, bool>> cases = {
      {QStringLiteral("HTTP://LOCALHOST:1/mcp"), true},
      {QStringLiteral("http://127.0.0.1/x"), true},
      {QStringLiteral("https://127.0.0.1:1/mcp"), false},
      {QStringLiteral("http://127.0.0.2:1/mcp"), false},
      {QStringLiteral("http://[::1]:1/mcp"), false},
      {QStringLiteral("http://localhost.example:1/mcp"), false},
      {QStringLiteral("/mcp"), false},
  };
  ScriptedHttpServer server;
  for (const auto &[url, accepted] : cases) {
    LoopbackMCPClient client(QUrl(url), "t");
    try {
      runTask(client.initialize(), 5s);
    } catch (const ClientError &error) {
      // A refused endpoint fails with insecureEndpoint before any request. An accepted one reaches
      // a port where nothing listens and fails in transport.
      EXPECT_EQ(error.kind() == ClientError::Kind::insecureEndpoint, !accepted) << url.toStdString();
    } catch (...) {
      EXPECT_TRUE(accepted) << url.toStdString(); // nothing listens there: a transport failure
    }
  }
  EXPECT_EQ(server.requestCount(), 0);
}

// Gives the ClientError thrown, or nullopt on success. Other exceptions pass through.
std::optional<ClientError> outcome(const std::function<void()> &call) {
  try {
    call();
  } catch (const ClientError &error) {
    return error;
  }
  return std::nullopt;
}

TEST(LoopbackMCPClient, AnswersAndTheirErrors) {
  struct Case {
    const char *name;
    int status;
    QByteArray body;
    std::optional<ClientError> listError;
    std::optional<ClientError> callError;
  };
  const QByteArray tool = R"({"name":"a","description":"d","inputSchema":{}})";
  // The answer id must be the integer 2, so "2", 2.0 and non-objects fail as an id mismatch. An
  // error member wins over a result, a missing or non-integer code becomes -32603, and a missing
  // message becomes "". HTTP 202 and redirects fail with their status. Listing needs a tools array
  // of full descriptors, and a call needs a first content item with text.
  const std::vector<Case> cases = {
      {"string id", 200, R"({"jsonrpc":"2.0","id":"2","result":{}})", ClientError::invalidResponse("response id mismatch"),
       ClientError::invalidResponse("response id mismatch")},
      {"real id", 200, R"({"jsonrpc":"2.0","id":2.0,"result":{}})", ClientError::invalidResponse("response id mismatch"),
       ClientError::invalidResponse("response id mismatch")},
      {"not an object", 200, R"([1])", ClientError::invalidResponse("response id mismatch"),
       ClientError::invalidResponse("response id mismatch")},
      {"not json", 200, "nope", ClientError::invalidResponse("body is not JSON"), ClientError::invalidResponse("body is not JSON")},
      {"too deep", 200, QByteArray(600, '['), ClientError::invalidResponse("body is not JSON"),
       ClientError::invalidResponse("body is not JSON")},
      {"error without code", 200, R"({"id":2,"error":{"message":"m"}})", ClientError::rpcError(-32603, "m"),
       ClientError::rpcError(-32603, "m")},
      {"code as string", 200, R"({"id":2,"error":{"code":"5","message":"m"}})", ClientError::rpcError(-32603, "m"),
       ClientError::rpcError(-32603, "m")},
      {"code without message", 200, R"({"id":2,"error":{"code":-5}})", ClientError::rpcError(-5, ""), ClientError::rpcError(-5, "")},
      {"error beside result", 200, R"({"id":2,"error":{"code":1,"message":"x"},"result":{}})", ClientError::rpcError(1, "x"),
       ClientError::rpcError(1, "x")},
      {"no result", 200, R"({"id":2})", ClientError::invalidResponse("missing result"), ClientError::invalidResponse("missing result")},
      {"202 to a request", 202, R"({"id":2,"result":{}})", ClientError::httpStatus(202), ClientError::httpStatus(202)},
      {"redirect", 302, "", ClientError::httpStatus(302), ClientError::httpStatus(302)},
      {"tool lacking description", 200, R"({"id":2,"result":{"tools":[)" + tool + R"(,{"name":"b","inputSchema":{}}]}})",
       ClientError::invalidResponse("tool descriptor"), ClientError::invalidResponse("tools/call result")},
      {"tools not an array", 200, R"({"id":2,"result":{"tools":{}}})", ClientError::invalidResponse("tools/list result"),
       ClientError::invalidResponse("tools/call result")},
      {"first content without text", 200, R"({"id":2,"result":{"content":[{"type":"image"},{"text":"t"}]}})",
       ClientError::invalidResponse("tools/list result"), ClientError::invalidResponse("tools/call result")},
      {"empty content", 200, R"({"id":2,"result":{"content":[]}})", ClientError::invalidResponse("tools/list result"),
       ClientError::invalidResponse("tools/call result")},
      {"isError as a string", 200, R"({"id":2,"result":{"content":[{"text":"t"}],"isError":"true"}})",
       ClientError::invalidResponse("tools/list result"), std::nullopt},
  };
  for (const auto &c : cases) {
    // Each answer is tried for both listTools and callTool with a fresh server and client, since
    // one answer can fail the two calls differently.
    for (const bool listing : {true, false}) {
      ScriptedHttpServer server;
      HTTPHeaders headers = kJSON;
      // The redirect points back at the same server, so a followed redirect would show up in the
      // request count.
      if (c.status == 302) headers.emplace_back("Location", server.url(QStringLiteral("/other")).toEncoded());
      server.setHandler(scripted(c.status, headers, c.body));
      LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "t");
      runTask(client.initialize());
      const auto error = outcome([&] {
        if (listing) {
          runTask(client.listTools());
        } else {
          const auto result = runTask(client.callTool("a", JSONValue::Object{}));
          // Only the "isError as a string" case reaches this point, and a non-boolean isError
          // reads as false.
          EXPECT_EQ(result, (LoopbackMCPClient::ToolCallResult{"t", false})) << c.name;
        }
      });
      EXPECT_EQ(error, listing ? c.listError : c.callError) << c.name << (listing ? " (list)" : " (call)");
      // Three requests: initialize, the initialized notice, and the one call.
      EXPECT_EQ(server.requestCount(), 3) << c.name; // a redirect is not followed
    }
  }
}

TEST(LoopbackMCPClient, HandshakeFailures) {
  struct Case {
    const char *name;
    ScriptedHttpServer::Handler handler;
    std::optional<ClientError> error;
    bool sessionKept;
  };
  // The same answer goes to initialize and any other request, while the notice gets noticeStatus.
  const auto answering = [](int status, HTTPHeaders headers, QByteArray body, int noticeStatus) {
    return [=](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
      if (exchange->request().body.contains("notifications/")) return exchange->respond(noticeStatus);
      exchange->respond(status, headers, body);
    };
  };
  // The session is kept once initialize gets a result, even when that result or the notice then
  // fails. An error answer or a 401 leaves none.
  const std::vector<Case> cases = {
      {"401", answering(401, {}, {}, 202), ClientError::httpStatus(401), false},
      {"200 to the notice", answering(200, kJSON, initializeAnswer(1), 200), ClientError::httpStatus(200), true},
      {"bad result", answering(200, kJSON, R"({"id":1,"result":{"protocolVersion":1}})", 202),
       ClientError::invalidResponse("initialize result"), true},
      {"error answer", answering(200, kJSON, R"({"id":1,"error":{"code":-1,"message":"no"}})", 202),
       ClientError::rpcError(-1, "no"), false},
  };
  for (const auto &c : cases) {
    ScriptedHttpServer server;
    server.setHandler(c.handler);
    LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "t");
    EXPECT_EQ(outcome([&] { runTask(client.initialize()); }), c.error) << c.name;
    EXPECT_EQ(client.sessionID().has_value(), c.sessionKept) << c.name;
  }
}

TEST(LoopbackMCPClient, SessionIsOptionalButInitializeIsNot) {
  ScriptedHttpServer server;
  server.setHandler([](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const QByteArray body = exchange->request().body;
    if (body.contains("notifications/")) return exchange->respond(202);
    // The handler echoes each request's id, so answers stay valid without relying on the
    // numbering.
    const std::int64_t id = *MCPJSONRPC::decode(body).asObject()->at("id").asInt();
    if (body.contains(R"("method":"initialize")")) {
      return exchange->respond(200, {{"Content-Type", "application/json"}}, initializeAnswer(id));
    }
    exchange->respond(200, {{"Content-Type", "application/json"}},
                      R"({"id":)" + QByteArray::number(id) + R"(,"result":{"tools":[]}})");
  });
  LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "t");
  // Calls before initialize fail with notInitialized and send nothing.
  EXPECT_EQ(outcome([&] { runTask(client.listTools()); }), ClientError::notInitialized());
  EXPECT_EQ(outcome([&] { runTask(client.callTool("x", JSONValue())); }), ClientError::notInitialized());
  EXPECT_EQ(server.requestCount(), 0);
  runTask(client.initialize());
  // No Mcp-Session-Id in the answer leaves no session, and the requests after it carry none.
  EXPECT_EQ(client.sessionID(), std::nullopt);
  EXPECT_TRUE(runTask(client.listTools()).empty());
  EXPECT_EQ(server.requests()[2].header("mcp-session-id"), std::nullopt);
}

TEST(LoopbackMCPClient, EventStreamAnswerSkipsNotificationsAndRequests) {
  // Events end at a blank line. Lines starting with ':' and the event field are ignored, and the
  // third event's JSON spans two data lines that are joined. A notification and a server request
  // with the same id 2 are skipped, because the answer is the event carrying id 2 with a result or
  // error.
  const QByteArray stream =
      "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"sampling/createMessage\"}\n\n"
      ": comment\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\n"
      "data: \"result\":{\"content\":[{\"type\":\"text\",\"text\":\"done\"}],\"isError\":true}}\n\n";
  ScriptedHttpServer server;
  server.setHandler(scripted(200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s"}}, stream));
  LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "t");
  runTask(client.initialize());
  EXPECT_EQ(runTask(client.callTool("a", JSONValue::Object{})), (LoopbackMCPClient::ToolCallResult{"done", true}));

  // A stream that ends without the answer.
  ScriptedHttpServer silent;
  // The only answer in this stream has id 3, so the request with id 2 finds no result.
  silent.setHandler(scripted(200, {{"Content-Type", "text/event-stream"}}, "data: {\"id\":3,\"result\":{}}\n\n"));
  LoopbackMCPClient other(silent.url(QStringLiteral("/mcp")), "t");
  runTask(other.initialize());
  EXPECT_EQ(outcome([&] { runTask(other.listTools()); }), ClientError::invalidResponse("missing result"));
  // An error answer also counts, and the last event is used without a closing blank line.
  EXPECT_EQ(LoopbackMCPClient::answerInEventStream("data: {\"id\":7,\"error\":{}}", 7), QByteArray("{\"id\":7,\"error\":{}}"));
}

TEST(LoopbackMCPClient, CancellingACallSendsOneNoticeWithoutWaitingForIt) {
  ScriptedHttpServer server;
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> held;
  // Every request after the handshake is held unanswered, so the call can finish only by
  // cancellation.
  server.setHandler([&held](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const QByteArray body = exchange->request().body;
    if (body.contains(R"("method":"initialize")")) return exchange->respond(200, kJSON, initializeAnswer(1));
    if (body.contains("notifications/initialized")) return exchange->respond(202);
    held.push_back(exchange); // the call and the notice are never answered
  });
  LoopbackMCPClient client(server.url(QStringLiteral("/mcp")), "t");
  runTask(client.initialize());
  CancelSource cancel;
  // The lambda captures nothing and takes its inputs as parameters. Captures would live in the
  // temporary lambda, which is gone while the coroutine is suspended, but parameters are copied
  // into the coroutine frame. The client is passed by reference and outlives the task.
  auto calling = [](LoopbackMCPClient &client, CancelToken token) -> QCoro::Task<bool> {
    try {
      co_await client.callTool("slow", JSONValue::Object{}, token);
    } catch (const CancelledError &) {
      co_return true;
    }
    co_return false;
  }(client, cancel.token());
  ASSERT_TRUE(test::waitUntil([&] { return held.size() == 1; }, 5s));
  cancel.cancel();
  // The cancelled call ends within 2 s with CancelledError, without waiting for the unanswered
  // request.
  EXPECT_TRUE(runTask(std::move(calling), 2s));
  ASSERT_TRUE(test::waitUntil([&] { return held.size() == 2; }, 5s));
  const auto &notice = held[1]->request();
  // The notice names request id 2 and gives the fixed reason. It carries the session and protocol
  // headers like any request.
  EXPECT_EQ(notice.body,
            QByteArray(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"client cancelled","requestId":2}})"));
  EXPECT_EQ(notice.header("mcp-session-id"), QByteArray("s1"));
  EXPECT_EQ(notice.header("accept"), QByteArray("application/json, text/event-stream"));
  EXPECT_EQ(notice.header("mcp-protocol-version"), QByteArray("2025-06-18"));
  // Waits 100 ms so that any second notice would arrive before the count is checked.
  test::waitUntil([] { return false; }, 100ms);
  EXPECT_EQ(held.size(), 2u);
  // Shutting down while exchanges are still held, then draining events, lets their teardown finish
  // before the test ends.
  server.shutdown();
  test::drainEvents();
}

TEST(LoopbackMCPClient, AgainstTheLoopbackServer) {
  auto probe = std::make_shared<test::ToolProbe>();
  LoopbackMCPServer server(test::sampleTools(probe), LoopbackMCPServer::Options{});
  // start() yields the URL to reach, and the server makes up the bearer token the client must
  // send.
  const QUrl url = runTask(server.start());
  LoopbackMCPClient client(url, server.bearerToken());
  EXPECT_EQ(runTask(client.initialize()).name, "corvane-mcp");
  EXPECT_EQ(runTask(client.listTools()).size(), 6u);
  EXPECT_EQ(runTask(client.callTool("text", JSONValue())), (LoopbackMCPClient::ToolCallResult{"a/b", false}));
  // A tool that reports a failure comes back as a result with isError true. An unknown tool is a
  // JSON-RPC error.
  EXPECT_EQ(runTask(client.callTool("explains", JSONValue())), (LoopbackMCPClient::ToolCallResult{"nope", true}));
  EXPECT_EQ(outcome([&] { runTask(client.callTool("missing", JSONValue())); }),
            ClientError::rpcError(-32602, "Unknown tool: missing"));

  // A cancelled call reaches the tool through the server.
  CancelSource cancel;
  auto calling = [](LoopbackMCPClient &client, CancelToken token) -> QCoro::Task<void> {
    try {
      co_await client.callTool("slow", JSONValue(), token);
    } catch (...) {
    }
  }(client, cancel.token());
  // The probe counts when the slow tool starts and when its cancellation arrives, which shows the
  // client's notice reached the tool.
  ASSERT_TRUE(test::waitUntil([&] { return probe->slowStarted == 1; }, 5s));
  cancel.cancel();
  runTask(std::move(calling), 5s);
  EXPECT_TRUE(test::waitUntil([&] { return probe->slowCancelled == 1; }, 5s));

  LoopbackMCPClient wrongToken(url, "nope");
  // A wrong token is refused with 401 at initialize.
  EXPECT_EQ(outcome([&] { runTask(wrongToken.initialize()); }), ClientError::httpStatus(401));
  runTask(server.stop());
  test::drainEvents();
}

} // namespace
} // namespace corvane
