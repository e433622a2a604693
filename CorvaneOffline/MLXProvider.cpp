/*
 * Each operation derives an unavailability reason from the physical memory given at construction,
 * then reports it or fails with it. `unload` does nothing.
 */
#include "MLXProvider.h"

#include <utility>

namespace corvane {

MLXProvider::MLXProvider(std::string modelID, std::uint64_t physicalMemory)
    : modelID_(std::move(modelID)),
      capabilities_{8192, true, false,
                    {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize, OfflineRole::orchestrateWorker}},
      physicalMemory_(physicalMemory) {}

OfflineAvailability::Reason MLXProvider::reason() const {
  // E.g. 4,000,000,000 bytes gives `insufficientMemory`; exactly 6,000,000,000 or more gives
  // `modelNotReady`.
  return physicalMemory_ < minimumPhysicalMemory ? OfflineAvailability::Reason::insufficientMemory
                                                 : OfflineAvailability::Reason::modelNotReady;
}

QCoro::Task<OfflineAvailability> MLXProvider::availability() {
  co_return OfflineAvailability::unavailable(reason());
}

QCoro::Task<void> MLXProvider::prepare(std::function<void(double)>) {
  // Thrown inside the coroutine, so the failure appears when the task is awaited, not when
  // `prepare` is called.
  throw OfflineProviderError::unavailable(reason());
  co_return;
}

AsyncStream<std::string> MLXProvider::stream(std::vector<ChatMessage>, std::int64_t) {
  // The reason is fixed when `stream` is called; the inner coroutine throws, so the spawned stream
  // ends with that error.
  auto producer = [why = reason()](AsyncStream<std::string>::Continuation, CancelToken) -> QCoro::Task<void> {
    return [](OfflineAvailability::Reason reason) -> QCoro::Task<void> {
      throw OfflineProviderError::unavailable(reason);
      co_return;
    }(why);
  };
  return spawnStream<std::string>(std::move(producer));
}

QCoro::Task<void> MLXProvider::unload() { co_return; }

} // namespace corvane
