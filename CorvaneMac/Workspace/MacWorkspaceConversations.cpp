// Conversations: every router bot has a current conversation in chat history and keeps its
// transcript in memory while another bot is shown. The bot switch, new chats and sessions,
// resuming and deleting stored conversations, and restoring each bot's conversation at start.

#include "Workspace/MacRouterWorkspaceModel.h"
#include "Workspace/WorkspaceAssign.h"

#include <algorithm>

namespace corvane {

// MARK: - Bots

void MacRouterWorkspaceModel::selectBot(const QString &botID) {
  // Only a different bot that is in the roster is switched to; the current transcript is persisted
  // before showBot parks it, the per-bot model choice is cleared, and the bot state is saved last.
  const std::string id = botID.toStdString();
  if (id == activeBotID_) return;
  if (std::none_of(bots_.begin(), bots_.end(), [&id](const MacBot &bot) { return bot.id == id; })) return;
  persistThread();
  showBot(id);
  setModelChoice(std::nullopt);
  saveBotState();
}

// Parks the shown turns under the outgoing bot's ID and takes the target's parked turns out of the
// map, or an empty list if none were parked; the active ID changes before the turns are replaced.
void MacRouterWorkspaceModel::showBot(const std::string &botID) {
  if (botID == activeBotID_) return;
  parkedTurns_[activeBotID_] = turns_.turns();
  QList<MacChatTurn> shown;
  if (const auto parked = parkedTurns_.find(botID); parked != parkedTurns_.end()) {
    shown = std::move(parked->second);
    parkedTurns_.erase(parked);
  }
  setActiveBotID(botID);
  turns_.setTurns(std::move(shown));
}

void MacRouterWorkspaceModel::setActiveBotID(const std::string &botID) {
  // When assign reports no change, nothing is emitted and the derived state is not recomputed.
  if (!assign(activeBotID_, botID)) return;
  Q_EMIT activeBotIDChanged();
  updateDerived();
}

// MARK: - New chats and sessions

void MacRouterWorkspaceModel::newChat() {
  // Bumping the request counter makes a resume that is still reading drop its result at its
  // request check.
  ++transcriptRequests_;
  stopReply();
  persistThread();
  if (!turns_.isEmpty()) turns_.setTurns({});
  // Only the active bot's conversation ID is removed; the stored conversation stays in the
  // history.
  if (conversationIDs_.count(activeBotID_)) {
    auto ids = conversationIDs_;
    ids.erase(activeBotID_);
    setConversationIDs(std::move(ids));
    saveBotState();
  }
}

// Unknown IDs are ignored; for the bot already active, selectBot does nothing and only the new
// chat happens.
void MacRouterWorkspaceModel::startNewSession(const QString &botID) {
  const std::string id = botID.toStdString();
  if (std::none_of(bots_.begin(), bots_.end(), [&id](const MacBot &bot) { return bot.id == id; })) return;
  selectBot(botID);
  newChat();
}

MacSessionListModel *MacRouterWorkspaceModel::sessions(const QString &botID) {
  const std::string id = botID.toStdString();
  // operator[] adds an empty slot on first use, so each bot ID gets one list, created once and
  // reused on later calls.
  auto &list = sessionLists_[id];
  // Parented to the workspace, so the screens never take ownership of it.
  if (!list) list = new MacSessionListModel(&recents_, botID, this);
  return list;
}

std::vector<StoredConversation> MacRouterWorkspaceModel::sessionsFor(const std::string &botID) const {
  std::vector<StoredConversation> result;
  // Keeps the recents' order and returns copies of the matching conversations.
  for (const auto &conversation : recents()) {
    if (conversation.botID == botID) result.push_back(conversation);
  }
  return result;
}

// MARK: - Stored conversations

std::optional<MacChatTurn> MacRouterWorkspaceModel::turn(const StoredMessage &message) const {
  // Pending messages are left out of the transcript entirely.
  if (message.status == StoredMessageStatus::pending) return std::nullopt;
  MacChatTurn turn;
  turn.id = QUuid::fromString(QString::fromStdString(message.id));
  // A stored ID that does not parse as a UUID gets a fresh one, so every turn has a non-null ID.
  if (turn.id.isNull()) turn.id = QUuid::createUuid();
  turn.isUser = message.role == StoredMessageRole::user;
  turn.text = QString::fromStdString(message.body);
  if (message.receiptID) {
    const QString id = QString::fromStdString(*message.receiptID);
    turn.receiptID = id;
    const auto &shown = receipts();
    // The receipt is looked up among the displayed receipts; if it is not there, the turn keeps
    // the receipt ID without a receipt.
    const auto found =
        std::find_if(shown.begin(), shown.end(), [&id](const MacReceiptDisplay &receipt) { return receipt.id == id; });
    if (found != shown.end()) turn.receipt = *found;
  }
  turn.failed = message.status == StoredMessageStatus::failed;
  // Only a failed assistant reply goes through restoreFailedReply, which is given the stored body
  // as its text.
  if (turn.failed && !turn.isUser) restoreFailedReply(turn, turn.text);
  turn.stopped = message.status == StoredMessageStatus::stopped;
  return turn;
}

QList<MacChatTurn> MacRouterWorkspaceModel::transcript(const std::vector<StoredMessage> &messages) {
  QList<MacChatTurn> turns;
  turns.reserve(qsizetype(messages.size()));
  for (const auto &message : messages) {
    if (auto converted = turn(message)) {
      // Each converted turn's ID is recorded as already saved.
      savedTurnIDs_.insert(converted->id);
      turns.append(std::move(*converted));
    }
  }
  return turns;
}

void MacRouterWorkspaceModel::resume(const QString &conversationID) {
  // The task is started and not awaited; the QPointer lets it return early when the workspace is
  // already gone.
  auto run = [](QPointer<MacRouterWorkspaceModel> model, std::string id) -> QCoro::Task<void> {
    if (!model) co_return;
    auto resuming = model->resumeConversation(std::move(id));
    co_await std::move(resuming);
  };
  run(QPointer<MacRouterWorkspaceModel>(this), conversationID.toStdString());
}

QCoro::Task<void> MacRouterWorkspaceModel::resumeConversation(std::string id) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  if (!chatStore_) co_return;
  // Resuming the conversation the active bot already shows does nothing.
  if (const auto current = conversationIDs_.find(activeBotID_);
      current != conversationIDs_.end() && current->second == id) {
    co_return;
  }
  // The latest request wins: this resume shows nothing once a later one was made while it read.
  const std::uint64_t request = ++transcriptRequests_;
  // The current thread is persisted before waiting, so its write is among those historyIdle waits
  // for.
  persistThread();
  // Every write issued before this resume is in what it loads.
  co_await historyIdle();
  if (!guard || request != transcriptRequests_) co_return;
  const std::shared_ptr<ChatStore> store = chatStore_;
  if (!store) co_return;
  std::optional<StoredConversation> conversation;
  std::vector<StoredMessage> messages;
  try {
    auto reading = store->conversation(id);
    conversation = co_await std::move(reading);
    // A conversation from another scope is not shown: its messages are not read, and the check
    // after the await returns early.
    if (conversation && conversation->scopeID == currentScopeID_.toStdString()) {
      auto readingMessages = store->messages(id);
      messages = co_await std::move(readingMessages);
    }
  } catch (const std::exception &) {
    co_return;
  }
  if (!guard || request != transcriptRequests_) co_return;
  if (!conversation || conversation->scopeID != currentScopeID_.toStdString()) co_return;

  // A reply still streaming into this conversation is stopped before the transcript is replaced.
  if (streamingConversationID_ == id && sendTask_) stopReply();
  // The conversation's own bot is shown if it is still in the roster; otherwise the conversation
  // opens under "auto".
  const std::string target =
      std::any_of(bots_.begin(), bots_.end(), [&](const MacBot &bot) { return bot.id == conversation->botID; })
          ? conversation->botID
          : std::string("auto");
  auto ids = conversationIDs_;
  // A conversation is current for one bot at most: for example, with {a: c1, b: c1} and target b,
  // bot a loses both its entry and its parked transcript.
  for (auto entry = ids.begin(); entry != ids.end();) {
    if (entry->first != target && entry->second == id) {
      parkedTurns_.erase(entry->first);
      entry = ids.erase(entry);
    } else {
      ++entry;
    }
  }
  setConversationIDs(std::move(ids));
  if (target != activeBotID_) {
    showBot(target);
    setModelChoice(std::nullopt);
  }
  // Rereads the IDs after showBot, then makes this conversation current for the target bot.
  ids = conversationIDs_;
  ids[target] = id;
  setConversationIDs(std::move(ids));
  turns_.setTurns(transcript(messages));
  saveBotState();
}

void MacRouterWorkspaceModel::deleteConversation(const QString &conversationID) {
  const std::string id = conversationID.toStdString();
  if (streamingConversationID_ == id && sendTask_) stopReply();
  auto ids = conversationIDs_;
  // Every bot whose current conversation is being deleted loses it: the active bot's shown turns
  // are cleared, and any other bot's parked turns are dropped.
  for (auto entry = ids.begin(); entry != ids.end();) {
    if (entry->second != id) {
      ++entry;
      continue;
    }
    if (entry->first == activeBotID_) {
      turns_.setTurns({});
    } else {
      parkedTurns_.erase(entry->first);
    }
    entry = ids.erase(entry);
  }
  setConversationIDs(std::move(ids));
  // The recents list is updated locally before the store delete is queued through write.
  auto remaining = recents();
  std::erase_if(remaining, [&id](const StoredConversation &conversation) { return conversation.id == id; });
  setRecents(std::move(remaining));
  if (sessionLinks_.count(id)) unlinkSession(id);
  saveBotState();
  removeImportedLegacyThreads();
  write([id](ChatStore &store) -> QCoro::Task<void> {
    auto deleting = store.deleteConversation(id);
    co_await std::move(deleting);
  });
}

void MacRouterWorkspaceModel::deleteAllConversations() {
  stopReply();
  // Only the current scope's conversations are deleted from the store.
  forgetThreads(false);
  removeImportedLegacyThreads();
  const std::string scope = currentScopeID_.toStdString();
  write([scope](ChatStore &store) -> QCoro::Task<void> {
    auto deleting = store.deleteAll(scope);
    co_await std::move(deleting);
  });
}

void MacRouterWorkspaceModel::unlinkSession(const std::string &conversationID) {
  auto links = sessionLinks_;
  // A link is stored in both directions; for example, {c1: c2, c2: c1} loses both entries when c1
  // is unlinked. The bot state is saved even if nothing changed.
  if (const auto partner = links.find(conversationID); partner != links.end()) links.erase(partner->second);
  links.erase(conversationID);
  if (assign(sessionLinks_, std::move(links))) Q_EMIT sessionLinksChanged();
  saveBotState();
}

// MARK: - Restoring at start

QCoro::Task<void> MacRouterWorkspaceModel::restoreThreads() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<ChatStore> store = chatStore_;
  if (!store) co_return;
  const std::string scope = currentScopeID_.toStdString();
  std::map<std::string, std::string> restored;
  const std::map<std::string, std::string> entries = conversationIDs_;
  // Iterates a snapshot and reads one conversation at a time; a failed read, another scope, or no
  // messages are all treated as gone.
  for (const auto &[botID, conversationID] : entries) {
    std::optional<StoredConversation> conversation;
    std::vector<StoredMessage> messages;
    try {
      auto reading = store->conversation(conversationID);
      conversation = co_await std::move(reading);
      if (conversation && conversation->scopeID == scope) {
        auto readingMessages = store->messages(conversationID);
        messages = co_await std::move(readingMessages);
      }
    } catch (const std::exception &) {
      conversation.reset();
    }
    if (!guard) co_return;
    if (!conversation || conversation->scopeID != scope || messages.empty()) continue;
    restored[botID] = conversationID;
    // A resume or a send while the store was read chose this bot's conversation itself.
    const auto now = conversationIDs_.find(botID);
    // The transcript is only applied while this conversation is still the bot's current one.
    if (now == conversationIDs_.end() || now->second != conversationID) continue;
    QList<MacChatTurn> turns = transcript(messages);
    if (botID == activeBotID_) {
      // A transcript the user already started is kept.
      if (turns_.isEmpty()) turns_.setTurns(std::move(turns));
    } else {
      // So is one the user started and then left for another bot.
      auto &parked = parkedTurns_[botID];
      if (parked.isEmpty()) parked = std::move(turns);
    }
  }
  // Only an entry read here and found gone is dropped. A send may have started while the store
  // was read: the conversation it opened, or the one it is streaming into, stays, or its reply
  // would never be shown finished and the next prompt would open another conversation.
  std::map<std::string, std::string> ids = conversationIDs_;
  // Entries restored above, or changed since the snapshot, are left alone.
  for (const auto &[botID, conversationID] : entries) {
    if (restored.count(botID)) continue;
    const auto current = ids.find(botID);
    if (current == ids.end() || current->second != conversationID) continue;
    // A transcript the user started on the active bot keeps its entry even though the read found
    // nothing.
    const bool startedHere = botID == activeBotID_ && !turns_.isEmpty();
    if (startedHere || streamingConversationID_ == conversationID) continue;
    ids.erase(current);
  }
  if (ids != conversationIDs_) {
    setConversationIDs(std::move(ids));
    saveBotState();
  }
  // Refreshes the receipt prompts once the conversation IDs are settled.
  co_await refreshReceiptPrompts();
}

} // namespace corvane
