// Router bots and their failover chains.
#include "Bots/MacBot.h"
#include "Bots/MacFailover.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Collects bot ids in roster order, so a whole roster can be checked against one expected vector.
std::vector<std::string> ids(const std::vector<MacBot> &bots) {
  std::vector<std::string> result;
  for (const auto &bot : bots) result.push_back(bot.id);
  return result;
}

// Collects step ids in chain order, which is what the chain assertions compare.
std::vector<std::string> ids(const std::vector<MacFailoverStep> &steps) {
  std::vector<std::string> result;
  for (const auto &step : steps) result.push_back(step.id);
  return result;
}

// The static counter gives every account made in this process its own id (acct_1, acct_2, …), so
// ids never collide across tests. The label is "L", the key's last four and the other strings are
// empty, and the account is enabled unless told otherwise.
MacAccount account(ProviderID provider, bool enabled = true) {
  static int counter = 0;
  return MacAccount{"acct_" + std::to_string(++counter), provider, "L", "", enabled, "", "", ""};
}

TEST(MacBots, RosterFromWhatIsConnected) {
  // With nothing connected, the roster is the automatic bot alone.
  EXPECT_EQ(MacBot::roster({}, {}, {}), std::vector{MacBot::auto_()});

  const auto work = MacPlanProfile::custom(MacPlan::claude, "Work", "~/claude-work");
  const MacPlanProfile noFolder{"gemini.x", MacPlan::gemini, "X", std::nullopt};
  // The duplicate openai and copilot entries each yield one bot. Plans come first, in
  // first-appearance order, and each plan is followed by its custom profiles. Provider bots come
  // out as groq, openai, xai, whatever the input order. Neither kilo nor the gemini profile yields
  // a bot here.
  const auto bots = MacBot::roster(
      {ProviderID::xai, ProviderID::openai, ProviderID::kilo, ProviderID::groq, ProviderID::openai},
      {MacPlan::copilot, MacPlan::claude, MacPlan::copilot}, {work, noFolder});
  EXPECT_EQ(ids(bots), (std::vector<std::string>{"auto", "plan.copilot", "plan.claude", "plan.claude.work", "bot.groq",
                                                 "bot.openai", "bot.xai"}));
  // A plain plan bot carries a default profile with id "claude.default", label "Personal" and no
  // folder.
  EXPECT_EQ(bots[2].name, "Claude Plan");
  EXPECT_EQ(bots[2].profile, (MacPlanProfile{"claude.default", MacPlan::claude, "Personal", std::nullopt}));
  // A custom profile's bot takes the plan name plus a middle dot and the profile label.
  EXPECT_EQ(bots[3].name, "Claude Plan \u00B7 Work");
  EXPECT_EQ(bots[3].profile, work);
  EXPECT_EQ(bots[3].plan, MacPlan::claude);
  EXPECT_EQ(bots[4], MacBot::bot(ProviderID::groq));
  EXPECT_EQ(bots[5].name, "OpenAI Bot");
  EXPECT_EQ(bots[5].provider, ProviderID::openai);
}

TEST(MacBots, SubtitleMonogramAndTone) {
  // Builds a roster with a single plan and takes index 1, because index 0 is the automatic bot.
  const auto plan = [](MacPlan p) { return MacBot::roster({}, {p}, {}).at(1); };
  struct Case {
    MacBot bot;
    std::string_view subtitle, monogram;
    CVCandyTone tone;
  };
  // Monograms are not simply first letters: xAI gives "xA", Moonshot gives "Ki" and kilo gives
  // "CF". Several bots share a tone.
  const Case cases[] = {
      {MacBot::auto_(), "Picks the best free model for each message", "CV", CVCandyTone::blueberry},
      {MacBot::bot(ProviderID::groq), "Uses your Groq key", "GQ", CVCandyTone::tangerine},
      {MacBot::bot(ProviderID::xai), "Uses your xAI key", "xA", CVCandyTone::grape},
      {MacBot::bot(ProviderID::moonshot), "Uses your Moonshot Kimi key", "Ki", CVCandyTone::grape},
      {MacBot::bot(ProviderID::lmstudio), "Uses your LM Studio key", "LS", CVCandyTone::strawberry},
      {MacBot::bot(ProviderID::appleFoundation), "Uses your Apple On-Device key", "AO", CVCandyTone::strawberry},
      {MacBot::bot(ProviderID::ollama), "Uses your Ollama key", "Ol", CVCandyTone::blueberry},
      {MacBot::bot(ProviderID::kilo), "Uses your Corvane Free key", "CF", CVCandyTone::blueberry},
      {plan(MacPlan::chatGPT), "Uses your existing ChatGPT Plan via local CLI \u00B7 $0 API cost", "GP", CVCandyTone::bondi},
      {plan(MacPlan::claude), "Uses your existing Claude Plan via local CLI \u00B7 $0 API cost", "Cl", CVCandyTone::tangerine},
      {plan(MacPlan::gemini), "Uses your existing Gemini Plan via local CLI \u00B7 $0 API cost", "Ge", CVCandyTone::blueberry},
      {plan(MacPlan::copilot), "Uses your existing GitHub Copilot via local CLI \u00B7 $0 API cost", "Co", CVCandyTone::grape},
  };
  for (const auto &c : cases) {
    // Tags any failure with the bot id, since the loop alone does not show which row failed.
    SCOPED_TRACE(c.bot.id);
    EXPECT_EQ(c.bot.subtitle(), c.subtitle);
    EXPECT_EQ(c.bot.monogram(), c.monogram);
    EXPECT_EQ(c.bot.tone(), c.tone);
  }
}

TEST(MacBots, ChainsPerKindOfBot) {
  // openai has four accounts, three of them enabled. Anthropic's only account is disabled, so
  // anthropic counts as not connected.
  const std::vector<MacAccount> accounts = {
      account(ProviderID::openai), account(ProviderID::xai),    account(ProviderID::openai),
      account(ProviderID::openai), account(ProviderID::openai, false), account(ProviderID::groq),
      account(ProviderID::anthropic, false),
  };

  // Nothing connected: the automatic bot falls back on the free pool alone.
  const auto lone = MacFailover::chain(MacBot::auto_(), {}, {"free"});
  ASSERT_EQ(lone.size(), 1u);
  // The fields are id, title, detail, a 1-based position and whether the step is enabled.
  EXPECT_EQ(lone[0], (MacFailoverStep{"free", "Corvane Free",
                                      "Easy questions start here. Hard questions go to your flagship key when your "
                                      "spend cap allows.",
                                      1, true}));

  // The automatic chain starts with free, then lists each provider that has an enabled account,
  // once each. Anthropic is absent because its only account is disabled.
  const auto automatic = MacFailover::chain(MacBot::auto_(), accounts, {});
  EXPECT_EQ(ids(automatic), (std::vector<std::string>{"free", "groq", "openai", "xai"}));
  EXPECT_EQ(automatic[2].title, "OpenAI");
  // The count covers enabled accounts only: 3, not 4.
  EXPECT_EQ(automatic[2].detail, "3 accounts, tried in order");
  EXPECT_EQ(automatic[1].detail, "Your key \u00B7 $0 markup");
  // Positions are 1-based, so the fourth step is 4.
  EXPECT_EQ(automatic[3].position, 4);

  // A provider bot puts its own provider first, then the automatic chain without that provider.
  const auto openai = MacFailover::chain(MacBot::bot(ProviderID::openai), accounts, {});
  EXPECT_EQ(ids(openai), (std::vector<std::string>{"openai", "free", "groq", "xai"}));
  EXPECT_EQ(openai[0].detail, "This bot tries your 3 OpenAI accounts in order first.");
  // The free step's detail wording changes when free is not the first step.
  EXPECT_EQ(openai[1].detail, "Shared, not private \u00B7 always available");

  // A provider without an enabled account still leads its own bot's chain, once.
  const auto anthropic = MacFailover::chain(MacBot::bot(ProviderID::anthropic), accounts, {});
  EXPECT_EQ(ids(anthropic), (std::vector<std::string>{"anthropic", "free", "groq", "openai", "xai"}));
  EXPECT_EQ(anthropic[0].detail, "This bot always tries your Anthropic key first.");

  const auto work = MacPlanProfile::custom(MacPlan::chatGPT, "Work", "/w");
  const auto planBots = MacBot::roster({}, {MacPlan::chatGPT}, {work});
  // Index 1 is the plain ChatGPT plan bot and index 2 is its Work profile. The profile's step id
  // adds the profile suffix.
  const auto plan = MacFailover::chain(planBots.at(2), accounts, {});
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"plan.chatGPT.work", "free", "groq", "openai", "xai"}));
  EXPECT_EQ(plan[0].title, "ChatGPT Plan \u00B7 Work");
  EXPECT_EQ(plan[0].detail, "This bot uses your signed-in ChatGPT Plan CLI on this computer ($0 API cost).");
  // Even with no accounts, a plan bot leads with its own step, using the id without a profile
  // suffix.
  EXPECT_EQ(MacFailover::chain(planBots.at(1), {}, {})[0].id, "plan.chatGPT");
}

TEST(MacBots, SwitchedOffStepsBecomeDisabledProviders) {
  const std::vector<MacAccount> accounts = {account(ProviderID::openai), account(ProviderID::groq)};
  const auto bot = MacBot::bot(ProviderID::openai);
  struct Case {
    std::set<std::string> disabled;
    std::set<ProviderID> providers;
  };
  // free maps to three providers (rizeduzo, kilo, pollinations) and groq to itself. Naming the
  // leading step changes nothing, and ids that are not steps of this chain add nothing.
  const Case cases[] = {
      {{}, {}},
      {{"openai"}, {}}, // the first step stays on
      {{"free", "groq"}, {ProviderID::rizeduzo, ProviderID::kilo, ProviderID::pollinations, ProviderID::groq}},
      {{"plan.claude", "nvidia"}, {}}, // ids of no step here
  };
  for (const auto &c : cases) {
    const auto steps = MacFailover::chain(bot, accounts, c.disabled);
    // Whatever the disabled set holds, the first step stays enabled.
    EXPECT_TRUE(steps[0].enabled);
    // Streams the set size so a failing row can be identified.
    EXPECT_EQ(MacFailover::disabledProviders(steps), c.providers) << c.disabled.size();
  }
  // A plan step switched off (not first) adds nothing.
  std::vector<MacFailoverStep> steps = MacFailover::chain(MacBot::auto_(), accounts, {});
  // A disabled plan step maps to no provider, so the result stays empty.
  steps.push_back({"plan.claude", "Claude Plan", "", 4, false});
  EXPECT_TRUE(MacFailover::disabledProviders(steps).empty());
}

} // namespace
} // namespace corvane
