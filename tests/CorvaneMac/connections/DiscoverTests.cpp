// The catalog of connectable sources: its search and which sources count as added.

#include "ConnectionsFixture.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

std::vector<std::string> sourceIDs(const std::vector<DiscoverSource> &sources) {
  std::vector<std::string> ids;
  for (const auto &source : sources) ids.push_back(source.id);
  return ids;
}

TEST(Discover, SearchByKeywordNameOrBlurb) {
  ASSERT_EQ(DiscoverCatalog::all().size(), 23u);
  struct Case {
    const char *query;
    std::vector<std::string> ids;
  };
  for (const Case &c : {
           Case{"free", {"openrouter", "groq", "nvidia", "cerebras", "gemini"}},
           Case{" China \n", {"minimax", "moonshot", "deepseek", "zhipu", "qwen"}},
           Case{"keyring", {"openrouter", "custom"}},
           Case{"cli", {"chatgpt-plan", "gemini-plan", "copilot", "opencode"}},
           Case{"free models", {}},
           Case{"OLLAMA", {"ollama"}},
       }) {
    EXPECT_EQ(sourceIDs(DiscoverCatalog::search(c.query, DiscoverCatalog::all())), c.ids) << c.query;
  }
  EXPECT_EQ(DiscoverCatalog::search("  ", DiscoverCatalog::all()).size(), 23u);
}

TEST(Discover, PresentationOfSources) {
  for (const auto &source : DiscoverCatalog::all()) {
    const bool hasPage = !(source.tier == DiscoverTier::plans || source.id == "apple" || source.id == "custom");
    EXPECT_EQ(source.consoleURL().has_value(), hasPage) << source.id;
    EXPECT_EQ(source.consoleLabel().empty(), !hasPage) << source.id;
    EXPECT_EQ(source.initials().size(), 2u) << source.id;
    EXPECT_NE(source.platformNote, std::optional<std::string>("Mac only")) << source.id;
  }
  const auto find = [](std::string_view id) {
    for (const auto &source : DiscoverCatalog::all()) {
      if (source.id == id) return source;
    }
    return DiscoverSource{};
  };
  EXPECT_EQ(find("mlx").consoleLabel(), "github.com/ml-explore");
  EXPECT_EQ(find("minimax").consoleLabel(), "minimax.io");
  EXPECT_EQ(find("openai").keyPlaceholder(), "sk-\u2026");
  EXPECT_EQ(find("anthropic").keyPlaceholder(), "sk-ant-\u2026");
  EXPECT_EQ(find("minimax").keyPlaceholder(), "Paste your key");
  EXPECT_EQ(find("zhipu").candyTone(), CVCandyTone::bondi);
  EXPECT_EQ(find("apple").platformNote, std::optional<std::string>("Mac and iOS only"));
  EXPECT_EQ(find("ollama").platformNote, std::optional<std::string>("Desktop only"));
  DiscoverSource unnamed;
  unnamed.id = "new";
  unnamed.name = "lower case";
  EXPECT_EQ(unnamed.initials(), "LC");
  unnamed.name = "solo";
  EXPECT_EQ(unnamed.initials(), "so");
}

TEST(Discover, AddedSourcesFollowAccountsPlansAndEngines) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  EXPECT_EQ(model.addedCount(), 0);
  model.setAccounts({account("acct_z", ProviderID::custom, true, std::string(DiscoverCatalog::zhipuPresetURL())),
                     account("acct_g", ProviderID::groq, false)});
  EXPECT_EQ(sourceIDs(model.filteredSources(DiscoverTier::keys, true)), (std::vector<std::string>{"groq", "zhipu"}));
  // A preset's account is not an endpoint of the user's own.
  model.setAccounts({account("acct_z", ProviderID::custom, true, std::string(DiscoverCatalog::zhipuPresetURL())),
                     account("acct_g", ProviderID::groq, false),
                     account("acct_c", ProviderID::custom, true, "http://localhost:8000/v1")});
  Access::setPlanStatuses(model, {{MacPlan::claude, MacPlanState::connected}, {MacPlan::gemini, MacPlanState::needsSignIn}});
  model.setAddedSourceIDs({"ollama"});
  // Added sources of every tier, whatever tier is asked for.
  EXPECT_EQ(sourceIDs(model.filteredSources(DiscoverTier::keys, true)),
            (std::vector<std::string>{"claude-plan", "ollama", "custom", "groq", "zhipu"}));
  EXPECT_EQ(model.addedCount(), 5);
  model.setAddedSourceIDs({"ollama", "gemini-plan"});
  EXPECT_EQ(model.addedCount(), 6);

  EXPECT_EQ(sourceIDs(model.filteredSources(DiscoverTier::local, false)),
            (std::vector<std::string>{"apple", "ollama", "mlx", "lmstudio", "opencode", "custom"}));
  model.setDiscoverQuery(QStringLiteral("studio"));
  EXPECT_EQ(sourceIDs(model.filteredSources(std::nullopt, false)), std::vector<std::string>{"lmstudio"});
}

} // namespace
} // namespace corvane::test
