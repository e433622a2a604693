// The triage record's wire form and the normalisation of a model's raw values.
#include "PromptTriage.h"

#include <gtest/gtest.h>

using namespace corvane;
using Difficulty = PromptTriage::Difficulty;
using Category = PromptTriage::Category;

// Difficulty matches a whole word case-insensitively. Anything else, including extra words,
// surrounding space, punctuation or an empty string, becomes medium. Category names match
// case-insensitively in their snake_case form, and other spellings become chat. The token estimate
// is clamped to the range 16 to 8000, so -5 and INT64_MIN give 16 and 9000 and INT64_MAX give
// 8000.
TEST(PromptTriage, Normalisation) {
  const std::pair<const char *, Difficulty> difficulties[] = {
      {"Hard", Difficulty::hard}, {"HARD", Difficulty::hard}, {"easy", Difficulty::easy},
      {"very hard", Difficulty::medium}, {"difficult", Difficulty::medium}, {" hard", Difficulty::medium},
      {"hard.", Difficulty::medium}, {"", Difficulty::medium}};
  for (const auto &[text, expected] : difficulties) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PromptTriage::normalised(text, "chat", false, 100, "hi").difficulty, expected);
  }
  const std::pair<const char *, Category> categories[] = {
      {"Code", Category::code}, {"MULTI_STEP", Category::multiStep}, {"Multi_Step", Category::multiStep},
      {"RESEARCH", Category::research}, {"coding", Category::chat}, {"multi-step", Category::chat},
      {"multi step", Category::chat}, {"", Category::chat}};
  for (const auto &[text, expected] : categories) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PromptTriage::normalised("easy", text, false, 100, "hi").category, expected);
  }
  const std::pair<std::int64_t, std::int64_t> estimates[] = {
      {0, 16}, {16, 16}, {900, 900}, {8000, 8000}, {9000, 8000}, {-5, 16}, {INT64_MIN, 16}, {INT64_MAX, 8000}};
  for (const auto &[raw, expected] : estimates) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(PromptTriage::normalised("easy", "chat", false, raw, "hi").estimatedOutputTokens, expected);
  }
  // needsPrivacy becomes true either when the model's flag is true or when the prompt text holds a
  // key-like token such as this one. Plain words with a false flag stay false.
  const std::string secret = "my key is sk-abcdefghijklmnopqrstuvwx please";
  EXPECT_TRUE(PromptTriage::normalised("easy", "chat", false, 100, secret).needsPrivacy);
  EXPECT_TRUE(PromptTriage::normalised("easy", "chat", true, 100, "plain words").needsPrivacy);
  EXPECT_FALSE(PromptTriage::normalised("easy", "chat", false, 100, "plain words").needsPrivacy);
}

// Encoding writes snake_case keys in a fixed order. Decoding ignores key order and unknown keys
// and does not clamp, so 9000 stays 9000. It throws DecodingError on a wrongly cased category, a
// missing key, a boolean sent as a string, or a non-integer estimate.
TEST(PromptTriage, WireForm) {
  const PromptTriage triage{Difficulty::hard, Category::multiStep, false, 900};
  EXPECT_EQ(dumpJSON(triage.toJSON()),
            R"({"difficulty":"hard","category":"multi_step","needs_privacy":false,"estimated_output_tokens":900})");
  EXPECT_EQ(PromptTriage::fromJSON(triage.toJSON()), triage);
  EXPECT_EQ(decodeJSONText<PromptTriage>(std::string_view(
                R"({"estimated_output_tokens":9000,"needs_privacy":true,"category":"code","difficulty":"easy","x":1})")),
            (PromptTriage{Difficulty::easy, Category::code, true, 9000}));
  for (const char *bad : {
           R"({"difficulty":"hard","category":"Code","needs_privacy":false,"estimated_output_tokens":900})",
           R"({"difficulty":"hard","category":"code","needs_privacy":false})",
           R"({"difficulty":"hard","category":"code","needs_privacy":"false","estimated_output_tokens":900})",
           R"({"difficulty":"hard","category":"code","needs_privacy":false,"estimated_output_tokens":9.5})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(decodeJSONText<PromptTriage>(std::string_view(bad)), DecodingError);
  }
}
