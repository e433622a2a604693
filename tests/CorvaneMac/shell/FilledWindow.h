#pragma once

// The whole window over a workspace with something in every list, stored as the application
// stores it: two providers with two key accounts each and a custom endpoint in the key vault,
// agent bots and two agent conversations, receipts in the ledger, and saved chats of the active
// bot in chat history, the first of them open in the transcript with its receipt pills.

#include "FocusWindow.h"

#include "../history/HistoryFixture.h"

#include <QUuid>

#include <map>
#include <string>
#include <vector>

namespace corvane::test {

class FilledWindow : public FocusWindow {
protected:
  void SetUp() override {
    harness.withKeyVault = true;
    FocusWindow::SetUp();
    if (HasFatalFailure()) return;
    fill();
  }

  /// The accounts stored, by label.
  std::map<std::string, MacAccount> accounts;
  /// The saved chats of the active bot, newest first.
  std::vector<std::string> savedChats;

  void fill() {
    MacRouterWorkspaceModel &workspace = app().workspace();
    struct Key {
      ProviderID provider;
      const char *label;
      const char *key;
      std::optional<std::string> endpoint;
    };
    const Key keys[] = {
        {ProviderID::groq, "Work", "gsk_work_00000001", std::nullopt},
        {ProviderID::groq, "Home", "gsk_home_00000002", std::nullopt},
        {ProviderID::openai, "Team", "sk-team-00000003", std::nullopt},
        {ProviderID::openai, "Lab", "sk-lab-00000004", std::nullopt},
        {ProviderID::custom, "Bench", "local-00000005", std::string("http://127.0.0.1:8089/v1")},
    };
    for (const Key &key : keys) {
      const auto saved = runTask(workspace.saveKey(key.provider, key.key, key.label, key.endpoint));
      accounts.emplace(key.label, saved.account);
    }

    // At least two active bots (the roster seeds its starters), and a conversation of each as
    // coordinator.
    AppModel &model = app().model();
    runTask(model.addBot("Planner", BotKind::codexCLI()));
    runTask(model.addBot("Reviewer", BotKind::codexCLI()));
    const std::vector<BotProfile> bots = model.activeBots();
    ASSERT_GE(bots.size(), 2u);
    ASSERT_TRUE(model.startConversation(bots[0].id(), {bots[1].id()}));
    ASSERT_TRUE(model.startConversation(bots[1].id(), {bots[0].id()}));

    // Saved chats of the active bot, each answer with its receipt in the ledger; the newest is
    // stored last.
    const std::string bot = workspace.activeBotID().toStdString();
    std::vector<ReceiptV2> receipts;
    for (const char *chat : {"chat-b", "chat-a"}) {
      storeConversation(*workspace.chatStore(), chat, bot, 2);
      for (int i = 0; i < 2; ++i)
        receipts.push_back(ledgerReceipt("rcpt_" + std::string(chat) + "_" + std::to_string(i),
                                         "2026-12-0" + std::to_string(i + 1) + "T10:00:00.000Z"));
      savedChats.insert(savedChats.begin(), chat);
    }
    appendReceipts(workspace.ledger(), workspace.signer(), receipts);
    runTask(workspace.refresh());
    runTask(workspace.resumeConversation(savedChats.front()));
    ASSERT_EQ(workspace.receipts().size(), receipts.size());
    ASSERT_EQ(workspace.recents().size(), savedChats.size());

    // The active bot's saved chats are shown under it in the rail.
    clickShown(shown(("rail.bot." + bot).c_str()));
    ASSERT_NE(shown("rail.recent.0"), nullptr);
    // The pointer rests where it shows nothing of its own (a saved chat under it shows its trash).
    QTest::mouseMove(window_, QPoint(window_->width() - 2, window_->height() - 2));
    settle();
  }
};

} // namespace corvane::test
