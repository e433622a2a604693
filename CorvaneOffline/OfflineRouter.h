#pragma once

// The local model providers of this computer behind the routing engine's interface to local
// models: which local models can answer a chat now (as route candidates), streaming a local
// attempt by model identifier, the provider that should serve a role, and the MLX model that
// suits the machine's memory. Immutable; the provider order is the only priority.

#include "Engine/OfflineRouting.h"
#include "OfflineModelProvider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class OfflineRouter final : public OfflineRouting {
public:
  OfflineRouter(std::vector<std::shared_ptr<OfflineModelProvider>> providers, std::uint64_t physicalMemory);

  /// The MLX model suggested for `physicalMemory` bytes, on a Mac or elsewhere; nothing when the
  /// memory is too small for any.
  static std::optional<std::string> recommendedMLXModel(std::uint64_t physicalMemory, bool isMac);
  /// This machine's physical memory in bytes, as the operating system reports it.
  static std::uint64_t machinePhysicalMemory();
  /// The route candidate of a local provider.
  static Candidate candidate(const OfflineModelProvider &provider);

  const std::vector<std::shared_ptr<OfflineModelProvider>> &allProviders() const { return providers_; }
  std::uint64_t physicalMemory() const { return physicalMemory_; }

  /// The first provider, in order, that allows `role`, takes `contextTokens` and is available now;
  /// providers are asked one after another, and only those that pass the first two tests.
  QCoro::Task<std::shared_ptr<OfflineModelProvider>> best(OfflineRole role, std::int64_t contextTokens) const;

  /// The candidates of the providers that allow chat and are available now, in provider order;
  /// providers without chat are not probed. Never fails.
  QCoro::Task<std::vector<Candidate>> localCandidates() override;
  /// The chat stream of the first provider with this identifier that allows chat; a stream failing
  /// with `unavailable(modelNotReady)` when there is none.
  AsyncStream<std::string> streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                      std::int64_t maxTokens) override;

private:
  std::vector<std::shared_ptr<OfflineModelProvider>> providers_;
  std::uint64_t physicalMemory_;
};

} // namespace corvane
