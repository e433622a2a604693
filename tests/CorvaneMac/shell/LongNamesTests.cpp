// The whole window at its least size, 1040 by 680, over names as long as users give them: an
// 80-character model id chosen by hand, key accounts, chat titles, plan profiles and receipts
// named with 80 characters, agent bots and conversations at their longest. Every screen, the
// model picker, the failover page, the Discover add card and the agent sheets are opened with the
// Chat Properties pane closed and open, in both appearances: no text runs past its box without
// an ellipsis, no item leaves its parent or covers a neighbour, and Send stays in view.
#include "FocusWindow.h"

#include "../connections/ConnectionsFixture.h"
#include "../design/GeometryCheck.h"

#include "SampleReceipts.h"
#include "Workspace/MacReceiptDisplay.h"

#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using corvane::testing::geometryFaults;
using corvane::testing::wholeInView;
using Access = corvane::MacWorkspaceTestAccess;

namespace {

/// `stem` made exactly `size` characters long with words a real id or title might hold.
std::string named(std::string stem, std::size_t size = 80) {
  static const char *const words[] = {"-instruct", "-abliterated", "-gguf", "-q4_k_m", "-imatrix", "-v2"};
  for (std::size_t i = 0; stem.size() < size; ++i) stem += words[i % 6];
  stem.resize(size);
  return stem;
}

class LongNames : public FocusWindow {
protected:
  /// Fills the window's models with long names, after the rail's own detection has run.
  void fill() {
    MacRouterWorkspaceModel &w = app().workspace();
    ASSERT_TRUE(waitUntil([&] { return app().commands().bootstrapsRunning() == 0; }));
    // Plans as detection finds them whenever a screen refreshes them: Claude signed in, with a
    // second profile named at length that becomes the active router bot, and the GitHub CLI
    // waiting for its sign-in.
    tools.install("claude");
    tools.touch(".claude/.credentials.json");
    tools.touch("work/.credentials.json");
    tools.install("gh");
    w.connections.planDetector = tools.factory();
    MacPlanProfile profile =
        MacPlanProfile::custom(MacPlan::claude, named("Work profile of the design team"), (tools.home / "work").string());
    Access::setAddedPlanProfiles(w, {profile});
    runTask(w.refreshPlans());
    profileBot = QString::fromStdString(profile.botID());
    w.selectBot(profileBot);

    // Key accounts: two of one provider, a custom endpoint on this computer.
    std::vector<MacAccount> accounts;
    for (int i = 0; i < 2; ++i) {
      MacAccount key = account("acct_groq" + std::to_string(i), ProviderID::groq);
      key.label = named("Team account " + std::to_string(i) + " for the research group");
      key.keyLast4 = "00" + std::to_string(10 + i);
      accounts.push_back(std::move(key));
    }
    MacAccount endpoint = account("acct_custom", ProviderID::custom, true, "http://127.0.0.1:1234/v1");
    endpoint.label = named("LM Studio on the workstation under the desk");
    endpoint.keyLast4 = "0042";
    accounts.push_back(std::move(endpoint));
    w.setAccounts(std::move(accounts));

    // The model chosen by hand on the custom endpoint, and the picker's rows.
    longModel = named("lmstudio-community/Meta-Llama-3.1-70B");
    w.setConnectedModels({connectedModel(ProviderID::custom, longModel),
                          connectedModel(ProviderID::groq, named("groq/llama-3.3-70b-versatile-preview"))});
    w.setModelChoice(MacModelChoice{"custom", longModel});

    // Saved chats with long titles; the active one is linked to another bot's.
    std::vector<StoredConversation> recents;
    const auto stored = [](std::string id, std::string botID, std::string title) {
      StoredConversation c;
      c.id = std::move(id);
      c.botID = std::move(botID);
      c.title = std::move(title);
      return c;
    };
    recents.push_back(stored("conversation.active", profile.botID(), named("Planning the quarterly review of the")));
    for (int i = 0; i < 4; ++i)
      recents.push_back(stored("conversation." + std::to_string(i), "bot.auto",
                               named("Session " + std::to_string(i) + " about the ledger migration and")));
    Access::setConversationIDs(w, {{profile.botID(), "conversation.active"}});
    Access::setRecents(w, std::move(recents));
    w.linkSession(QStringLiteral("conversation.active"), QStringLiteral("conversation.0"));

    // Receipts that name the long model and provider.
    std::vector<MacReceiptDisplay> rows;
    for (int i = 0; i < 4; ++i) {
      ReceiptV2 r = fullReceipt("rcpt_long" + std::to_string(i));
      r.kind = ReceiptV2::Kind::single;
      r.modelUsed = named("openrouter/meta-llama/llama-3.3-70b-instruct-" + std::to_string(i));
      r.provider = i % 2 ? ProviderID::custom : ProviderID::openrouter;
      rows.emplace_back(r, true);
    }
    w.receiptList()->setReceipts(std::move(rows));

    // Agent bots and a conversation at their longest, with an answer to inspect.
    AppModel &model = app().model();
    runTask(model.loadRoster());
    for (int i = 0; i < 3; ++i)
      runTask(model.addBot(named("Reviewer " + std::to_string(i) + " of the migration plan", BotProfile::nameLimit),
                           BotKind::codexCLI()));
    const auto bots = model.activeBots();
    ASSERT_GE(bots.size(), 2u);
    const auto id = model.startConversation(bots.back().id(), {bots.front().id()});
    ASSERT_TRUE(id);
    model.setTitle(named("Compare the receipts of last month with"), *id);
    model.append(agentchat::ChatTurn::User{"Compare the receipts."}, *id);
    DelegationTrace trace;
    trace.finalText = "Done.";
    trace.coordinator.botName = bots.back().displayName();
    trace.coordinator.providerLabel = named("Codex CLI through the work profile of the design team");
    SubtaskTrace subtask;
    subtask.subtaskID = "t1";
    subtask.workerName = bots.front().displayName();
    subtask.providerLabel = named("Claude Code CLI through the personal profile");
    subtask.status = SubtaskStatus::done;
    subtask.latencyMS = 1234567;
    trace.subtasks.push_back(subtask);
    model.append(agentchat::ChatTurn::Answer{"Done.", trace}, *id);
    model.setSelectedConversationID(*id);
    model.setInspectedTurnID(model.conversation(*id)->turns.back().id);
    settle();
    std::string routerBots;
    for (const MacBot &bot : w.bots()) routerBots += bot.id + " ";
    EXPECT_EQ(w.activeBotID().toStdString(), profile.botID()) << routerBots;
  }

  /// Faults of the window as drawn now, popups included, each prefixed with `where`.
  std::vector<std::string> faultsOf(const std::string &where) {
    std::vector<std::string> found;
    for (const QString &fault : geometryFaults(window_->contentItem(), {QStringLiteral("glyph")}))
      found.push_back(where + ": " + fault.toStdString());
    return found;
  }

  std::string longModel;
  /// The router bot named after the long plan profile.
  QString profileBot;
  FakePlanTools tools;
};

TEST_F(LongNames, AtTheLeastSizeNothingIsCutOrCoveredAndSendStaysInView) {
  fill();
  window_->resize(1040, 680);
  settle();

  struct View {
    std::string name;
    std::function<void()> open;
    std::function<void()> close;
  };
  MacRouterWorkspaceModel &w = app().workspace();
  MacNavigation &nav = app().nav();
  const auto section = [&](MacSection s) { return [&nav, s] { nav.open(s); }; };
  const auto nothing = [] {};
  const std::vector<View> views = {
      {"chat", section(MacSection::chat), nothing},
      {"rail-sessions",
       [&] {
         clickShown(shown((QStringLiteral("rail.bot.") + profileBot).toUtf8().constData()));
         QQuickItem *row = shown("rail.recent.0");
         ASSERT_NE(row, nullptr);
         scrollIntoView(row);
       },
       [&] { clickShown(shown((QStringLiteral("rail.bot.") + profileBot).toUtf8().constData())); }},
      {"picker", [&] { w.setShowAllModels(true); }, [&] { w.setShowAllModels(false); }},
      {"picker-search",
       [&] {
         w.setShowAllModels(true);
         QQuickItem *search = shown("models.search");
         ASSERT_NE(search, nullptr);
         search->setProperty("text", QStringLiteral("70B"));
       },
       [&] { w.setShowAllModels(false); }},
      {"failover", [&] { nav.setChatPage(MacChatPage::botFailover); }, [&] { nav.setChatPage(MacChatPage::chat); }},
      {"connections", section(MacSection::keys), nothing},
      {"connections-accounts", [&] { scrollIntoView(shown("keys.chip.acct_custom")); }, nothing},
      {"receipts", section(MacSection::receipts), nothing},
      {"discover", section(MacSection::discover), nothing},
      {"discover-copilot", [&] { clickShown(shown("discover.add.copilot")); }, [&] { clickShown(shown("discover.close")); }},
      {"discover-openai", [&] { clickShown(shown("discover.add.openai")); }, [&] { clickShown(shown("discover.close")); }},
      {"settings", section(MacSection::settings), nothing},
      {"agents", section(MacSection::agents), nothing},
      {"bot-editor", [&] { app().model().setShowAddBot(true); }, [&] { app().model().setShowAddBot(false); }},
      {"new-conversation", [&] { app().model().setShowNewConversation(true); },
       [&] { app().model().setShowNewConversation(false); }},
  };

  std::vector<std::string> faults;
  for (const bool inspector : {false, true}) {
    app().model().setInspectorPresented(inspector);
    for (const View &view : views) {
      const std::string where = view.name + (inspector ? " with Chat Properties" : "");
      SCOPED_TRACE(where);
      view.open();
      settle();
      QTest::qWait(100);
      settle();
      // The section content keeps the room it has without the pane.
      // The section's screen keeps the room it has without the pane, and the pane is whole.
      if (QQuickItem *content = find(QStringLiteral("root.content"))) {
        EXPECT_GE(content->width(), 1040 - 228 - 1) << "the pane took the screen's room";
      }
      if (inspector) {
        QQuickItem *pane = find(QStringLiteral("inspector"));
        EXPECT_TRUE(pane && wholeInView(pane, window_->contentItem())) << "the pane runs past the window";
      }
      for (const std::string &fault : faultsOf(where)) faults.push_back(fault);
      if (view.name == "chat") {
        QQuickItem *send = find(QStringLiteral("chat.send"));
        QQuickItem *card = find(QStringLiteral("chat.composer.card"));
        ASSERT_TRUE(send && card);
        // This screen is narrower than the window and the pane side by side, so the window keeps
        // its width and the screen's side scrolls: the user scrolls it to its end.
        QQuickItem *side = find(QStringLiteral("root.screenSide"));
        ASSERT_NE(side, nullptr);
        side->setProperty("contentX", std::max(0.0, side->property("contentWidth").toReal() - side->width()));
        settle();
        EXPECT_TRUE(wholeInView(send, card)) << "Send is out of view";
        EXPECT_EQ(find(QStringLiteral("chat.models.route"))->property("text").toString().toStdString(), longModel);
        EXPECT_TRUE(find(QStringLiteral("chat.failover.label"))->property("text").toString().contains(u"Work profile"));
        side->setProperty("contentX", 0);
        settle();
      }
      for (const auto mode : {MacAppearanceMode::light, MacAppearanceMode::dark}) {
        app().appearance().setMode(mode);
        settle();
        screenshot(QStringLiteral("long-names-%1%2-%3")
                       .arg(QString::fromStdString(view.name), inspector ? QStringLiteral("-inspector") : QString(),
                            app().appearance().modeName()));
      }
      view.close();
      settle();
    }
  }
  // Closed again, the pane gives back the width it took; at the default size the chat is whole.
  app().model().setInspectorPresented(false);
  settle();
  EXPECT_EQ(window_->width(), 1040);
  nav.open(MacSection::chat);
  window_->resize(1180, 760);
  settle();
  for (const std::string &fault : faultsOf("chat at 1180x760")) faults.push_back(fault);
  EXPECT_TRUE(wholeInView(find(QStringLiteral("chat.send")), find(QStringLiteral("chat.composer.card"))));

  std::string all;
  for (const std::string &fault : faults) all += fault + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

} // namespace
