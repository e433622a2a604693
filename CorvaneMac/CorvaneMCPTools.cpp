/*
 * Provides the empty snapshot and registers the two read-only MCP tools. Each call of either tool
 * awaits a fresh snapshot from the provider and copies only selected fields into its JSON answer.
 */
#include "CorvaneMCPTools.h"

#include "AppInfo.h"

namespace corvane {

const EmbeddedSnapshot &EmbeddedSnapshot::empty() {
  // A function-local static, built on first use and shared by every later caller.
  static const EmbeddedSnapshot snapshot{AppInfo::version(), 0, "signed_out", {}};
  return snapshot;
}

namespace CorvaneMCPTools {

void registerTools(MCPToolRegistry &registry, EmbeddedSnapshotProvider snapshot) {
  // One schema serves both tools: an object with no properties and additionalProperties false, so
  // the only arguments accepted are an empty object.
  const JSONValue schema = JSONValue::Object{
      {"type", "object"}, {"properties", JSONValue::Object{}}, {"additionalProperties", false}};
  registry.registerTool(
      statusTool, "Returns the Corvane app version, the number of active bots, and the relay connection state.",
      schema, true, [snapshot](JSONValue, CancelToken) -> QCoro::Task<JSONValue> {
        auto taking = snapshot();
        const EmbeddedSnapshot current = co_await taking;
        co_return JSONValue(JSONValue::Object{{"app_version", current.appVersion},
                                              {"bot_count", current.botCount},
                                              {"relay_state", current.relayState}});
      });
  registry.registerTool(
      listBotsTool,
      "Lists the active bots by opaque index and kind. Names, endpoints, keys and key references are never included.",
      schema, true, [snapshot](JSONValue, CancelToken) -> QCoro::Task<JSONValue> {
        auto taking = snapshot();
        const EmbeddedSnapshot current = co_await taking;
        JSONValue::Array bots;
        bots.reserve(current.bots.size());
        // Only index and kind leave each summary, and the answer keeps the snapshot's order of
        // bots.
        for (const auto &bot : current.bots) bots.push_back(JSONValue::Object{{"index", bot.index}, {"kind", bot.kind}});
        co_return JSONValue(JSONValue::Object{{"bots", std::move(bots)}});
      });
}

} // namespace CorvaneMCPTools
} // namespace corvane
