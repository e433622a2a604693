#pragma once

// Before a prompt is answered: how hard it is, what kind of task, whether it touches private data,
// and how long the answer is expected to be; with its wire form and the normalisation of a
// model's raw values.

#include "Models/JSONCoding.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct PromptTriage {
  enum class Difficulty { easy, medium, hard };
  enum class Category { chat, writing, summarize, code, math, research, multiStep };

  /// The range an estimate is kept within by the normalisation.
  static constexpr std::int64_t minimumEstimate = 16;
  static constexpr std::int64_t maximumEstimate = 8000;

  Difficulty difficulty = Difficulty::medium;
  Category category = Category::chat;
  bool needsPrivacy = false;
  std::int64_t estimatedOutputTokens = 0;

  bool operator==(const PromptTriage &) const = default;

  /// All four members required, enumerations by their exact raw values; not normalised.
  static PromptTriage fromJSON(const JSON &json);
  /// "difficulty", "category", "needs_privacy", "estimated_output_tokens", in this order.
  JSON toJSON() const;

  /// A triage from a model's raw values and the prompt; never fails. Unknown difficulty texts give
  /// medium and unknown categories chat (after full Unicode lower-casing, nothing else); privacy
  /// is also set when the prompt holds secret-like text; the estimate is kept within 16 to 8000.
  static PromptTriage normalised(std::string_view difficulty, std::string_view category, bool needsPrivacy,
                                 std::int64_t estimatedOutputTokens, std::string_view prompt);
};

template <>
struct EnumTraits<PromptTriage::Difficulty> {
  static constexpr std::array<std::string_view, 3> rawValues = {"easy", "medium", "hard"};
};

template <>
struct EnumTraits<PromptTriage::Category> {
  static constexpr std::array<std::string_view, 7> rawValues = {"chat", "writing", "summarize", "code",
                                                                "math", "research", "multi_step"};
};

} // namespace corvane
