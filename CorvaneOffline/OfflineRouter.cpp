/*
 * Holds a fixed, ordered list of providers and chooses among them. `best` returns the first
 * provider whose capabilities fit the role and context size and whose probe reports it available;
 * probes run one after another. `localCandidates` turns every available chat provider into an
 * on-device `Candidate`. `streamChat` routes by model identifier without probing. Static helpers
 * read the machine's memory and map a memory size to a suggested MLX model.
 */
#include "OfflineRouter.h"

#include <unistd.h>

#include <utility>

namespace corvane {

namespace {

// The last return covers only a value outside the enumerators.
ProviderID providerID(OfflineEngine engine) {
  switch (engine) {
  case OfflineEngine::appleFoundation: return ProviderID::appleFoundation;
  case OfflineEngine::mlx: return ProviderID::mlx;
  case OfflineEngine::ollama: return ProviderID::ollama;
  case OfflineEngine::lmstudio: return ProviderID::lmstudio;
  }
  return ProviderID::ollama;
}

} // namespace

OfflineRouter::OfflineRouter(std::vector<std::shared_ptr<OfflineModelProvider>> providers,
                             std::uint64_t physicalMemory)
    : providers_(std::move(providers)), physicalMemory_(physicalMemory) {}

// E.g. a Mac with 16,000,000,000 bytes gets the 8B model; a non-Mac with 8,000,000,000 gets the 4B
// model, and with 2,000,000,000 gets nothing.
std::optional<std::string> OfflineRouter::recommendedMLXModel(std::uint64_t physicalMemory, bool isMac) {
  if (isMac) {
    if (physicalMemory >= 23'000'000'000ULL) return "mlx-community/Qwen3-14B-4bit";
    if (physicalMemory >= 15'000'000'000ULL) return "mlx-community/Qwen3-8B-4bit";
    if (physicalMemory >= 6'000'000'000ULL) return "mlx-community/Qwen3-4B-4bit";
    return std::nullopt;
  }
  if (physicalMemory >= 7'500'000'000ULL) return "mlx-community/Qwen3-4B-4bit";
  if (physicalMemory >= 3'000'000'000ULL) return "mlx-community/Qwen3-1.7B-4bit";
  return std::nullopt;
}

// E.g. 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes. A failed query gives 0, which
// `recommendedMLXModel` maps to nothing and `MLXProvider` to `insufficientMemory`.
std::uint64_t OfflineRouter::machinePhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Every local candidate is marked on-device for both pool source and privacy tier.
Candidate OfflineRouter::candidate(const OfflineModelProvider &provider) {
  Candidate candidate;
  candidate.provider = providerID(provider.engine());
  candidate.model = provider.modelID();
  candidate.poolSource = PoolSource::onDevice;
  candidate.privacyTier = PrivacyTier::onDevice;
  return candidate;
}

QCoro::Task<std::shared_ptr<OfflineModelProvider>> OfflineRouter::best(OfflineRole role,
                                                                       std::int64_t contextTokens) const {
  // The list is copied first: nothing of the router is touched after the first suspension.
  const std::vector<std::shared_ptr<OfflineModelProvider>> providers = providers_;
  // List order is priority: earlier providers win. Capabilities are checked before the probe, so
  // providers that cannot fit are never probed.
  for (const auto &provider : providers) {
    const OfflineCapabilities &capabilities = provider->capabilities();
    if (!capabilities.allows(role) || capabilities.maxContextTokens < contextTokens) continue;
    const OfflineAvailability availability = co_await provider->availability();
    if (availability.isAvailable()) {
      std::shared_ptr<OfflineModelProvider> chosen = provider;
      co_return chosen;
    }
  }
  // An empty pointer means no provider fits and is available.
  co_return std::shared_ptr<OfflineModelProvider>();
}

QCoro::Task<std::vector<Candidate>> OfflineRouter::localCandidates() {
  const std::vector<std::shared_ptr<OfflineModelProvider>> providers = providers_;
  std::vector<Candidate> candidates;
  for (const auto &provider : providers) {
    if (!provider->capabilities().allows(OfflineRole::chat)) continue;
    const OfflineAvailability availability = co_await provider->availability();
    if (availability.isAvailable()) candidates.push_back(candidate(*provider));
  }
  co_return candidates;
}

AsyncStream<std::string> OfflineRouter::streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                                   std::int64_t maxTokens) {
  // No availability probe here; the first provider with a matching identifier that allows chat
  // wins, and later duplicates are never reached.
  for (const auto &provider : providers_) {
    if (provider->modelID() != modelID || !provider->capabilities().allows(OfflineRole::chat)) continue;
    return provider->stream(std::move(messages), OfflineRole::chat, maxTokens);
  }
  // An unknown or chat-less model identifier gives a stream that fails at once with
  // `modelNotReady`.
  return OfflineModelProvider::failedStream(
      std::make_exception_ptr(OfflineProviderError::unavailable(OfflineAvailability::Reason::modelNotReady)));
}

} // namespace corvane
