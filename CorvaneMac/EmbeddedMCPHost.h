#pragma once

// The application's loopback MCP server with its two tools and a bearer token made for this host
// alone, held only in memory.

#include "EmbeddedSnapshot.h"
#include "MCP/LoopbackMCPServer.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class EmbeddedMCPHost {
public:
  /// Puts the tools on a registry.
  using ToolRegistration = std::function<void(MCPToolRegistry &, EmbeddedSnapshotProvider)>;

  /// Makes a fresh token, registers the tools (the application's two by default) and builds the
  /// server (not listening yet). Throws MCPBearerToken::Error, MCPToolRegistryError or
  /// LoopbackMCPServerError.
  explicit EmbeddedMCPHost(EmbeddedSnapshotProvider snapshot, LoopbackMCPServer::Options options = {},
                           ToolRegistration registration = {});

  /// Starts listening on 127.0.0.1; records and returns the endpoint. Throws LoopbackMCPServerError.
  QCoro::Task<QUrl> start();
  /// Stops the server and forgets the endpoint. Never fails.
  QCoro::Task<void> stop();

  const std::optional<QUrl> &endpoint() const { return endpoint_; }
  LoopbackMCPServer &server() { return *server_; }

private:
  std::unique_ptr<LoopbackMCPServer> server_;
  std::optional<QUrl> endpoint_;
};

} // namespace corvane
