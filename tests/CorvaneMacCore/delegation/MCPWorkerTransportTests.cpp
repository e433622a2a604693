/*
 * Tests MCPWorkerTransport against WorkerServer, a loopback HTTP server that answers JSON-RPC
 * initialize, notifications/initialized and tools/call requests. Initialize answers can be held
 * and released in a batch, or made to fail with HTTP 500. The tests check that concurrent first
 * calls share one session setup and that a failed setup fails all its waiters and is retried on a
 * later call. They also check how tool errors, blank answers, cancellation and non-loopback
 * endpoints map to BotTransportError. Network answers need a running event loop, so waitFor spins
 * it until a condition holds.
 */
#include "../AgentTestSupport.h"
#include "CoroHarness.h"
#include "MCPWorkerTransport.h"
#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace corvane;
using corvane::test::drainEvents;
using corvane::test::runTask;
using Exchange = corvane::test::ScriptedHttpServer::Exchange;
using ClientError = LoopbackMCPClient::ClientError;

namespace {

/// A loopback MCP server offering the worker tool: initialisations can be held back or failed,
/// and the tool answers with a scripted text.
class WorkerServer {
public:
  WorkerServer() {
    server.setHandler([this](std::shared_ptr<Exchange> exchange) { handle(std::move(exchange)); });
  }

  // held is emptied before answering, and the held initializations are answered in arrival order,
  // so failInitializations applies to the earliest ones.
  void releaseInitializations() {
    auto waiting = std::exchange(held, {});
    for (auto &exchange : waiting) answerInitialize(exchange);
  }

  test::ScriptedHttpServer server;
  int initializations = 0;
  int failInitializations = 0;
  bool holdInitializations = false;
  std::vector<std::shared_ptr<Exchange>> held;
  std::string toolText = "  the worker's answer \n";
  bool toolError = false;
  std::vector<JSON> toolArguments;

private:
  static QByteArray answer(const JSON &id, JSON result) {
    return QByteArray::fromStdString(dumpJSON(JSON{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
  }

  // Each pending failure is used up by one bare 500 answer. Success returns a session header and
  // echoes the request id.
  void answerInitialize(const std::shared_ptr<Exchange> &exchange) {
    if (failInitializations > 0) {
      --failInitializations;
      exchange->respond(500);
      return;
    }
    const JSON body = parseJSON(exchange->request().body.toStdString());
    exchange->respond(200, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "session-1"}},
                      answer(body.at("id"), JSON{{"protocolVersion", "2025-06-18"},
                                                 {"capabilities", JSON::object()},
                                                 {"serverInfo", JSON{{"name", "worker"}, {"version", "1"}}}}));
  }

  void handle(std::shared_ptr<Exchange> exchange) {
    const JSON body = parseJSON(exchange->request().body.toStdString());
    const std::string method = body.at("method").get<std::string>();
    if (method == "initialize") {
      // Initializations are counted even while held, so the count shows how many session setups
      // the client attempted.
      ++initializations;
      if (holdInitializations) {
        held.push_back(exchange);
      } else {
        answerInitialize(exchange);
      }
    } else if (method == "notifications/initialized") {
      exchange->respond(202);
    } else if (method == "tools/call") {
      // The params of each tool call are kept so tests can check the tool name and the prompt
      // argument.
      toolArguments.push_back(body.at("params"));
      exchange->respond(200, {{"Content-Type", "application/json"}},
                        answer(body.at("id"), JSON{{"content", JSON::array({JSON{{"type", "text"}, {"text", toolText}}})},
                                                   {"isError", toolError}}));
    } else {
      exchange->respond(404);
    }
  }
};

ChatRequest prompt() {
  ChatRequest request;
  request.messages = {{ChatMessage::Role::system, "Do the subtask."}, {ChatMessage::Role::user, "Part one"}};
  return request;
}

/// Runs the event loop until `done` holds (network answers need real waiting), at most 5 s.
void waitFor(const std::function<bool()> &done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

std::optional<BotTransportError> failureOf(std::function<void()> call) { return test::errorOf<BotTransportError>(std::move(call)); }

class MCPWorkerTransportTest : public ::testing::Test {
protected:
  MCPWorkerTransport transport() {
    // The label "Worker MCP" is what the transport's error messages begin with.
    auto client = std::make_shared<LoopbackMCPClient>(fake_.server.url(QStringLiteral("/mcp")), "token");
    return MCPWorkerTransport(client, std::string(MCPWorkerTransport::defaultToolName), "Worker MCP");
  }
  WorkerServer fake_;
};

} // namespace

TEST_F(MCPWorkerTransportTest, ConcurrentFirstCallsShareOneInitialization) {
  auto worker = transport();
  fake_.holdInitializations = true;
  auto first = worker.complete(prompt(), {});
  auto second = worker.complete(prompt(), {});
  // Both calls are issued while the first initialize is held, so the second call has to join that
  // pending setup instead of starting its own.
  waitFor([&] { return !fake_.held.empty(); });
  drainEvents();
  EXPECT_EQ(fake_.initializations, 1);
  fake_.releaseInitializations();
  EXPECT_EQ(runTask(std::move(first)), "the worker's answer");
  EXPECT_EQ(runTask(std::move(second)), "the worker's answer");
  // A third call after setup reuses the session, so the server still sees only one initialize.
  EXPECT_EQ(runTask(worker.complete(prompt(), {})), "the worker's answer");
  EXPECT_EQ(fake_.initializations, 1);
  ASSERT_EQ(fake_.toolArguments.size(), 3u);
  EXPECT_EQ(fake_.toolArguments[0].at("name"), "run_subtask");
  // The system and user messages are joined with a blank line into the single "prompt" argument,
  // and the answer comes back trimmed.
  EXPECT_EQ(fake_.toolArguments[0].at("arguments"), (JSON{{"prompt", "Do the subtask.\n\nPart one"}}));
}

TEST_F(MCPWorkerTransportTest, AFailedInitializationFailsItsWaitersAndIsRetried) {
  auto worker = transport();
  fake_.holdInitializations = true;
  fake_.failInitializations = 1;
  auto first = worker.complete(prompt(), {});
  auto second = worker.complete(prompt(), {});
  waitFor([&] { return !fake_.held.empty(); });
  drainEvents();
  fake_.releaseInitializations();
  const auto expected = BotTransportError::providerFailure("Worker MCP returned HTTP 500");
  // The one 500 answer fails both waiting calls with the same error.
  EXPECT_EQ(failureOf([&] { runTask(std::move(first)); }), expected);
  EXPECT_EQ(failureOf([&] { runTask(std::move(second)); }), expected);
  fake_.holdInitializations = false;
  EXPECT_EQ(runTask(worker.complete(prompt(), {})), "the worker's answer");
  // The failed setup is not kept, so the next call initializes again, making two attempts in all.
  EXPECT_EQ(fake_.initializations, 2);
}

TEST_F(MCPWorkerTransportTest, ToolErrorsAndEmptyAnswers) {
  auto worker = transport();
  fake_.toolError = true;
  fake_.toolText = "";
  // A tool error with empty text gets a generic message, while a tool error with text uses that
  // text.
  EXPECT_EQ(failureOf([&] { runTask(worker.complete(prompt(), {})); }),
            BotTransportError::providerFailure("Worker MCP reported an error"));
  fake_.toolText = "the tool broke";
  EXPECT_EQ(failureOf([&] { runTask(worker.complete(prompt(), {})); }), BotTransportError::providerFailure("the tool broke"));
  fake_.toolError = false;
  fake_.toolText = " \n";
  // A successful answer that is only whitespace counts as no output.
  EXPECT_EQ(failureOf([&] { runTask(worker.complete(prompt(), {})); }),
            BotTransportError::providerFailure("Worker MCP returned no output"));

  CancelSource cancelled;
  cancelled.cancel();
  // A token cancelled before the call gives the cancelled error.
  EXPECT_EQ(failureOf([&] { runTask(worker.complete(prompt(), cancelled.token())); }), BotTransportError::cancelled());

  auto remote = MCPWorkerTransport(std::make_shared<LoopbackMCPClient>(QUrl(QStringLiteral("https://example.com/mcp")), "t"),
                                   "run_subtask", "Remote");
  // A non-loopback URL is refused, and the message carries the transport's own label.
  EXPECT_EQ(failureOf([&] { runTask(remote.complete(prompt(), {})); }),
            BotTransportError::providerFailure("Remote refused a non-loopback endpoint"));
}

TEST(BotTransportError, MapWordsEveryClientError) {
  using E = BotTransportError;
  struct Case {
    ClientError error;
    const char *text;
  };
  const Case cases[] = {
      {ClientError::httpStatus(401), "mcp returned HTTP 401"},
      {ClientError::rpcError(-32601, "Unknown tool"), "Unknown tool"},
      {ClientError::rpcError(-32601, ""), "mcp rejected the call"},
      {ClientError::invalidResponse("tools/call result"), "mcp returned an invalid response (tools/call result)"},
      {ClientError::notInitialized(), "mcp session was not established"},
      {ClientError::missingSessionHeader(), "mcp session was not established"},
      {ClientError::insecureEndpoint(), "mcp refused a non-loopback endpoint"},
  };
  // The label passed to map starts each message. An RPC error uses its own message if it is
  // non-empty, and both session errors share one text.
  for (const auto &c : cases) EXPECT_EQ(E::map(std::make_exception_ptr(c.error), "mcp"), E::providerFailure(c.text));
}
