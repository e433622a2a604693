// The failover page of the active router bot over the real workspace and its bot state file.

#include "ScreensFixture.h"

#include "Corvane/App/Failover/BotFailoverPage.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::testing {
namespace {

MacAccount account(std::string id, ProviderID provider) {
  MacAccount a;
  a.id = std::move(id);
  a.provider = provider;
  // For example, account("acct_1", …) gets the label "Key acct_1".
  a.label = "Key " + a.id;
  a.keyLast4 = "abcd";
  a.createdAt = "2026-12-01T00:00:00.000Z";
  return a;
}

class FailoverScreen : public ScreensFixture {
protected:
  // Mounts the failover view bound to the fixture's nav and workspace, in a 900×720 window.
  QQuickItem *page() { return show("MacBotFailoverView { nav: testNav; workspace: testWorkspace }", 900, 720); }
  std::string text(QQuickItem *root, const char *name) {
    // A missing item yields "(missing)", so a failed comparison names the problem and no null
    // pointer is dereferenced.
    QQuickItem *item = root ? find(root, QString::fromLatin1(name)) : nullptr;
    return item ? item->property("text").toString().toStdString() : "(missing)";
  }
  std::string text(const char *name) { return text(window()->contentItem(), name); }
  /// Two OpenAI keys and one Groq key, with the OpenAI bot active.
  void keyBotWithTwoKeys() {
    workspace->setAccounts({account("acct_1", ProviderID::openai), account("acct_2", ProviderID::openai),
                            account("acct_3", ProviderID::groq)});
    // Builds bots for the OpenAI and Groq providers; the free row is checked alongside them.
    workspace->setBots(MacBot::roster({ProviderID::openai, ProviderID::groq}, {}, {}));
    workspace->selectBot(QStringLiteral("bot.openai"));
    // Lets the workspace finish reacting to the new accounts and selection before the page is
    // shown.
    settle();
  }
};

TEST_F(FailoverScreen, TheAutomaticBotWithoutKeys) {
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(text("failover.bot.name"), "Corvane Auto");
  EXPECT_EQ(text("failover.bot.subtitle"), "Picks the best free model for each message");
  QQuickItem *primary = find(QStringLiteral("failover.row.free"));
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(text(primary, "title"), "Corvane Free");
  // The automatic bot's free row has no step switch.
  EXPECT_EQ(find(QStringLiteral("failover.step.free"))->isVisible(), false);
  EXPECT_TRUE(find(QStringLiteral("failover.empty"))->isVisible());
  EXPECT_EQ(text("failover.empty"), "Nothing to fail over to yet. Add another key and it appears here.");
}

TEST_F(FailoverScreen, AnUnknownActiveBotShowsTheAutomaticBot) {
  workspace->setBots(MacBot::roster({ProviderID::openai}, {}, {}));
  workspace->selectBot(QStringLiteral("bot.openai"));
  // Replacing the roster drops the selected bot, so the active id no longer matches any bot.
  workspace->setBots({MacBot::auto_()});
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(text("failover.bot.name"), "Corvane Auto");
}

TEST_F(FailoverScreen, AKeyBotWithTwoKeysAndAStepSwitchedOff) {
  keyBotWithTwoKeys();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(text("failover.bot.name"), "OpenAI Bot");
  // The detail counts only the OpenAI accounts: 2 of the 3 keys.
  EXPECT_EQ(text(find(QStringLiteral("failover.row.openai")), "detail"),
            "This bot tries your 2 OpenAI accounts in order first.");
  QQuickItem *free = find(QStringLiteral("failover.row.free"));
  QQuickItem *groq = find(QStringLiteral("failover.row.groq"));
  ASSERT_TRUE(free && groq);
  // The free step is listed above Groq, as measured by scene position.
  EXPECT_LT(free->mapToScene({0, 0}).y(), groq->mapToScene({0, 0}).y());
  EXPECT_FALSE(find(QStringLiteral("failover.empty"))->isVisible());

  // Switching a step off dims its row to 0.62 opacity and records the step name under the bot's
  // id.
  click(find(QStringLiteral("failover.step.free")));
  free = find(QStringLiteral("failover.row.free"));
  EXPECT_DOUBLE_EQ(free->opacity(), 0.62);
  EXPECT_EQ(workspace->disabledSteps().at("bot.openai"), (std::set<std::string>{"free"}));
  screenshot(QStringLiteral("failover-page"));

  // The choice is in the router bot state file: a workspace over the same folder reads it back.
  MacRouterWorkspaceModel reopened(harness.storage, harness.secrets, false, false, harness.settings, nullptr,
                                   harness.environment());
  EXPECT_EQ(reopened.disabledSteps().at("bot.openai"), (std::set<std::string>{"free"}));

  // A second click switches the step back on and restores full opacity.
  click(find(QStringLiteral("failover.step.free")));
  EXPECT_DOUBLE_EQ(find(QStringLiteral("failover.row.free"))->opacity(), 1.0);
}

TEST_F(FailoverScreen, ALongDetailWraps) {
  keyBotWithTwoKeys();
  // At 420 px wide the detail text no longer fits on one line.
  ASSERT_NE(show("MacBotFailoverView { nav: testNav; workspace: testWorkspace }", 420, 720), nullptr);
  QQuickItem *row = find(QStringLiteral("failover.row.openai"));
  ASSERT_NE(row, nullptr);
  EXPECT_GT(row->height(), 48);
  EXPECT_GT(find(row, QStringLiteral("detail"))->property("lineCount").toInt(), 1);
}

TEST_F(FailoverScreen, TheBackLinkReturnsToTheChat) {
  ASSERT_NE(page(), nullptr);
  // The page is set to failover first, so the click has to move it back.
  nav.setChatPage(MacChatPage::botFailover);
  click(find(QStringLiteral("failover.back")));
  EXPECT_EQ(nav.chatPage(), MacChatPage::chat);
}

TEST(BotFailoverSubtitle, NamesTheFirstConnectedModelMasked) {
  const MacBot openai = MacBot::bot(ProviderID::openai);
  const auto model = [](ProviderID provider, std::string id) {
    ConnectedModel m;
    m.provider = provider;
    m.liveID = std::move(id);
    return m;
  };
  EXPECT_EQ(BotFailoverPage::botSubtitle(openai, {}), "Uses your OpenAI key");
  // The first OpenAI model in list order is named: the Groq entry and the later gpt-4o-mini are
  // skipped.
  EXPECT_EQ(BotFailoverPage::botSubtitle(openai, {model(ProviderID::groq, "llama"), model(ProviderID::openai, "gpt-4o"),
                                                  model(ProviderID::openai, "gpt-4o-mini")}),
            "Uses your OpenAI key \u00b7 gpt-4o");
  // A model id starting with "kilo/" is shown as "Corvane Free", not as the raw id.
  EXPECT_EQ(BotFailoverPage::botSubtitle(openai, {model(ProviderID::openai, "kilo/some-model")}),
            "Uses your OpenAI key \u00b7 Corvane Free");
  // The automatic bot ignores connected models and keeps its fixed subtitle.
  EXPECT_EQ(BotFailoverPage::botSubtitle(MacBot::auto_(), {model(ProviderID::openai, "gpt-4o")}),
            "Picks the best free model for each message");
}

} // namespace
} // namespace corvane::testing
