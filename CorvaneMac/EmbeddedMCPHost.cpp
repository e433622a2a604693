/*
 * Builds a loopback MCP server with a freshly generated bearer token and either the given tools or
 * the application's own, and records the endpoint between start and stop.
 */
#include "EmbeddedMCPHost.h"

#include "CorvaneMCPTools.h"
#include "MCP/MCPBearerToken.h"

namespace corvane {

EmbeddedMCPHost::EmbeddedMCPHost(EmbeddedSnapshotProvider snapshot, LoopbackMCPServer::Options options,
                                 ToolRegistration registration) {
  // Any token already in the passed options is overwritten, so each host uses a token of its own.
  options.bearerToken = MCPBearerToken::generate();
  auto registry = std::make_shared<MCPToolRegistry>();
  if (registration) {
    registration(*registry, std::move(snapshot));
  } else {
    CorvaneMCPTools::registerTools(*registry, std::move(snapshot));
  }
  server_ = std::make_unique<LoopbackMCPServer>(std::move(registry), std::move(options));
}

QCoro::Task<QUrl> EmbeddedMCPHost::start() {
  auto starting = server_->start();
  const QUrl url = co_await starting;
  // Recorded only once the server reports its URL; a start that throws leaves endpoint_ as it was.
  endpoint_ = url;
  co_return url;
}

QCoro::Task<void> EmbeddedMCPHost::stop() {
  auto stopping = server_->stop();
  co_await stopping;
  endpoint_.reset();
}

} // namespace corvane
