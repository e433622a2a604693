#pragma once

// The operating system's on-device language model as a local provider and as a prompt triager:
// it streams a reply to chat messages, handing on only the new characters of each whole-text
// snapshot, and it classifies a prompt by guided generation of a GeneratedTriage.

#include "OfflineModelProvider.h"
#include "OnDeviceLanguageModel.h"
#include "PromptTriaging.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class AppleFoundationProvider final : public OfflineModelProvider, public PromptTriaging {
public:
  /// The instructions of a streaming session without any system text.
  static constexpr std::string_view fallbackInstructions = "Follow instructions concisely.";
  /// The smallest response-token limit of a stream.
  static constexpr std::int64_t minimumResponseTokens = 16;
  /// The instructions of a triage session.
  static const std::string &triageInstructions();

  /// The provider over the system's default model.
  AppleFoundationProvider();
  explicit AppleFoundationProvider(std::shared_ptr<OnDeviceLanguageModel> model);

  OfflineEngine engine() const override { return OfflineEngine::appleFoundation; }
  std::string modelID() const override { return "system.default"; }
  const OfflineCapabilities &capabilities() const override { return capabilities_; }

  /// The system model's availability, with each of its reasons mapped.
  QCoro::Task<OfflineAvailability> availability() override;
  QCoro::Task<void> prepare(std::function<void(double)> progress) override;
  /// Streams with the role `writing`.
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) override;
  /// Refuses roles outside `triage`, `writing` and `summarize`; the role changes nothing else.
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, OfflineRole role,
                                  std::int64_t maxTokens) override;
  QCoro::Task<void> unload() override;

  /// Classifies `prompt` (passed to the model exactly as given).
  QCoro::Task<PromptTriage> triage(std::string prompt) override;

  /// The system model's availability in the providers' vocabulary.
  static OfflineAvailability map(OnDeviceLanguageModel::Availability availability);
  /// The system messages' contents joined by a blank line, or the fallback when that is empty.
  static std::string instructions(const std::vector<ChatMessage> &messages);
  /// The other messages, one "role: content" line each.
  static std::string prompt(const std::vector<ChatMessage> &messages);

  /// Turns whole-text snapshots into the new text of each, counted in user-perceived characters.
  class SnapshotDiffer {
  public:
    /// The text `snapshot` adds to what has been handed on, or nothing.
    std::optional<std::string> next(std::string_view snapshot);

  private:
    std::size_t count_ = 0;
    std::string handed_;
  };

private:
  std::shared_ptr<OnDeviceLanguageModel> model_;
  OfflineCapabilities capabilities_;
};

} // namespace corvane
