#pragma once

// The whole window over texts that hold markup, entities, right-to-left text and a megabyte: chat
// titles, prompts, replies, receipt names, bot names, key account labels and the signed-in
// address. Shared by the hostile-text test (every such text is shown literally) and the GUI
// benchmark that times the frames drawn over them.

#include "ShellHarness.h"

#include "../connections/ConnectionsFixture.h"

#include "Auth/AccountSessionStore.h"
#include "BotProfile.h"

#include <QStringList>
#include <QUuid>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::test {

inline const QStringList &hostileTexts() {
  static const QStringList texts = {
      QStringLiteral("<img src=x> logo"),
      QStringLiteral("<b>b</b> bold"),
      QStringLiteral("Fish &amp; chips"),
      QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>x</i>"),
  };
  return texts;
}

/// A megabyte of the hostile texts, made once and shared by every field that holds it.
inline const QString &hostileMegabyte() {
  static const QString huge = [] {
    const QString unit = hostileTexts().join(u' ') + u' ';
    QString text;
    text.reserve((1 << 20) + unit.size());
    while (text.size() < (1 << 20)) text += unit;
    return text;
  }();
  return huge;
}

/// Before the window is made: signed in under a megabyte address that starts with the hostile texts.
inline void signInUnderHostileAddress(ShellHarness &harness) {
  const auto now = std::chrono::system_clock::now();
  runTask(AccountSessionStore(harness.items, "ai.corvane.account.test")
              .write(StoredSession("__Host-cv_session", "tok-hostile", "acct_1", hostileMegabyte().toStdString(), now,
                                   now + std::chrono::hours(1))));
}

/// What `fillWithHostileTexts` made that a caller looks for on screen.
struct HostileContent {
  /// The key account labelled with the megabyte.
  std::string hugeAccount;
  /// A bot name as long as a name may be, so its row elides.
  QString longBotName;
};

/// Once the window's workspace has bootstrapped: saved chats titled with the hostile texts (the
/// active bot's own, and sessions of another bot that the control bar offers to link), prompts
/// and replies holding them with a megabyte prompt and reply, receipts naming them, key accounts
/// labelled with them and with the megabyte, and agent bots named with them.
inline HostileContent fillWithHostileTexts(CorvaneMacApp &app) {
  const QStringList &hostile = hostileTexts();
  MacRouterWorkspaceModel &workspace = app.workspace();

  const std::string active = workspace.activeBotID().toStdString();
  std::vector<StoredConversation> recents;
  const auto stored = [](std::string id, std::string botID, const QString &title) {
    StoredConversation conversation;
    conversation.id = std::move(id);
    conversation.botID = std::move(botID);
    conversation.title = title.toStdString();
    return conversation;
  };
  recents.push_back(stored("conversation.active", active, hostile[0]));
  for (qsizetype i = 0; i < hostile.size(); ++i)
    recents.push_back(stored("conversation." + std::to_string(i), "bot.gone", hostile[i]));
  MacWorkspaceTestAccess::setConversationIDs(workspace, {{active, "conversation.active"}});
  MacWorkspaceTestAccess::setRecents(workspace, std::move(recents));

  QList<MacChatTurn> turns;
  for (qsizetype i = 0; i <= hostile.size(); ++i) {
    MacChatTurn user;
    user.id = QUuid::createUuid();
    user.isUser = true;
    user.text = hostile.value(i, hostileMegabyte());
    MacChatTurn reply;
    reply.id = QUuid::createUuid();
    reply.text = hostile.value(i, hostileMegabyte());
    MacReceiptDisplay receipt;
    receipt.id = QStringLiteral("rcpt_%1").arg(i);
    receipt.providerTitle = hostile.value(i, hostile[0]);
    receipt.modelUsed = hostile.value(i, hostile[1]);
    receipt.poolSource = PoolSource::freeCloud;
    receipt.isFree = true;
    reply.receipt = receipt;
    reply.receiptID = receipt.id;
    turns << user << reply;
  }
  workspace.turnList()->setTurns(turns);

  std::vector<MacAccount> accounts;
  for (qsizetype i = 0; i <= hostile.size(); ++i) {
    MacAccount key = account("acct_" + std::to_string(i), ProviderID::groq);
    key.label = i < hostile.size() ? hostile[i].toStdString() : hostileMegabyte().toStdString();
    key.keyLast4 = "00" + std::to_string(10 + i);
    accounts.push_back(std::move(key));
  }
  workspace.setAccounts(std::move(accounts));

  HostileContent content;
  content.hugeAccount = "acct_" + std::to_string(hostile.size());
  content.longBotName = hostile[3] + u' ';
  while (content.longBotName.size() < BotProfile::nameLimit) content.longBotName += hostile[3].left(5);
  content.longBotName.truncate(BotProfile::nameLimit);
  for (const QString &name : hostile + QStringList{content.longBotName})
    runTask(app.model().addBot(name.toStdString(), BotKind::codexCLI()));
  return content;
}

} // namespace corvane::test
