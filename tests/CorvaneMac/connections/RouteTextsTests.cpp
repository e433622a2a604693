// The words under the composer: mode, target, footer, the cost badge's kind and the key in use.

#include "ConnectionsFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// One table row: the route inputs to apply (bot, mode, the three flags, model choice) and the
// expected footer, receipt kind and detail. Only the mode and flags have defaults; name, footer
// and kind must be given in every row.
struct State {
  const char *name;
  std::optional<MacBot> bot;
  RouteMode mode = RouteMode::autoSave;
  bool orchestrate = false;
  bool offline = false;
  bool privateOnly = false;
  std::optional<MacModelChoice> choice;
  const char *footer;
  ReceiptSourceKind kind;
  std::optional<std::string> detail;
};

// OpenAI has three accounts and Groq one, and acct_b, the second OpenAI account, is set active.
// Orchestrate and offline override a plan bot. A model choice turns the footer to "Manual" and
// names the model, or names Corvane Free for the kilo pool, an unknown provider or an
// upstream-style model id. Only the OpenAI own-key bot with no model choice gets a detail, "key 2
// of 3".
TEST(RouteTexts, FooterKindAndDetailFollowTheRoute) {
  const std::vector<MacAccount> accounts = {account("acct_a", ProviderID::openai), account("acct_b", ProviderID::openai),
                                            account("acct_c", ProviderID::openai), account("acct_g", ProviderID::groq)};
  const std::vector<State> cases = {
      {"automatic bot", std::nullopt, RouteMode::autoSave, false, false, false, std::nullopt,
       "Auto Save \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::freeCloud, std::nullopt},
      {"fast", std::nullopt, RouteMode::fast, false, false, false, std::nullopt,
       "Fast \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::freeCloud, std::nullopt},
      {"best", std::nullopt, RouteMode::best, false, false, false, std::nullopt,
       "Best \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::freeCloud, std::nullopt},
      {"plan, private", planBot(MacPlan::claude), RouteMode::autoSave, false, false, true, std::nullopt,
       "Existing Plan \u2192 Claude Plan \u00B7 $0 API cost \u00B7 Private Only", ReceiptSourceKind::plan, std::nullopt},
      {"plan while orchestrating", planBot(MacPlan::claude), RouteMode::autoSave, true, false, false, std::nullopt,
       "Orchestrate \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::freeCloud, std::nullopt},
      {"plan, offline", planBot(MacPlan::copilot), RouteMode::autoSave, false, true, false, std::nullopt,
       "Offline \u2192 On-device \u00B7 $0 markup", ReceiptSourceKind::local, std::nullopt},
      {"plan, manual model", planBot(MacPlan::chatGPT), RouteMode::autoSave, false, false, false,
       MacModelChoice{"openai", "gpt-5"}, "Manual \u2192 gpt-5 \u00B7 $0 markup", ReceiptSourceKind::byok, std::nullopt},
      {"free-pool upstream picked", std::nullopt, RouteMode::autoSave, false, false, false, MacModelChoice{"kilo", "m"},
       "Manual \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::freeCloud, std::nullopt},
      {"model naming an upstream", std::nullopt, RouteMode::autoSave, false, false, false,
       MacModelChoice{"openrouter", "pollinations/x"}, "Manual \u2192 Corvane Free \u00B7 $0 markup",
       ReceiptSourceKind::byok, std::nullopt},
      {"unknown provider, no model", std::nullopt, RouteMode::autoSave, false, false, false, MacModelChoice{"zzz", ""},
       "Manual \u2192 Corvane Free \u00B7 $0 markup", ReceiptSourceKind::byok, std::nullopt},
      {"provider, no model", std::nullopt, RouteMode::autoSave, false, false, false, MacModelChoice{"groq", ""},
       "Manual \u2192 Groq \u00B7 $0 markup", ReceiptSourceKind::byok, std::nullopt},
      {"local model", std::nullopt, RouteMode::autoSave, false, false, false, MacModelChoice{"ollama", "llama3.2"},
       "Manual \u2192 llama3.2 \u00B7 $0 markup", ReceiptSourceKind::local, std::nullopt},
      {"own-key bot, second key active", MacBot::bot(ProviderID::openai), RouteMode::autoSave, false, false, false,
       std::nullopt, "Auto Save \u2192 OpenAI \u00B7 $0 markup", ReceiptSourceKind::byok, "OpenAI \u00B7 key 2 of 3"},
      {"own-key bot, one account", MacBot::bot(ProviderID::groq), RouteMode::fast, false, false, false, std::nullopt,
       "Fast \u2192 Groq \u00B7 $0 markup", ReceiptSourceKind::byok, std::nullopt},
      {"own-key bot, model picked", MacBot::bot(ProviderID::openai), RouteMode::autoSave, false, false, false,
       MacModelChoice{"openai", "gpt-5"}, "Manual \u2192 gpt-5 \u00B7 $0 markup", ReceiptSourceKind::byok, std::nullopt},
      {"local provider bot", MacBot::bot(ProviderID::ollama), RouteMode::autoSave, false, false, false, std::nullopt,
       "Auto Save \u2192 Ollama \u00B7 $0 markup", ReceiptSourceKind::local, std::nullopt},
  };
  for (const State &c : cases) {
    // A fresh harness per row keeps one row's settings from leaking into the next.
    WorkspaceHarness harness;
    auto &model = harness.make();
    model.setAccounts(accounts);
    MacWorkspaceTestAccess::setActiveAccountIDs(model, {{ProviderID::openai, "acct_b"}});
    // "auto" is always listed, and a row's bot is added and made active only when the row has one.
    // Otherwise the model's default active bot applies.
    std::vector<MacBot> bots{MacBot::auto_()};
    if (c.bot) bots.push_back(*c.bot);
    model.setBots(bots);
    if (c.bot) MacWorkspaceTestAccess::setActiveBotID(model, c.bot->id);
    model.setRouteMode(c.mode);
    model.setSmartOrchestrate(c.orchestrate);
    model.setOfflineMode(c.offline);
    model.setPrivateOnly(c.privateOnly);
    model.setModelChoice(c.choice);
    EXPECT_EQ(model.composerFooter(), c.footer) << c.name;
    // Checks the same footer through the Qt property that the composer view reads.
    EXPECT_EQ(model.property("composerFooter").toString().toStdString(), c.footer) << c.name;
    EXPECT_EQ(model.currentRouteKind(), c.kind) << c.name;
    EXPECT_EQ(model.currentRouteDetail(), c.detail) << c.name;
  }
}

// With no active account recorded, or one whose id is not among the accounts, the detail counts
// the first key, so 2 accounts give "key 1 of 2". Offline mode removes the detail altogether.
TEST(RouteTexts, DetailCountsTheFirstKeyWhenNoneIsRecordedActive) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.setAccounts({account("acct_a", ProviderID::openai), account("acct_b", ProviderID::openai)});
  model.setBots({MacBot::auto_(), MacBot::bot(ProviderID::openai)});
  MacWorkspaceTestAccess::setActiveBotID(model, "bot.openai");
  EXPECT_EQ(model.currentRouteDetail(), std::optional<std::string>("OpenAI \u00B7 key 1 of 2"));
  MacWorkspaceTestAccess::setActiveAccountIDs(model, {{ProviderID::openai, "acct_gone"}});
  EXPECT_EQ(model.currentRouteDetail(), std::optional<std::string>("OpenAI \u00B7 key 1 of 2"));
  model.setOfflineMode(true);
  EXPECT_EQ(model.currentRouteDetail(), std::nullopt);
}

// Every route input must announce routeTextsChanged. The changes build on one model in order, and
// the test checks only that the count grows, not that it grows by exactly one.
TEST(RouteTexts, FooterIsReannouncedWhenAnInputChanges) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  QSignalSpy spy(&model, &MacRouterWorkspaceModel::routeTextsChanged);
  const std::vector<std::pair<const char *, std::function<void()>>> changes = {
      {"privateOnly", [&] { model.setPrivateOnly(true); }},
      {"bots", [&] { model.setBots({MacBot::auto_(), MacBot::bot(ProviderID::groq)}); }},
      {"activeBotID", [&] { MacWorkspaceTestAccess::setActiveBotID(model, "bot.groq"); }},
      {"modelChoice", [&] { model.setModelChoice(MacModelChoice{"groq", "llama"}); }},
      {"offlineMode", [&] { model.setOfflineMode(true); }},
      {"smartOrchestrate", [&] { model.setSmartOrchestrate(true); }},
      {"routeMode", [&] { model.setRouteMode(RouteMode::best); }},
  };
  for (const auto &[name, change] : changes) {
    const auto before = spy.count();
    change();
    EXPECT_GT(spy.count(), before) << name;
  }
}

} // namespace
} // namespace corvane::test
