#pragma once

// The typed record the on-device model fills in when it triages a prompt, with its generation
// schema and its conversions to and from generated content by property name.

#include "OnDeviceLanguageModel.h"

#include <cstdint>
#include <string>

namespace corvane {

struct GeneratedTriage {
  std::string difficulty;
  std::string category;
  bool needsPrivacy = false;
  std::int64_t estimatedOutputTokens = 0;

  bool operator==(const GeneratedTriage &) const = default;

  /// The schema of the type "GeneratedTriage": its four properties in the order the model is asked
  /// to produce them, each with its description; the estimate guided into 16 to 8000.
  static const OnDeviceLanguageModel::GenerationSchema &generationSchema();

  /// Reads generated content (an object keyed by property name). A missing property or a value of
  /// another type fails with the framework's decoding failure.
  static GeneratedTriage fromGeneratedContent(const JSON &content);
  JSON generatedContent() const;
};

} // namespace corvane
