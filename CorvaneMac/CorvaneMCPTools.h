#pragma once

// The application's two read-only MCP tools: its status, and its active bots by opaque index and
// kind. Names, endpoints, keys and key references are never reachable through them.

#include "EmbeddedSnapshot.h"
#include "MCP/MCPToolRegistry.h"

namespace corvane::CorvaneMCPTools {

inline constexpr const char *statusTool = "corvane_status";
inline constexpr const char *listBotsTool = "corvane_list_bots";

/// Registers "corvane_status" then "corvane_list_bots", both remote-allowed, both taking no
/// arguments; each call answers from one snapshot. Throws MCPToolRegistryError.
void registerTools(MCPToolRegistry &registry, EmbeddedSnapshotProvider snapshot);

} // namespace corvane::CorvaneMCPTools
