#pragma once

// What the application's two MCP tools report: taken afresh for every tool call.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

struct EmbeddedSnapshot {
  struct BotSummary {
    /// The bot's opaque index: 12 lower-case hexadecimal characters.
    std::string index;
    /// The bot kind's identifier, such as "ollama" or "claude_cli".
    std::string kind;
    bool operator==(const BotSummary &) const = default;
  };

  std::string appVersion;
  std::int64_t botCount = 0;
  /// "connected", "connecting", "reconnecting", "disconnected", "signed_out" or "stopped".
  std::string relayState;
  std::vector<BotSummary> bots;

  bool operator==(const EmbeddedSnapshot &) const = default;

  /// This build's version, no bots, signed out of the relay.
  static const EmbeddedSnapshot &empty();
};

/// Supplies the snapshot a tool call answers from.
using EmbeddedSnapshotProvider = std::function<QCoro::Task<EmbeddedSnapshot>()>;

} // namespace corvane
