#include "GeneratedTriage.h"

namespace corvane {

namespace {

using Schema = OnDeviceLanguageModel::GenerationSchema;
using GenerationError = OnDeviceLanguageModel::GenerationError;

const JSON &member(const JSON &content, const char *name) {
  const auto it = content.find(name);
  if (it == content.end()) {
    throw GenerationError(GenerationError::Kind::decodingFailure, std::string("missing property ") + name);
  }
  return *it;
}

[[noreturn]] void wrongType(const char *name) {
  throw GenerationError(GenerationError::Kind::decodingFailure, std::string("wrong type of property ") + name);
}

} // namespace

const Schema &GeneratedTriage::generationSchema() {
  static const Schema schema{
      "GeneratedTriage",
      std::nullopt,
      {
          {"difficulty", Schema::Type::string,
           "Routing difficulty: easy (brief 1-step Q&A or simple greeting), medium (structured plan, comparison, "
           "table, budget, or multi-item draft), or hard (deep multi-step analysis, coding, math proof, or complex "
           "synthesis)",
           std::nullopt},
          {"category", Schema::Type::string, "one of chat, writing, summarize, code, math, research, multi_step",
           std::nullopt},
          {"needsPrivacy", Schema::Type::boolean,
           "true if the prompt contains personal, financial, health or credential data", std::nullopt},
          {"estimatedOutputTokens", Schema::Type::integer, "expected answer length in tokens",
           std::pair<std::int64_t, std::int64_t>{16, 8000}},
      }};
  return schema;
}

GeneratedTriage GeneratedTriage::fromGeneratedContent(const JSON &content) {
  if (!content.is_object()) {
    throw GenerationError(GenerationError::Kind::decodingFailure, "generated content is not an object");
  }
  GeneratedTriage triage;
  const JSON &difficulty = member(content, "difficulty");
  if (!difficulty.is_string()) wrongType("difficulty");
  triage.difficulty = difficulty.get<std::string>();
  const JSON &category = member(content, "category");
  if (!category.is_string()) wrongType("category");
  triage.category = category.get<std::string>();
  const JSON &privacy = member(content, "needsPrivacy");
  if (!privacy.is_boolean()) wrongType("needsPrivacy");
  triage.needsPrivacy = privacy.get<bool>();
  const JSON &estimate = member(content, "estimatedOutputTokens");
  if (estimate.is_number_integer() && !estimate.is_number_unsigned()) {
    triage.estimatedOutputTokens = estimate.get<std::int64_t>();
  } else if (estimate.is_number_unsigned() && estimate.get<std::uint64_t>() <= INT64_MAX) {
    triage.estimatedOutputTokens = static_cast<std::int64_t>(estimate.get<std::uint64_t>());
  } else {
    wrongType("estimatedOutputTokens");
  }
  return triage;
}

JSON GeneratedTriage::generatedContent() const {
  JSON content = JSON::object();
  content["difficulty"] = difficulty;
  content["category"] = category;
  content["needsPrivacy"] = needsPrivacy;
  content["estimatedOutputTokens"] = estimatedOutputTokens;
  return content;
}

} // namespace corvane
