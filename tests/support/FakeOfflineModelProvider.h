#pragma once

// A local model provider whose answers are scripted: a fixed engine, identifier, capabilities and
// availability, a reply of fixed chunks (optionally ending with an error), and a record of every
// call it received.

#include "OfflineModelProvider.h"

#include <exception>
#include <string>
#include <vector>

namespace corvane::test {

class FakeOfflineModelProvider final : public OfflineModelProvider {
public:
  FakeOfflineModelProvider(OfflineEngine engine, std::string modelID, OfflineCapabilities capabilities,
                           OfflineAvailability availability = OfflineAvailability::available());

  /// Capabilities allowing `roles`, with `maxContextTokens`.
  static OfflineCapabilities allowing(std::set<OfflineRole> roles, std::int64_t maxContextTokens = 32768);

  OfflineEngine engine() const override { return engine_; }
  std::string modelID() const override { return modelID_; }
  const OfflineCapabilities &capabilities() const override { return capabilities_; }
  QCoro::Task<OfflineAvailability> availability() override;
  QCoro::Task<void> prepare(std::function<void(double)> progress) override;
  using OfflineModelProvider::stream;
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) override;
  QCoro::Task<void> unload() override;

  /// What `availability` answers.
  OfflineAvailability answer;
  /// What each stream yields, then how it ends.
  std::vector<std::string> chunks = {"local reply"};
  std::exception_ptr error;

  int availabilityCalls = 0;
  struct StreamCall {
    std::vector<ChatMessage> messages;
    std::int64_t maxTokens;
  };
  std::vector<StreamCall> streamCalls;

private:
  OfflineEngine engine_;
  std::string modelID_;
  OfflineCapabilities capabilities_;
};

} // namespace corvane::test
