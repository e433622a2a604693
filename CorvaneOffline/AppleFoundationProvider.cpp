#include "AppleFoundationProvider.h"

#include "GeneratedTriage.h"
#include "Platform/Graphemes.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

using Reason = OfflineAvailability::Reason;
using Options = OnDeviceLanguageModel::GenerationOptions;

QCoro::Task<void> produceReply(std::shared_ptr<OnDeviceLanguageModel> model, std::vector<ChatMessage> messages,
                               std::int64_t maxTokens, AsyncStream<std::string>::Continuation out,
                               CancelToken token) {
  // The exact reason is only told by `availability`; a stream reports every one alike.
  if (!AppleFoundationProvider::map(model->availability()).isAvailable()) {
    throw OfflineProviderError::unavailable(Reason::modelNotReady);
  }
  const std::unique_ptr<OnDeviceLanguageModel::Session> session =
      model->makeSession(AppleFoundationProvider::instructions(messages));
  const Options options{std::nullopt, std::nullopt,
                        std::max(maxTokens, AppleFoundationProvider::minimumResponseTokens)};
  AsyncStream<std::string> snapshots = session->streamResponse(AppleFoundationProvider::prompt(messages), options);
  AppleFoundationProvider::SnapshotDiffer differ;
  // The framework's failures end the stream unchanged, after the text already handed on.
  while (std::optional<std::string> snapshot = co_await snapshots.next()) {
    if (token.isCancelled()) break;
    if (auto piece = differ.next(*snapshot)) out.yield(std::move(*piece));
  }
}

} // namespace

const std::string &AppleFoundationProvider::triageInstructions() {
  static const std::string text =
      "Classify the user prompt for LLM routing without answering it.\n"
      "Set difficulty to \"easy\" ONLY for trivial greetings or single-sentence factual lookups.\n"
      "Set difficulty to \"medium\" or \"hard\" whenever the prompt asks for planning, tables, budgets, comparisons, "
      "multi-part outputs, coding, research, or multi-step reasoning.\n"
      "Set category to one of: chat, writing, summarize, code, math, research, multi_step.";
  return text;
}

AppleFoundationProvider::AppleFoundationProvider() : AppleFoundationProvider(OnDeviceLanguageModel::systemDefault()) {}

AppleFoundationProvider::AppleFoundationProvider(std::shared_ptr<OnDeviceLanguageModel> model)
    : model_(std::move(model)),
      capabilities_{4096, true, true, {OfflineRole::triage, OfflineRole::writing, OfflineRole::summarize}} {}

OfflineAvailability AppleFoundationProvider::map(OnDeviceLanguageModel::Availability availability) {
  switch (availability) {
  case OnDeviceLanguageModel::Availability::available: return OfflineAvailability::available();
  case OnDeviceLanguageModel::Availability::deviceNotEligible:
    return OfflineAvailability::unavailable(Reason::deviceNotEligible);
  case OnDeviceLanguageModel::Availability::appleIntelligenceNotEnabled:
    return OfflineAvailability::unavailable(Reason::appleIntelligenceOff);
  case OnDeviceLanguageModel::Availability::modelNotReady:
  case OnDeviceLanguageModel::Availability::otherReason: return OfflineAvailability::unavailable(Reason::modelNotReady);
  }
  return OfflineAvailability::unavailable(Reason::modelNotReady);
}

QCoro::Task<OfflineAvailability> AppleFoundationProvider::availability() {
  const OfflineAvailability result = map(model_->availability());
  co_return result;
}

QCoro::Task<void> AppleFoundationProvider::prepare(std::function<void(double)> progress) {
  if (progress) progress(1.0);
  co_return;
}

QCoro::Task<void> AppleFoundationProvider::unload() { co_return; }

AsyncStream<std::string> AppleFoundationProvider::stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) {
  return stream(std::move(messages), OfflineRole::writing, maxTokens);
}

AsyncStream<std::string> AppleFoundationProvider::stream(std::vector<ChatMessage> messages, OfflineRole role,
                                                         std::int64_t maxTokens) {
  if (!capabilities_.allows(role)) {
    return failedStream(std::make_exception_ptr(OfflineProviderError::roleNotAllowed()));
  }
  auto producer = [model = model_, messages = std::move(messages), maxTokens](
                      AsyncStream<std::string>::Continuation out, CancelToken token) {
    return produceReply(model, messages, maxTokens, std::move(out), std::move(token));
  };
  return spawnStream<std::string>(std::move(producer));
}

QCoro::Task<PromptTriage> AppleFoundationProvider::triage(std::string prompt) {
  const std::shared_ptr<OnDeviceLanguageModel> model = model_;
  if (!map(model->availability()).isAvailable()) throw OfflineProviderError::unavailable(Reason::modelNotReady);
  const std::unique_ptr<OnDeviceLanguageModel::Session> session = model->makeSession(triageInstructions());
  const JSON content =
      co_await session->respond(prompt, GeneratedTriage::generationSchema(), /*includeSchemaInPrompt=*/true, Options{});
  const GeneratedTriage generated = GeneratedTriage::fromGeneratedContent(content);
  co_return PromptTriage::normalised(generated.difficulty, generated.category, generated.needsPrivacy,
                                     generated.estimatedOutputTokens, prompt);
}

std::string AppleFoundationProvider::instructions(const std::vector<ChatMessage> &messages) {
  std::string text;
  bool first = true;
  for (const ChatMessage &message : messages) {
    if (message.role != ChatMessage::Role::system) continue;
    if (!first) text += "\n\n";
    text += message.content;
    first = false;
  }
  if (text.empty()) return std::string(fallbackInstructions);
  return text;
}

std::string AppleFoundationProvider::prompt(const std::vector<ChatMessage> &messages) {
  std::string text;
  bool first = true;
  for (const ChatMessage &message : messages) {
    if (message.role == ChatMessage::Role::system) continue;
    if (!first) text += '\n';
    text += rawValue(message.role);
    text += ": ";
    text += message.content;
    first = false;
  }
  return text;
}

std::optional<std::string> AppleFoundationProvider::SnapshotDiffer::next(std::string_view snapshot) {
  const std::size_t count = Graphemes::count(snapshot);
  std::string piece;
  if (snapshot.size() >= handed_.size() && snapshot.compare(0, handed_.size(), handed_) == 0) {
    // The snapshot extends what was handed on: its new bytes are the new text, also when they
    // only complete the last character handed on (an emoji sequence arriving in parts).
    piece.assign(snapshot.substr(handed_.size()));
  } else if (count > count_) {
    // A revised text: the characters past those already handed on.
    piece.assign(snapshot.substr(Graphemes::prefix(snapshot, count_).size()));
  } else {
    return std::nullopt;
  }
  count_ = std::max(count_, count);
  handed_.assign(snapshot);
  if (piece.empty()) return std::nullopt;
  return piece;
}

} // namespace corvane
