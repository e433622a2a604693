#include "CoroHarness.h"
#include "MCP/LoopbackMCPServer.h"
#include "MCP/MCPToolRegistry.h"
#include "RelayPeers.h"
#include "Relay/RelayTunnelClient.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

QCoro::Task<JSONValue> echoArguments(JSONValue arguments) { co_return arguments; }
QCoro::Task<std::string> relayToken() { co_return "relay-token"; }

} // namespace

// A relay peer sends request frames; the tunnel client passes their bodies to a real loopback MCP
// server's relayed entry and frames its answers.
TEST(RelayEndToEnd, ToolsAnswerThroughTheTunnel) {
  auto tools = std::make_shared<MCPToolRegistry>();
  const JSONValue schema = JSONValue::Object{{"type", "object"}};
  const MCPToolHandler echo = [](JSONValue arguments, CancelToken) { return echoArguments(std::move(arguments)); };
  tools->registerTool("relay_echo", "Echoes its arguments.", schema, true, echo);
  tools->registerTool("local_echo", "Echoes on this computer only.", schema, false, echo);
  LoopbackMCPServer::Options serverOptions;
  serverOptions.bearerToken = "loopback-token";
  auto server = std::make_shared<LoopbackMCPServer>(tools, serverOptions);
  runTask(server->start());

  WebSocketRelayPeer peer;
  RelayTunnelClient::Options options;
  options.tls = TlsMaterial::shared().clientConfiguration();
  auto client = RelayTunnelClient::create(
      peer.url(), RelayTunnelClient::kStandardHeartbeatInterval, RelayBackoffPolicy::standard(), nullptr, relayToken,
      [server](QByteArray body, CancelToken token) { return server->serveRelayed(std::move(body), token); }, options);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return !peer.sessions().empty(); }, 10s));
  EXPECT_EQ(peer.last().authorization, QByteArray("Bearer relay-token"));

  const auto exchange = [&](const std::string &frame) {
    const auto before = peer.last().messages.size();
    peer.sendText(frame);
    EXPECT_TRUE(waitUntil([&] { return peer.last().messages.size() > before; }, 10s)) << frame;
    return peer.last().messages.empty() ? nlohmann::json() : nlohmann::json::parse(peer.last().messages.back());
  };

  const auto list = exchange(R"({"type":"req","id":"L","body":{"jsonrpc":"2.0","id":1,"method":"tools/list"}})");
  EXPECT_EQ(list["id"], "L");
  EXPECT_EQ(list["type"], "res");
  EXPECT_EQ(list["body"]["id"], 1);
  std::vector<std::string> names;
  for (const auto &tool : list["body"]["result"]["tools"]) names.push_back(tool["name"].get<std::string>());
  EXPECT_EQ(names, std::vector<std::string>{"relay_echo"}) << "only remote-allowed tools are listed";

  const std::string call =
      R"({"type":"req","id":"C","body":{"jsonrpc":"2.0","id":"c/1","method":"tools/call","params":{"name":"relay_echo","arguments":{"path":"a/b"}}}})";
  const auto called = exchange(call);
  EXPECT_EQ(called["id"], "C");
  EXPECT_EQ(called["body"]["id"], "c/1");
  EXPECT_EQ(called["body"]["result"]["isError"], false);
  EXPECT_EQ(called["body"]["result"]["content"][0]["text"], R"({"path":"a/b"})");
  EXPECT_NE(peer.last().messages.back().find(R"(\"a\/b\")"), std::string::npos)
      << "the frame escapes the slash inside the tool's text: " << peer.last().messages.back();

  const auto local = exchange(
      R"({"type":"req","id":"X","body":{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"local_echo"}}})");
  EXPECT_EQ(local["body"]["error"]["code"], -32001);

  exchange(R"({"type":"req","id":"P","body":{"jsonrpc":"2.0","id":"p","method":"ping"}})");
  EXPECT_EQ(peer.last().messages.back(),
            R"({"body":{"error":{"code":-32001,"message":"Relay access denied"},"id":"p","jsonrpc":"2.0"},"id":"P","type":"res"})");

  client->stop();
  runTask(server->stop());
  drainEvents();
}
