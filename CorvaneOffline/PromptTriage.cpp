/*
 * Reads and writes the triage's wire object through the object reader and writer. It also builds a
 * tolerant triage from a model's raw answer. Texts are lower-cased through QString before they are
 * matched against raw values, and unknown values get fallbacks. The privacy flag is combined with
 * the privacy guard's verdict on the prompt, and the estimate is clamped.
 */
#include "PromptTriage.h"

#include "Engine/PrivacyGuard.h"
#include "Platform/QtText.h"

#include <QString>

#include <algorithm>

namespace corvane {

namespace {

std::string lowercased(std::string_view text) {
  return qtText(text).toLower().toStdString();
}

} // namespace

PromptTriage PromptTriage::fromJSON(const JSON &json) {
  ObjectReader reader(json);
  PromptTriage triage;
  triage.difficulty = reader.required<Difficulty>("difficulty");
  triage.category = reader.required<Category>("category");
  triage.needsPrivacy = reader.required<bool>("needs_privacy");
  triage.estimatedOutputTokens = reader.required<std::int64_t>("estimated_output_tokens");
  return triage;
}

JSON PromptTriage::toJSON() const {
  ObjectWriter writer;
  writer.required("difficulty", difficulty);
  writer.required("category", category);
  writer.required("needs_privacy", needsPrivacy);
  writer.required("estimated_output_tokens", estimatedOutputTokens);
  return writer.take();
}

PromptTriage PromptTriage::normalised(std::string_view difficulty, std::string_view category, bool needsPrivacy,
                                      std::int64_t estimatedOutputTokens, std::string_view prompt) {
  PromptTriage triage;
  triage.difficulty = fromRawValue<Difficulty>(lowercased(difficulty)).value_or(Difficulty::medium);
  triage.category = fromRawValue<Category>(lowercased(category)).value_or(Category::chat);
  // The guard is consulted only when the model did not already ask for privacy, because the ||
  // short-circuits.
  triage.needsPrivacy = needsPrivacy || !PrivacyGuard::check(prompt).ok;
  // Example: 5 becomes 16, 12000 becomes 8000, and 300 stays 300.
  triage.estimatedOutputTokens = std::clamp(estimatedOutputTokens, minimumEstimate, maximumEstimate);
  return triage;
}

} // namespace corvane
