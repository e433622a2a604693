#pragma once

// The tools the loopback MCP server offers: each tool's public definition and the handler that
// answers its calls, in the order of first registration.

#include "Models/JSONValue.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct MCPToolDefinition {
  std::string name;
  std::string description;
  JSONValue inputSchema;
  /// Whether calls that arrive through the relay tunnel may run the tool.
  bool remoteAllowed = false;
  bool operator==(const MCPToolDefinition &) const = default;
};

class MCPToolRegistryError : public std::exception {
public:
  enum class Kind { invalidName, invalidSchema };
  explicit MCPToolRegistryError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  const char *what() const noexcept override;
  bool operator==(const MCPToolRegistryError &other) const { return kind_ == other.kind_; }

private:
  Kind kind_;
};

/// A failure a tool reports to its caller: the message is shown to the MCP client as the tool's
/// error text. Any other failure is shown as "Tool failed", so internals never leak.
class MCPToolError : public std::exception {
public:
  explicit MCPToolError(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }
  const std::string &message() const { return message_; }

private:
  std::string message_;
};

/// Answers one call: the arguments in, the answer out. Runs in a task of its own; the token is
/// cancelled when the caller goes away, the client cancels the call, or the server stops.
using MCPToolHandler = std::function<QCoro::Task<JSONValue>(JSONValue arguments, CancelToken token)>;

class MCPToolRegistry {
public:
  /// Adds a tool, or replaces the definition and handler of one with the same name (it keeps its
  /// place). Throws `invalidName` for a name of 0 or more than 128 UTF-8 bytes, then
  /// `invalidSchema` when the schema is not a JSON object; a refused registration changes nothing.
  void registerTool(std::string name, std::string description, JSONValue inputSchema,
                    bool remoteAllowed, MCPToolHandler handler);
  /// The definitions in order of first registration.
  std::vector<MCPToolDefinition> definitions() const;
  /// The handler of `name`; none when unknown, or when `remoteOnly` and the tool is not remote-allowed.
  std::optional<MCPToolHandler> handler(const std::string &name, bool remoteOnly) const;

private:
  struct Entry {
    MCPToolDefinition definition;
    MCPToolHandler handler;
  };
  std::vector<std::string> order_;
  std::map<std::string, Entry> entries_;
};

} // namespace corvane
