// Feeds arbitrary bytes to the cloud clients' answer readers: as one event's data and as an event
// stream split into events, to both the OpenAI-compatible and the Anthropic event handlers, and as
// a whole non-streamed body. Every failure must be a ProviderError; anything else is a bug.
#include "Net/AnthropicProvider.h"
#include "Net/OpenAICompatibleProvider.h"
#include "Net/ProviderError.h"
#include "Net/SSEParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace corvane;

namespace {

void consumeBoth(std::string_view data, UsageAccumulator &openAIUsage, UsageAccumulator &anthropicUsage,
                 const AsyncStream<std::string>::Continuation &sink) {
  try {
    (void)OpenAICompatibleProvider::consumeStreamEvent(data, openAIUsage, sink);
  } catch (const ProviderError &) {
  }
  try {
    (void)AnthropicProvider::consumeStreamEvent(data, anthropicUsage, sink);
  } catch (const ProviderError &) {
  }
}

void checkUsage(const UsageAccumulator &usage) {
  const UsageReport &report = usage.report();
  if ((report.input && *report.input < 0) || (report.output && *report.output < 0)) __builtin_trap();
  if (report.reportedModel && report.reportedModel->empty()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto [deltas, sink] = AsyncStream<std::string>::make();
  UsageAccumulator openAIUsage;
  UsageAccumulator anthropicUsage;

  // The whole input as one event's data, and as a whole body.
  consumeBoth(text, openAIUsage, anthropicUsage, sink);
  try {
    (void)OpenAICompatibleProvider::decode(text);
  } catch (const ProviderError &) {
  }

  // The input as an event stream.
  try {
    SSEParser::Decoder decoder;
    const char *position = text.data();
    const char *end = position + text.size();
    while (auto event = decoder.next(position, end)) {
      consumeBoth(std::string_view(event->constData(), static_cast<std::size_t>(event->size())), openAIUsage,
                  anthropicUsage, sink);
    }
    if (auto event = decoder.finish()) {
      consumeBoth(std::string_view(event->constData(), static_cast<std::size_t>(event->size())), openAIUsage,
                  anthropicUsage, sink);
    }
  } catch (const ProviderError &) {
  }
  checkUsage(openAIUsage);
  checkUsage(anthropicUsage);
  return 0;
}
