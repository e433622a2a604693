/*
 * Checks the smoke run and the embedded host it drives. SmokeCheck::run starts the application's
 * MCP host, or uses a given endpoint, reaches it through the loopback client, prints one OK or
 * FAIL line through the print callback and returns 0 or 1. Its watchdog is the only path here that
 * calls terminate. `capturing` routes both callbacks into a Captured record, and `only` swaps in a
 * chosen tool list, so each case can check the exact output. The remaining tests pin the error
 * texts from describe, the OK line, and the two tools the host serves from a snapshot provider.
 */
#include "CorvaneMCPTools.h"
#include "EmbeddedMCPHost.h"
#include "SmokeCheck.h"

#include "CoroHarness.h"
#include "MCP/LoopbackMCPClient.h"
#include "MCP/MCPBearerToken.h"
#include "ScriptedHttpServer.h"
#include "Vault/DeviceSecretStore.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::ScriptedHttpServer;

// Holds each printed line and each status passed to terminate, in order, so a test can check the
// whole output without the process ending.
struct Captured {
  std::vector<std::string> lines;
  std::vector<int> terminated;
};

// The lambdas capture `captured` by reference, so it must outlive both the options and the task;
// every test keeps it on the stack until runTask returns.
SmokeCheck::Options capturing(Captured &captured) {
  SmokeCheck::Options options;
  options.print = [&captured](const std::string &line) { captured.lines.push_back(line); };
  options.terminate = [&captured](int status) { captured.terminated.push_back(status); };
  return options;
}

// Registers exactly the given names, duplicates included, each with a handler that returns null
// JSON. The snapshot provider is ignored.
EmbeddedMCPHost::ToolRegistration only(std::vector<std::string> names) {
  // `names` is captured by value, so the registration stays valid after this function returns.
  return [names](MCPToolRegistry &registry, EmbeddedSnapshotProvider) {
    for (const auto &name : names) {
      registry.registerTool(name, "d", JSONValue::Object{}, true,
                            [](JSONValue, CancelToken) -> QCoro::Task<JSONValue> { co_return JSONValue(); });
    }
  };
}

// With default options the host's own tools are used and the check passes. It returns 0, prints
// exactly one line and never calls terminate.
TEST(SmokeCheck, PassesWithTheApplicationTools) {
  Captured captured;
  EXPECT_EQ(runTask(SmokeCheck::run(capturing(captured))), 0);
  ASSERT_EQ(captured.lines.size(), 1u);
  // The line is a regular expression match on purpose: the port is the one really bound.
  const QRegularExpression line(QStringLiteral("^SMOKE OK port=[1-9][0-9]* tools=2$"));
  EXPECT_TRUE(line.match(QString::fromStdString(captured.lines[0])).hasMatch()) << captured.lines[0];
  EXPECT_TRUE(captured.terminated.empty());
}

TEST(SmokeCheck, FailureLines) {
  struct Case {
    const char *name;
    EmbeddedMCPHost::ToolRegistration tools;
    ScriptedHttpServer::Handler endpoint; // none: the host's own
    std::string line;
  };
  // Answers notifications with 202 and every other request with a valid initialize result carrying
  // no session header. The client therefore stops at "server issued no session".
  const auto initializeWithout = [](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    if (exchange->request().body.contains("notifications/")) return exchange->respond(202);
    exchange->respond(200, {{"Content-Type", "application/json"}},
                      R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"x","version":"1"}}})");
  };
  // In "one missing", corvane_status appears twice beside an unknown tool, yet only
  // corvane_list_bots is reported. Extra or repeated names neither satisfy nor spoil the check.
  const std::vector<Case> cases = {
      {"no tools", only({}), nullptr, "SMOKE FAIL: missing tools corvane_list_bots,corvane_status"},
      {"one missing", only({"corvane_status", "other", "corvane_status"}), nullptr,
       "SMOKE FAIL: missing tools corvane_list_bots"},
      {"401", {}, ScriptedHttpServer::replying(401), "SMOKE FAIL: HTTP 401 from the loopback endpoint"},
      {"no session", {}, initializeWithout, "SMOKE FAIL: server issued no session"},
  };
  for (const auto &c : cases) {
    // A fresh server for each case, so one case's handler never answers another. It is reached
    // only when the case supplies an endpoint.
    ScriptedHttpServer server;
    Captured captured;
    auto options = capturing(captured);
    options.tools = c.tools;
    // Only then does run talk to the scripted server's /mcp instead of starting its own host.
    if (c.endpoint) {
      server.setHandler(c.endpoint);
      options.endpoint = server.url(QStringLiteral("/mcp"));
    }
    EXPECT_EQ(runTask(SmokeCheck::run(options)), 1) << c.name;
    EXPECT_EQ(captured.lines, std::vector<std::string>{c.line}) << c.name;
  }
}

// The handler keeps each exchange and never replies, so the client waits forever. After 200ms the
// watchdog prints "timed out" and calls terminate with 1.
TEST(SmokeCheck, SilentEndpointEndsByTheWatchdogWithOneLine) {
  ScriptedHttpServer server;
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> held;
  server.setHandler([&held](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) { held.push_back(exchange); });
  Captured captured;
  auto options = capturing(captured);
  options.watchdog = 200ms;
  options.endpoint = server.url(QStringLiteral("/mcp"));
  // The task is started but not awaited, so the watchdog can fire while it is suspended on the
  // silent request.
  auto running = SmokeCheck::run(options);
  ASSERT_TRUE(test::waitUntil([&] { return !captured.terminated.empty(); }, 5s));
  EXPECT_EQ(captured.lines, std::vector<std::string>{"SMOKE FAIL: timed out"});
  EXPECT_EQ(captured.terminated, std::vector<int>{1});
  // Once the hung step ends, nothing more is printed.
  server.shutdown();
  // Shutting the server down ends the held request. The task then finishes with 1, and the failure
  // arriving after the timeout adds no second line.
  EXPECT_EQ(runTask(std::move(running)), 1);
  EXPECT_EQ(captured.lines.size(), 1u);
}

// A type describe cannot know, used to reach its fallback text.
class UnusualError : public std::exception {};

// Each known error maps to a fixed text, and a negative HTTP status is printed as given. Any other
// type, even a thrown int, becomes "unexpected error" plus the bare type name, without namespace,
// as runtime_error shows.
TEST(SmokeCheck, DescribesEveryError) {
  using ClientError = LoopbackMCPClient::ClientError;
  const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
      {std::make_exception_ptr(ClientError::httpStatus(-401)), "HTTP -401 from the loopback endpoint"},
      {std::make_exception_ptr(ClientError::rpcError(-32000, "bad")), "RPC error: bad"},
      {std::make_exception_ptr(ClientError::invalidResponse("tools/list result")), "invalid response: tools/list result"},
      {std::make_exception_ptr(ClientError::notInitialized()), "client not initialized"},
      {std::make_exception_ptr(ClientError::missingSessionHeader()), "server issued no session"},
      {std::make_exception_ptr(ClientError::insecureEndpoint()), "endpoint is not loopback"},
      {std::make_exception_ptr(DeviceSecretError::keychain(-25300)), "Keyring error -25300"},
      {std::make_exception_ptr(DeviceSecretError::emptyValue()), "Keyring value was empty"},
      {std::make_exception_ptr(MCPBearerToken::Error(-3)), "random generation failed (-3)"},
      {std::make_exception_ptr(LoopbackMCPServerError(LoopbackMCPServerError::Kind::listenerFailed, "busy")),
       "listener failed: busy"},
      {std::make_exception_ptr(LoopbackMCPServerError(LoopbackMCPServerError::Kind::alreadyRunning)), "server already running"},
      {std::make_exception_ptr(LoopbackMCPServerError(LoopbackMCPServerError::Kind::invalidToken)), "invalid bearer"},
      {std::make_exception_ptr(LoopbackMCPServerError(LoopbackMCPServerError::Kind::invalidConfiguration)),
       "invalid server configuration"},
      {std::make_exception_ptr(UnusualError()), "unexpected error UnusualError"},
      {std::make_exception_ptr(std::runtime_error("x")), "unexpected error runtime_error"},
      {std::make_exception_ptr(42), "unexpected error int"},
  };
  for (const auto &[error, text] : cases) EXPECT_EQ(SmokeCheck::describe(error), text);
  // The port comes from the URL, so an address with no explicit port gives port=0. The tool count
  // is printed as passed.
  EXPECT_EQ(SmokeCheck::okLine(QUrl(QStringLiteral("http://127.0.0.1/mcp")), 3), "SMOKE OK port=0 tools=3");
}

TEST(SmokeCheck, RandomFailureWhileBuildingTheHost) {
  // For this scope the token's random source returns -9. Building the host fails, and run reports
  // that code in its one FAIL line.
  MCPBearerToken::ScopedRandomSource failing([](std::span<std::uint8_t>) { return std::int32_t{-9}; });
  Captured captured;
  EXPECT_EQ(runTask(SmokeCheck::run(capturing(captured))), 1);
  EXPECT_EQ(captured.lines, std::vector<std::string>{"SMOKE FAIL: random generation failed (-9)"});
}

// Wraps a snapshot in a task that is already complete, the shape the host's provider must return.
QCoro::Task<EmbeddedSnapshot> fixed(EmbeddedSnapshot snapshot) { co_return snapshot; }

// Each case checks that the endpoint is unset before start and after stop. The tools are listed
// status first, with one closed empty schema. Every call, whatever its arguments, returns compact
// JSON with keys in alphabetical order; "1.2/b" shows the slash is left unescaped.
TEST(EmbeddedMCPHost, ToolsAnswerFromTheSnapshotWithSortedUnescapedText) {
  struct Case {
    EmbeddedSnapshot snapshot;
    std::string status;
    std::string bots;
  };
  // Read from the empty snapshot, so the expected text follows whatever version the build carries.
  const std::string version = EmbeddedSnapshot::empty().appVersion;
  const std::vector<Case> cases = {
      {EmbeddedSnapshot::empty(), R"({"app_version":")" + version + R"(","bot_count":0,"relay_state":"signed_out"})",
       R"({"bots":[]})"},
      {EmbeddedSnapshot{"1.2/b", 2, "connected", {{"0123456789ab", "ollama"}, {"ba9876543210", "claude_cli"}}},
       R"({"app_version":"1.2/b","bot_count":2,"relay_state":"connected"})",
       R"({"bots":[{"index":"0123456789ab","kind":"ollama"},{"index":"ba9876543210","kind":"claude_cli"}]})"},
  };
  for (const auto &c : cases) {
    // The snapshot is captured by value, so each provider call returns its own copy.
    EmbeddedMCPHost host([snapshot = c.snapshot]() { return fixed(snapshot); });
    EXPECT_FALSE(host.endpoint().has_value());
    const QUrl url = runTask(host.start());
    EXPECT_EQ(host.endpoint(), url);
    LoopbackMCPClient client(url, host.server().bearerToken());
    runTask(client.initialize());
    const auto tools = runTask(client.listTools());
    ASSERT_EQ(tools.size(), 2u);
    const JSONValue schema = JSONValue::Object{
        {"type", "object"}, {"properties", JSONValue::Object{}}, {"additionalProperties", false}};
    EXPECT_EQ(tools[0], (LoopbackMCPClient::ToolDescriptor{
                            "corvane_status",
                            "Returns the Corvane app version, the number of active bots, and the relay connection state.", schema}));
    EXPECT_EQ(tools[1], (LoopbackMCPClient::ToolDescriptor{
                            "corvane_list_bots",
                            "Lists the active bots by opaque index and kind. Names, endpoints, keys and key references are never included.",
                            schema}));
    // An empty object, an unknown key and null all give the same answer, so arguments are ignored.
    for (const JSONValue &arguments : {JSONValue(JSONValue::Object{}), JSONValue(JSONValue::Object{{"x", 1}}), JSONValue()}) {
      EXPECT_EQ(runTask(client.callTool("corvane_status", arguments)), (LoopbackMCPClient::ToolCallResult{c.status, false}));
      EXPECT_EQ(runTask(client.callTool("corvane_list_bots", arguments)), (LoopbackMCPClient::ToolCallResult{c.bots, false}));
    }
    runTask(host.stop());
    EXPECT_FALSE(host.endpoint().has_value());
  }
  // Runs any work still queued by the stopped hosts before the test ends.
  test::drainEvents();
}

TEST(EmbeddedMCPHost, EveryHostHasItsOwnToken) {
  const auto provider = [] { return fixed(EmbeddedSnapshot::empty()); };
  EmbeddedMCPHost first(provider);
  EmbeddedMCPHost second(provider);
  // Both hosts get tokens of the same length, and the next check shows the two differ.
  EXPECT_EQ(first.server().bearerToken().size(), 43u);
  EXPECT_EQ(second.server().bearerToken().size(), 43u);
  EXPECT_NE(first.server().bearerToken(), second.server().bearerToken());
}

} // namespace
} // namespace corvane
