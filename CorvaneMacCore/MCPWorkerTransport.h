#pragma once

// A worker bot behind a loopback MCP server's worker tool: one shared initialisation, then one
// tool call per request with the rendered prompt.

#include "BotTransport.h"

#include "MCP/LoopbackMCPClient.h"
#include "Platform/OneShot.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class MCPWorkerTransport final : public BotTransport {
public:
  static constexpr std::string_view defaultToolName = "run_subtask";

  MCPWorkerTransport(std::shared_ptr<LoopbackMCPClient> client, std::string toolName, std::string label);

  /// Calls the tool with {"prompt": the rendered messages}. A result marked as an error fails with
  /// its text (or "<label> reported an error"); every other failure goes through
  /// BotTransportError::map with the label.
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

private:
  struct Shared {
    std::shared_ptr<LoopbackMCPClient> client;
    std::string toolName;
    std::string label;
    /// The one initialisation in flight or done; cleared when it fails, so the next call retries.
    std::shared_ptr<OneShot<void>> readiness;
  };

  /// Waits for the shared initialisation (starting it when there is none); a cancelled `token`
  /// ends the wait at once without failing the others.
  static QCoro::Task<void> ensureInitialized(std::shared_ptr<Shared> shared, CancelToken token);
  static QCoro::Task<void> initialize(std::shared_ptr<Shared> shared, std::shared_ptr<OneShot<void>> readiness);

  std::shared_ptr<Shared> shared_;
};

} // namespace corvane
