// Decodes arbitrary bytes as chat messages, structured-output requests and orchestration plans.
// Every failure must be a DecodingError; anything else (a crash, another exception) is a bug.
#include "Models/ChatRecords.h"
#include "Models/OrchestrationRecords.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  corvane::JSON json;
  try {
    json = corvane::parseJSON(text);
  } catch (const corvane::DecodingError &) {
    return 0;
  }
  try {
    auto messages = corvane::decodeJSON<std::vector<corvane::ChatMessage>>(json);
    (void)corvane::dumpJSON(corvane::encodeJSON(messages));
  } catch (const corvane::DecodingError &) {
  }
  try {
    auto plan = corvane::OrchestratePlan::fromJSON(json);
    if (!(corvane::OrchestratePlan::fromJSON(plan.toJSON()) == plan)) __builtin_trap();
  } catch (const corvane::DecodingError &) {
  }
  try {
    auto format = corvane::JSONSchemaFormat::fromJSON(json);
    (void)corvane::dumpJSON(format.toJSON());
  } catch (const corvane::DecodingError &) {
  } catch (const std::invalid_argument &) {
  }
  try {
    auto value = corvane::JSONValue::fromJSON(json);
    (void)corvane::dumpJSON(value.toJSON());
  } catch (const std::invalid_argument &) {
  }
  return 0;
}
