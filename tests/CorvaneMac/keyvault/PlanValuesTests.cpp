// The plan vocabulary, plan profiles and the vendor mask: plain values other stores build on.
#include "Bots/MacPlan.h"
#include "Bots/MacPlanProfile.h"
#include "Bots/MacVendorMask.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

// Each plan's raw value, title, executable, sign-in command and config-folder variable are checked
// against one table row per plan. allCases and displayOrder are checked only at their first entry,
// and they start with different plans.
TEST(MacPlanValues, TableRowsAndOrders) {
  struct Row {
    MacPlan plan;
    std::string_view raw, title, executable, signIn, variable;
  };
  const Row rows[] = {
      {MacPlan::chatGPT, "chatGPT", "ChatGPT Plan", "codex", "codex login", "CODEX_HOME"},
      {MacPlan::claude, "claude", "Claude Plan", "claude", "claude", "CLAUDE_CONFIG_DIR"},
      {MacPlan::gemini, "gemini", "Gemini Plan", "gemini", "gemini", "GEMINI_CLI_HOME"},
      {MacPlan::copilot, "copilot", "GitHub Copilot", "gh", "gh auth login", "GH_CONFIG_DIR"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.plan), row.raw);
    EXPECT_EQ(MacPlans::title(row.plan), row.title);
    EXPECT_EQ(MacPlans::executableName(row.plan), row.executable);
    EXPECT_EQ(MacPlans::signInCommand(row.plan), row.signIn);
    EXPECT_EQ(MacPlans::configDirectoryVariable(row.plan), row.variable);
  }
  EXPECT_EQ(MacPlans::allCases.front(), MacPlan::chatGPT);
  EXPECT_EQ(MacPlans::displayOrder.front(), MacPlan::claude);
  EXPECT_THROW(decodeJSON<MacPlan>(JSON("chatgpt")), DecodingError); // case matters
}

TEST(MacPlanValues, ProfileIdsNamesAndEnvironment) {
  // custom builds the id from the plan's raw value, a dot, and the label lower-cased with spaces
  // dropped, so "Work Account" gives "claude.workaccount". The bot id puts "plan." in front of
  // that id. The display name joins the plan title and the label with a middle dot.
  const auto work = MacPlanProfile::custom(MacPlan::claude, "Work Account", "~/claude-work");
  EXPECT_EQ(work.id, "claude.workaccount");
  EXPECT_EQ(work.botID(), "plan.claude.workaccount");
  EXPECT_EQ(work.displayName(), "Claude Plan \u00B7 Work Account");
  EXPECT_EQ(work.label, "Work Account");
  EXPECT_EQ(work.configDir, "~/claude-work");

  // Letters of any script survive, lower-cased; a label without letters or digits gives a number.
  EXPECT_EQ(MacPlanProfile::custom(MacPlan::gemini, "\u00C4rger 2!", "/x").id, "gemini.\u00E4rger2");
  // A label with no letters or digits gets a decimal suffix of one to five digits, with no leading
  // zero unless it is "0". Here two such labels under the same plan give the same id.
  const auto numbered = MacPlanProfile::custom(MacPlan::copilot, " -- !", "/somewhere");
  const std::string digits = numbered.id.substr(std::string_view("copilot.").size());
  EXPECT_TRUE(numbered.id.starts_with("copilot.") && !digits.empty() && digits.size() <= 5 &&
              (digits == "0" || digits[0] != '0') && std::ranges::all_of(digits, ::isdigit))
      << numbered.id;
  EXPECT_EQ(numbered.id, MacPlanProfile::custom(MacPlan::copilot, "??", "/somewhere").id);

  // This profile has id claude.default and no folder. Its bot id is plain "plan.claude", its
  // display name is the title alone, and environment sets no variable.
  const MacPlanProfile defaultProfile{"claude.default", MacPlan::claude, "Personal", std::nullopt};
  EXPECT_EQ(defaultProfile.botID(), "plan.claude");
  EXPECT_EQ(defaultProfile.displayName(), "Claude Plan");
  EXPECT_TRUE(defaultProfile.environment("/home/u").empty());

  struct Case {
    std::string_view dir, expected;
  };
  // Only a lone "~" or a leading "~/" is replaced by the home passed to environment. "~other/x"
  // and a "~" further in are kept as written. The result is set under the plan's own variable,
  // CODEX_HOME for chatGPT.
  for (const auto &[dir, expected] : {Case{"~/codex-work", "/home/u/codex-work"}, Case{"~", "/home/u"},
                                      Case{"~other/x", "~other/x"}, Case{"/abs/~/x", "/abs/~/x"}}) {
    const auto profile = MacPlanProfile::custom(MacPlan::chatGPT, "w", std::string(dir));
    const std::map<std::string, std::string> want = {{"CODEX_HOME", std::string(expected)}};
    EXPECT_EQ(profile.environment("/home/u"), want) << dir;
  }
}

TEST(MacPlanValues, ProfileJSONWritesFolderOnlyWhenPresent) {
  const auto extra = MacPlanProfile::custom(MacPlan::gemini, "Side", "/g");
  // toJSON writes keys in the order id, plan, label, configDir, and reading that back gives an
  // equal profile. fromJSON accepts keys in any order, leaves configDir empty when its key is
  // absent, and throws DecodingError for a plan in the wrong case.
  EXPECT_EQ(dumpJSON(extra.toJSON()), R"({"id":"gemini.side","plan":"gemini","label":"Side","configDir":"/g"})");
  EXPECT_EQ(MacPlanProfile::fromJSON(extra.toJSON()), extra);
  const auto bare = MacPlanProfile::fromJSON(parseJSON(R"({"label":"L","plan":"copilot","id":"copilot.x"})"));
  EXPECT_FALSE(bare.configDir.has_value());
  EXPECT_THROW(MacPlanProfile::fromJSON(parseJSON(R"({"id":"a","plan":"chatgpt","label":"L"})")), DecodingError);
}

// providerTitle gives the same free-pool title to each of the three pooled upstreams and to no
// provider at all. The other providers keep their own titles.
TEST(MacVendorMask, TitlesHideTheFreePoolUpstreams) {
  using MacVendorMask::providerTitle;
  for (const auto upstream : {ProviderID::rizeduzo, ProviderID::kilo, ProviderID::pollinations}) {
    EXPECT_EQ(providerTitle(upstream), "Corvane Free");
  }
  EXPECT_EQ(providerTitle(std::nullopt), "Corvane Free");
  EXPECT_EQ(providerTitle(ProviderID::gemini), "Google Gemini");
  EXPECT_EQ(providerTitle(ProviderID::nvidia), "NVIDIA NIM");
  EXPECT_EQ(providerTitle(ProviderID::custom), "Custom endpoint");
  EXPECT_EQ(providerTitle(ProviderID::appleFoundation), "Apple On-Device");
  EXPECT_EQ(providerTitle(ProviderID::webllm), "WebLLM");

  struct Case {
    std::string_view text, expected;
  };
  // sanitize replaces the whole text with the free-pool title when an upstream's name appears
  // anywhere in it, in any letter case and even inside a longer word such as "skilonic". Other
  // text, and the empty string, come back unchanged.
  for (const auto &[text, expected] : {
           Case{"kilo-auto/free", "Corvane Free"},
           Case{"Upstream POLLINATIONS refused", "Corvane Free"},
           Case{"a skilonic model", "Corvane Free"},
           Case{"\u212Ailo", "Corvane Free"}, // Kelvin sign lower-cases to "k"
           Case{"OpenAI", "OpenAI"},
           Case{"", ""},
       }) {
    EXPECT_EQ(MacVendorMask::sanitize(text), expected) << text;
  }
}

} // namespace
} // namespace corvane
