// Failover steps switched per bot, linked sessions with the message posted into one, and the
// rail's agents.

#include "ConnectionsFixture.h"

#include "Bots/MacBotState.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

// Reloads the bot state file from disk each time, so the assertions check what was persisted, not
// the model's in-memory copy.
MacBotState storedState(const WorkspaceHarness &harness) {
  return MacBotStateStore(harness.storage / "mac-bots.json").load();
}

// For the OpenAI bot, step 0 is the primary and "free" is step 1. Switching off the primary, or a
// step outside the chain such as "nvidia", is ignored and writes no file.
TEST(FailoverSteps, OnlyStepsAfterThePrimaryAreSwitchedAndStored) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.setAccounts({account("acct_o", ProviderID::openai), account("acct_g", ProviderID::groq)});
  const MacBot bot = MacBot::bot(ProviderID::openai);
  model.setBots({MacBot::auto_(), bot});

  model.setFailoverStep("openai", false, bot); // the primary
  model.setFailoverStep("nvidia", false, bot); // not in the chain
  EXPECT_TRUE(model.disabledSteps().empty());
  EXPECT_FALSE(std::filesystem::exists(harness.storage / "mac-bots.json"));

  model.setFailoverStep("free", false, bot);
  EXPECT_EQ(storedState(harness).disabledSteps.at("bot.openai"), std::set<std::string>{"free"});
  EXPECT_FALSE(model.failoverSteps(bot)[1].enabled);
  model.setFailoverStep(QStringLiteral("free"), true, QStringLiteral("bot.openai"));
  // Re-enabling leaves an empty set under the bot id instead of removing the entry.
  EXPECT_EQ(storedState(harness).disabledSteps.at("bot.openai"), std::set<std::string>{});
  EXPECT_TRUE(model.failoverSteps(bot)[1].enabled);
}

// Linking a session to itself is ignored. Linking A to B after A to C drops C, and the map stores
// both directions, A→B and B→A.
TEST(LinkedSessions, LinksAreKeptBothWaysAndReplaceEarlierPartners) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.linkSession(QStringLiteral("A"), QStringLiteral("A"));
  EXPECT_TRUE(model.sessionLinks().empty());
  model.linkSession(QStringLiteral("A"), QStringLiteral("C"));
  model.linkSession(QStringLiteral("A"), QStringLiteral("B"));
  EXPECT_EQ(model.sessionLinks(), (std::map<std::string, std::string>{{"A", "B"}, {"B", "A"}}));
  EXPECT_EQ(storedState(harness).links, model.sessionLinks());

  // With the file deleted, unlinking C (which has no link) still writes it, so unlink saves
  // whether or not anything changed. Unlinking B clears both directions.
  std::filesystem::remove(harness.storage / "mac-bots.json");
  model.unlinkSession(QStringLiteral("C"));
  EXPECT_TRUE(std::filesystem::exists(harness.storage / "mac-bots.json"));
  model.unlinkSession(QStringLiteral("B"));
  EXPECT_TRUE(model.sessionLinks().empty());
}

// Two conversations are seeded with one message each. With conv-here current for "auto", only the
// other one is linkable. A send fails with no link, fails on blank text, and otherwise appends a
// user message to the partner prefixed "From <title>: ".
TEST(LinkedSessions, SendingPostsIntoTheLinkedConversation) {
  WorkspaceHarness harness;
  auto &model = harness.ready();
  ASSERT_TRUE(model.chatStore());
  const ConversationDraft here{"conv-here", "local", "auto", "Release plan"};
  const ConversationDraft there{"conv-there", "local", "bot.groq", "Notes"};
  for (const auto &conversation : {here, there}) {
    runTask(model.chatStore()->append({MessageDraft{"m-" + conversation.id, StoredMessageRole::user, "hi",
                                                    StoredMessageStatus::complete, std::nullopt}},
                                      conversation));
  }
  // Loads up to 200 "local" conversations into recents; the sender's title for the prefix comes
  // from this list.
  auto reloadRecents = [&] { Access::setRecents(model, runTask(model.chatStore()->conversations("local", 200))); };
  reloadRecents();
  Access::setConversationIDs(model, {{"auto", "conv-here"}});
  EXPECT_EQ(model.linkableSessions().size(), 1u);
  EXPECT_FALSE(model.sendToLinkedSession(QStringLiteral("Ship it")));

  model.linkSession(QStringLiteral("conv-here"), QStringLiteral("conv-there"));
  ASSERT_TRUE(model.linkedSession());
  EXPECT_EQ(model.linkedSession()->title, "Notes");
  EXPECT_EQ(model.property("linkedSession").toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Notes"));
  EXPECT_FALSE(model.sendToLinkedSession(QStringLiteral("  \n ")));
  EXPECT_TRUE(model.sendToLinkedSession(QStringLiteral("Ship it")));
  runTask(model.historyIdle());
  auto messages = runTask(model.chatStore()->messages("conv-there"));
  // Two messages: the seeded one plus the posted one.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back().body, "From Release plan: Ship it");
  EXPECT_EQ(messages.back().role, StoredMessageRole::user);

  // A sender that is not among the recent conversations is "another session".
  Access::setConversationIDs(model, {{"auto", "conv-gone"}});
  model.linkSession(QStringLiteral("conv-gone"), QStringLiteral("conv-there"));
  EXPECT_TRUE(model.sendToLinkedSession(QStringLiteral(" Hi ")));
  runTask(model.historyIdle());
  messages = runTask(model.chatStore()->messages("conv-there"));
  // The text is not trimmed: " Hi " keeps its spaces after the "From another session: " prefix.
  EXPECT_EQ(messages.back().body, "From another session:  Hi ");

  model.setKeepChatHistory(false);
  // With chat history off, posting into a linked session is refused.
  EXPECT_FALSE(model.sendToLinkedSession(QStringLiteral("more")));
  runTask(model.historyIdle());
}

// The expected order is auto, the Claude plan, its Work profile, Groq, then OpenAI. With both
// Claude profiles connected, the plan bot shows its default's label, "Personal". Groq has one key,
// so no subtitle; OpenAI with two keys and no active one shows "key 1 of 2". Session counts come
// from recents: two for bot.groq.
TEST(RailAgents, OneEntryPerBotWithItsSubtitle) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.setAccounts({account("acct_1", ProviderID::openai), account("acct_2", ProviderID::openai),
                     account("acct_g", ProviderID::groq)});
  const MacPlanProfile work = MacPlanProfile::custom(MacPlan::claude, "Work", "/srv/claude-work");
  Access::setAddedPlanProfiles(model, {work});
  Access::setPlanStatuses(model, {{MacPlan::claude, MacPlanState::connected}});
  Access::setPlanProfileStates(model, {{work.id, MacPlanState::connected}});
  model.setBots(MacBot::roster({ProviderID::openai, ProviderID::groq}, {MacPlan::claude}, {work}));
  Access::setRecents(model, {StoredConversation{"c1", "local", "bot.groq", "One", {}, {}},
                             StoredConversation{"c2", "local", "bot.groq", "Two", {}, {}},
                             StoredConversation{"c3", "local", "auto", "Three", {}, {}}});

  const auto agents = model.agents();
  ASSERT_EQ(agents.size(), 5u);
  EXPECT_EQ(agents[0], (MacAgent{"auto", "Corvane Free", std::string("Free Cloud"), "CV", CVCandyTone::blueberry, 1}));
  EXPECT_EQ(agents[1].name, "Claude Plan");
  EXPECT_EQ(agents[1].subtitle, std::optional<std::string>("Personal"));
  EXPECT_EQ(agents[2].id, "plan.claude.work");
  EXPECT_EQ(agents[2].subtitle, std::optional<std::string>("Work"));
  EXPECT_EQ(agents[3].name, "Groq");
  EXPECT_EQ(agents[3].subtitle, std::nullopt);
  EXPECT_EQ(agents[3].sessionCount, 2);
  EXPECT_EQ(agents[4].name, "OpenAI");
  EXPECT_EQ(agents[4].subtitle, std::optional<std::string>("key 1 of 2"));
  EXPECT_EQ(model.agentList()->count(), 5);

  // With one profile connected a plan bot has no subtitle.
  Access::setPlanProfileStates(model, {{work.id, MacPlanState::needsSignIn}});
  EXPECT_EQ(model.agents()[1].subtitle, std::nullopt);
  // The list model reads subtitles live: making acct_2 active shows "key 2 of 2" through
  // SubtitleRole on row 4.
  MacWorkspaceTestAccess::setActiveAccountIDs(model, {{ProviderID::openai, "acct_2"}});
  EXPECT_EQ(model.agentList()->data(model.agentList()->index(4), MacAgentListModel::SubtitleRole).toString(),
            QStringLiteral("key 2 of 2"));
}

} // namespace
} // namespace corvane::test
