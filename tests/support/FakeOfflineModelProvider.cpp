#include "FakeOfflineModelProvider.h"

#include <utility>

namespace corvane::test {

FakeOfflineModelProvider::FakeOfflineModelProvider(OfflineEngine engine, std::string modelID,
                                                   OfflineCapabilities capabilities, OfflineAvailability availability)
    : answer(availability), engine_(engine), modelID_(std::move(modelID)), capabilities_(std::move(capabilities)) {}

OfflineCapabilities FakeOfflineModelProvider::allowing(std::set<OfflineRole> roles, std::int64_t maxContextTokens) {
  return OfflineCapabilities{maxContextTokens, true, false, std::move(roles)};
}

QCoro::Task<OfflineAvailability> FakeOfflineModelProvider::availability() {
  ++availabilityCalls;
  const OfflineAvailability result = answer;
  co_return result;
}

QCoro::Task<void> FakeOfflineModelProvider::prepare(std::function<void(double)> progress) {
  if (progress) progress(1.0);
  co_return;
}

AsyncStream<std::string> FakeOfflineModelProvider::stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) {
  streamCalls.push_back(StreamCall{std::move(messages), maxTokens});
  auto [stream, out] = AsyncStream<std::string>::make();
  for (const auto &chunk : chunks) out.yield(chunk);
  if (error) {
    out.finish(error);
  } else {
    out.finish();
  }
  return std::move(stream);
}

QCoro::Task<void> FakeOfflineModelProvider::unload() { co_return; }

} // namespace corvane::test
