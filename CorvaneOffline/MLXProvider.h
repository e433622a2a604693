#pragma once

// The place of a model run on this computer through MLX. No MLX runtime is wired in: the provider
// never becomes available, and every use fails with the reason chosen by the physical memory.

#include "OfflineModelProvider.h"

#include <cstdint>
#include <string>

namespace corvane {

class MLXProvider final : public OfflineModelProvider {
public:
  /// Below this much physical memory the reason is `insufficientMemory`, else `modelNotReady`.
  static constexpr std::uint64_t minimumPhysicalMemory = 6'000'000'000ULL;

  MLXProvider(std::string modelID, std::uint64_t physicalMemory);

  OfflineEngine engine() const override { return OfflineEngine::mlx; }
  std::string modelID() const override { return modelID_; }
  const OfflineCapabilities &capabilities() const override { return capabilities_; }
  std::uint64_t physicalMemory() const { return physicalMemory_; }
  /// Why the provider cannot serve.
  OfflineAvailability::Reason reason() const;

  /// Always `unavailable` with `reason()`, without any input or output.
  QCoro::Task<OfflineAvailability> availability() override;
  /// Fails with `unavailable` and `reason()`; `progress` is never called.
  QCoro::Task<void> prepare(std::function<void(double)> progress) override;
  using OfflineModelProvider::stream;
  /// A stream that yields nothing and fails with `unavailable` and `reason()`.
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) override;
  QCoro::Task<void> unload() override;

private:
  std::string modelID_;
  OfflineCapabilities capabilities_;
  std::uint64_t physicalMemory_;
};

} // namespace corvane
