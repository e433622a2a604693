#include "MCP/MCPToolRegistry.h"

namespace corvane {

const char *MCPToolRegistryError::what() const noexcept {
  return kind_ == Kind::invalidName ? "The tool name must be 1 to 128 bytes long."
                                    : "The tool's input schema must be a JSON object.";
}

void MCPToolRegistry::registerTool(std::string name, std::string description, JSONValue inputSchema,
                                   bool remoteAllowed, MCPToolHandler handler) {
  if (name.empty() || name.size() > 128) throw MCPToolRegistryError(MCPToolRegistryError::Kind::invalidName);
  if (!inputSchema.asObject()) throw MCPToolRegistryError(MCPToolRegistryError::Kind::invalidSchema);
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    order_.push_back(name);
    it = entries_.emplace(name, Entry{}).first;
  }
  it->second = Entry{MCPToolDefinition{std::move(name), std::move(description), std::move(inputSchema), remoteAllowed},
                     std::move(handler)};
}

std::vector<MCPToolDefinition> MCPToolRegistry::definitions() const {
  std::vector<MCPToolDefinition> out;
  out.reserve(order_.size());
  for (const auto &name : order_) out.push_back(entries_.at(name).definition);
  return out;
}

std::optional<MCPToolHandler> MCPToolRegistry::handler(const std::string &name, bool remoteOnly) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  if (remoteOnly && !it->second.definition.remoteAllowed) return std::nullopt;
  return it->second.handler;
}

} // namespace corvane
