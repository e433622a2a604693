/*
 * Tests the MCP server that AppModel hosts on loopback, in five parts. First, a bot id becomes an
 * opaque index. Second, the relay status maps to the snapshot's relay_state text. Third, starting
 * the host serves the bot roster and only then starts the relay. Fourth, a host that cannot start
 * leaves the server and relay untouched. Fifth, the snapshot function given to the host does not
 * keep the model alive. Each case builds a ConversationHarness and takes the model from loaded();
 * h.relayFactoryCalls counts relay creations.
 */
#include "ConversationHarness.h"
#include "AppInfo.h"
#include "MCP/LoopbackMCPClient.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Builds the exact JSON that corvane_list_bots should return from the model's current active bots.
// There is one object per bot with its opaque index and kind identifier, comma-joined in
// activeBots order, so an archive shows up the next time it is called.
std::string listText(const AppModel &model) {
  std::string text = R"({"bots":[)";
  bool first = true;
  for (const auto &bot : model.activeBots()) {
    if (!first) text += ",";
    first = false;
    text += R"({"index":")" + AppModel::opaqueIndex(bot.id()) + R"(","kind":")" + std::string(bot.kind().kindIdentifier()) + R"("})";
  }
  return text + "]}";
}

// Stores a relay token under the session account in the harness's item store. Whether the relay
// starts then depends only on the MCP server coming up.
void storeRelayToken(ConversationHarness &h) {
  runTask(DeviceSecretStore(h.items).store("relay-token", std::string(RelayConnectionModel::sessionAccount)));
}

} // namespace

TEST(EmbeddedMCP, OpaqueIndexHashesTheUpperCaseIdentifier) {
  const QUuid id(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
  // The expected index is a fixed value, not recomputed here, so any change to how the index is
  // derived fails this check.
  EXPECT_EQ(AppModel::opaqueIndex(id), "949960179bb0");
  // This value is the index of the lower-case text. Matching it would mean the identifier was not
  // upper-cased before hashing.
  EXPECT_NE(AppModel::opaqueIndex(id), "b693983458c9") << "the index of the lower-case text";
}

TEST(EmbeddedMCP, RelayStateFollowsTheIndicator) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  // Before any relay status is applied, the snapshot reports signed_out.
  EXPECT_EQ(model.embeddedSnapshot().relayState, "signed_out");
  const WallTime t{};
  // Reconnecting is tried with two attempt counts, showing that the count never appears in the
  // state text.
  const std::pair<RelayStatus, const char *> cases[] = {
      {RelayStatus::reconnecting(1, t), "reconnecting"}, {RelayStatus::reconnecting(9, t), "reconnecting"},
      {RelayStatus::connecting(), "connecting"},         {RelayStatus::connected(t), "connected"},
      {RelayStatus::disconnected(), "disconnected"},     {RelayStatus::stopped(), "stopped"},
  };
  for (const auto &[status, state] : cases) {
    model.relay()->apply(status);
    EXPECT_EQ(model.embeddedSnapshot().relayState, state);
  }
}

TEST(EmbeddedMCP, TheToolsServeTheRosterOverLoopbackAndTheRelayStartsAfterwards) {
  ConversationHarness h;
  storeRelayToken(h);
  AppModel &model = h.loaded();
  // Before startEmbeddedMCP runs, the status already reads Starting.
  EXPECT_EQ(model.mcpStatus(), "Starting");
  runTask(model.startEmbeddedMCP());
  ASSERT_EQ(model.mcpStatus(), "Running on 127.0.0.1");
  ASSERT_TRUE(model.mcpEndpoint());
  ASSERT_TRUE(model.mcpHost());
  const QUrl endpoint = *model.mcpHost()->endpoint();
  // The expected endpoint string takes its port from the host's own URL rather than fixing one.
  EXPECT_EQ(*model.mcpEndpoint(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(endpoint.port()).toStdString());
  EXPECT_FALSE(model.notice());
  EXPECT_EQ(h.relayFactoryCalls, 1) << "the relay is started once the server listens";

  // The client sends the bearer token held by the running server, and must initialize before any
  // tool call.
  LoopbackMCPClient client(endpoint, model.mcpHost()->server().bearerToken());
  runTask(client.initialize());
  const auto call = [&](const char *tool) { return runTask(client.callTool(tool, JSONValue::Object{})).text; };
  // bot_count reflects the harness's three bots, and the relay started above reads disconnected.
  EXPECT_EQ(call("corvane_status"), R"({"app_version":")" + AppInfo::version() + R"(","bot_count":3,"relay_state":"disconnected"})");
  EXPECT_EQ(call("corvane_list_bots"), listText(model));

  // Archiving a bot must show in the next tool call without a restart, so the tools read the model
  // on each call.
  runTask(model.archiveBot(h.botNamed("Codex Bot").id()));
  const std::string afterArchive = call("corvane_list_bots");
  EXPECT_EQ(afterArchive, listText(model));
  EXPECT_EQ(afterArchive.find("claude_cli") != std::string::npos && afterArchive.find("codex_cli") == std::string::npos, true);
  EXPECT_NE(call("corvane_status").find(R"("bot_count":2)"), std::string::npos);
}

TEST(EmbeddedMCP, AHostThatCannotStartLeavesTheServerUnavailableAndTheRelayAlone) {
  // There are two ways to fail. The factory can throw during construction, or it can return a host
  // it has already started, so the model's own start is refused.
  const std::vector<std::pair<const char *, AppModel::HostFactory>> failures = {
      {"construction", [](EmbeddedSnapshotProvider) -> std::shared_ptr<EmbeddedMCPHost> {
         throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::invalidConfiguration);
       }},
      {"start", [](EmbeddedSnapshotProvider snapshot) {
         auto host = std::make_shared<EmbeddedMCPHost>(std::move(snapshot));
         runTask(host->start()); // a second start is refused
         return host;
       }},
  };
  // Each failure gets a fresh harness with a stored token, so only the failed start decides the
  // outcome.
  for (const auto &[what, factory] : failures) {
    ConversationHarness h;
    storeRelayToken(h);
    h.hostFactory = factory;
    AppModel &model = h.loaded();
    runTask(model.startEmbeddedMCP());
    EXPECT_EQ(model.mcpStatus(), "Unavailable") << what;
    EXPECT_EQ(model.notice(), std::string("The local MCP server did not start.")) << what;
    EXPECT_FALSE(model.mcpEndpoint()) << what;
    EXPECT_FALSE(model.mcpHost()) << what;
    EXPECT_EQ(h.relayFactoryCalls, 0) << what;
    // With no server the relay is never created, so its indicator still shows signed out despite
    // the stored token.
    EXPECT_EQ(model.relay()->indicator(), RelayIndicator::of(RelayIndicator::Kind::signedOut)) << what;
  }
}

TEST(EmbeddedMCP, TheSnapshotFunctionNeverKeepsTheModel) {
  ConversationHarness h;
  EmbeddedSnapshotProvider provider;
  // The factory keeps a copy of the snapshot provider the model hands over, so the test can call
  // it after the model is gone.
  h.hostFactory = [&provider](EmbeddedSnapshotProvider snapshot) {
    provider = snapshot;
    return std::make_shared<EmbeddedMCPHost>(std::move(snapshot));
  };
  AppModel &model = h.loaded();
  runTask(model.startEmbeddedMCP());
  ASSERT_TRUE(provider);
  // While the model is alive, the provider returns the model's live snapshot.
  EXPECT_EQ(runTask(provider()).botCount, 3);
  EXPECT_EQ(runTask(provider()), model.embeddedSnapshot());
  auto host = model.mcpHost();
  // The model is destroyed while the host and the provider copy outlive it. After pending events
  // drain, the provider must return the empty snapshot instead of reaching the model.
  h.model.reset();
  drainEvents();
  EXPECT_EQ(runTask(provider()), EmbeddedSnapshot::empty());
  // The host kept in `host` is stopped by the test, since its model no longer exists.
  runTask(host->stop());
}
