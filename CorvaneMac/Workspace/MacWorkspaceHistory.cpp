// Chat history writes: one chain, so writes reach the database in the order they were issued
// whatever their latency, each followed by a reload of the recent conversations.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Chats/ChatTitle.h"
#include "UUIDText.h"

#include <algorithm>

namespace corvane {

namespace {

// The number of conversations asked of the store each time the recents are reloaded, both after a
// write and when history is switched on.
constexpr std::int64_t recentsLimit = 200;

// Runs one queued operation after the one before it; always finishes its own link.
QCoro::Task<void> runHistoryLink(std::optional<OneShot<void>> previous, OneShot<void> finished,
                                 QPointer<MacRouterWorkspaceModel> model,
                                 MacRouterWorkspaceModel::HistoryOperation operation) {
  // The first link has no previous one and starts at once. Every later link waits until the link
  // enqueued before it has set its value. The value is set even when an operation throws or the
  // model is gone, so one failure never holds up the writes behind it.
  if (previous) co_await *previous;
  // A model destroyed while this link waited skips the operation, but the link still sets its
  // value below.
  if (model) {
    bool failed = false;
    try {
      // Exceptions end here: nothing awaits this coroutine, so the notice is the only report of a
      // failed history operation.
      co_await operation(model);
    } catch (...) {
      failed = true;
    }
    // The model is checked again because it may have been destroyed while the operation was
    // suspended.
    if (failed && model) model->setNotice(QString::fromUtf8(MacRouterWorkspaceModel::historyNotice));
  }
  finished.setValue();
}

} // namespace

void MacRouterWorkspaceModel::enqueueHistory(HistoryOperation operation) {
  // The current tail becomes this link's predecessor, and the new link becomes the tail. For
  // example, with writes A, B and C queued before any of them finishes, A waits on nothing, B
  // waits on A and C waits on B.
  std::optional<OneShot<void>> previous = historyChain_;
  OneShot<void> finished;
  historyChain_ = finished;
  // The returned task is not kept. Links are ordered only through their OneShot values, never by
  // awaiting each other's tasks.
  runHistoryLink(std::move(previous), finished, QPointer<MacRouterWorkspaceModel>(this), std::move(operation));
}

void MacRouterWorkspaceModel::write(std::function<QCoro::Task<void>(ChatStore &)> operation) {
  // The store is read from the model when the link runs, not when write is called. A write queued
  // behind the link that opens the store therefore finds the store. A write that finds no store is
  // dropped, and the recents are not reloaded.
  enqueueHistory([operation = std::move(operation)](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    // The model is used without a check because runHistoryLink only calls an operation while the
    // model exists. The shared_ptr copy keeps the store alive across the awaits even if
    // stopKeepingHistory clears chatStore_ meanwhile.
    const std::shared_ptr<ChatStore> store = model->chatStore_;
    if (!store) co_return;
    co_await operation(*store);
    if (!model) co_return;
    // The scope is read after the write, so the reload lists the conversations of whatever scope
    // is current by then.
    const std::string scope = model->currentScopeID_.toStdString();
    auto reading = store->conversations(scope, recentsLimit);
    std::vector<StoredConversation> recents = co_await std::move(reading);
    // History turned off meanwhile has emptied the recents; a read that was under way by then
    // must not bring them back.
    if (!model || !model->keepChatHistory_) co_return;
    model->setRecents(std::move(recents));
  });
}

// Resolves once no link is pending. It loops because links may be enqueued while it waits: after
// each wake it looks again at the tail, which may now be a newer link. It returns at once if
// nothing was ever enqueued.
QCoro::Task<void> MacRouterWorkspaceModel::historyIdle() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  for (;;) {
    if (!guard || !historyChain_) co_return;
    const OneShot<void> tail = *historyChain_;
    co_await tail;
    if (!guard || !historyChain_) co_return;
    // Links finish in order, so a set tail means every earlier link has finished too.
    if (historyChain_->isSet()) co_return;
  }
}

// The turn's own id becomes the message id, so the same turn always produces the same message id.
// Failed takes precedence over stopped, and a turn that is neither is stored as complete.
MessageDraft MacRouterWorkspaceModel::draft(const MacChatTurn &turn) {
  MessageDraft message;
  message.id = uuidText(turn.id);
  message.role = turn.isUser ? StoredMessageRole::user : StoredMessageRole::assistant;
  message.body = storedReplyBody(turn).toStdString();
  message.status = turn.failed    ? StoredMessageStatus::failed
                   : turn.stopped ? StoredMessageStatus::stopped
                                  : StoredMessageStatus::complete;
  if (turn.receiptID) message.receiptID = turn.receiptID->toStdString();
  return message;
}

ConversationDraft MacRouterWorkspaceModel::visibleConversation(const QString &titleFrom) {
  std::string id;
  // The first save for a bot creates a conversation id and stores it with the bot state. Later
  // saves reuse that id, so successive persistThread calls append to one conversation.
  if (const auto found = conversationIDs_.find(activeBotID_); found != conversationIDs_.end()) {
    id = found->second;
  } else {
    id = uuidText(QUuid::createUuid());
    // The map is copied and handed to setConversationIDs rather than edited in place.
    auto ids = conversationIDs_;
    ids[activeBotID_] = id;
    setConversationIDs(std::move(ids));
    saveBotState();
  }
  return ConversationDraft{id, currentScopeID_.toStdString(), activeBotID_, ChatTitle::make(titleFrom.toStdString())};
}

void MacRouterWorkspaceModel::persistThread() {
  // With history off, nothing is saved and no turn is marked saved. Turns that finish meanwhile
  // are picked up by the first call made after history is on again.
  if (!keepChatHistory_) return;
  std::vector<const MacChatTurn *> unsaved;
  for (const auto &turn : turns_.turns()) {
    // Streaming turns are left for a later call, once their text is final.
    if (!turn.isStreaming && !savedTurnIDs_.count(turn.id)) unsaved.push_back(&turn);
  }
  if (unsaved.empty()) return;
  // The title comes from the first user turn of the whole thread. Only when the thread has no user
  // turn is the first unsaved turn used instead.
  QString titleSource = unsaved.front()->text;
  for (const auto &turn : turns_.turns()) {
    if (turn.isUser) {
      titleSource = turn.text;
      break;
    }
  }
  std::vector<MessageDraft> messages;
  messages.reserve(unsaved.size());
  for (const MacChatTurn *turn : unsaved) {
    // Turns are marked saved before the write is queued. A later call therefore never sends them
    // again, even if this write fails or is dropped.
    savedTurnIDs_.insert(turn->id);
    messages.push_back(draft(*turn));
  }
  const ConversationDraft conversation = visibleConversation(titleSource);
  // The messages and the conversation are captured by value, so they outlive this call while the
  // link waits in the chain.
  write([messages = std::move(messages), conversation](ChatStore &store) -> QCoro::Task<void> {
    auto appended = store.append(messages, conversation);
    co_await std::move(appended);
  });
}

// MARK: - The keep-history switch

void MacRouterWorkspaceModel::startKeepingHistory() {
  enqueueHistory([](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    // An already open store means history was switched on before, so the link does nothing.
    if (model->chatStore_) co_return;
    const std::filesystem::path file = model->storageDirectory_ / "Chats" / std::string(ChatStore::fileName);
    // Arguments are bound to locals first: a temporary inside a co_await expression may be
    // destroyed twice by g++ 12.
    const std::shared_ptr<Clock> clock = model->environment_.clock;
    auto opening = ChatStore::open(file, clock);
    std::shared_ptr<ChatStore> store = co_await std::move(opening);
    if (!model) co_return;
    // The store is published before the legacy import. From then on, removeImportedLegacyThreads
    // no longer defers a removal.
    model->chatStore_ = store;
    auto importing = model->importLegacyThreads(store);
    co_await std::move(importing);
    if (!model) co_return;
    const std::string scope = model->currentScopeID_.toStdString();
    auto reading = store->conversations(scope, recentsLimit);
    std::vector<StoredConversation> recents = co_await std::move(reading);
    // History turned off meanwhile has emptied the recents; a read that was under way by then
    // must not bring them back.
    if (!model || !model->keepChatHistory_) co_return;
    model->setRecents(std::move(recents));
  });
}

void MacRouterWorkspaceModel::stopKeepingHistory() {
  // In-memory history is forgotten at once, keeping the visible turns. Deleting the database is
  // queued behind writes already issued, so those finish against the store first. Writes queued
  // after this link find no store and are dropped.
  forgetThreads(true);
  removeImportedLegacyThreads();
  enqueueHistory([](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    if (std::shared_ptr<ChatStore> store = std::exchange(model->chatStore_, nullptr)) {
      co_await store->destroy();
    } else {
      // When no store was ever opened, the database files are still removed by their path.
      ChatStore::removeDatabaseFiles(model->storageDirectory_ / "Chats" / std::string(ChatStore::fileName));
    }
  });
}

void MacRouterWorkspaceModel::forgetThreads(bool keepVisible) {
  std::optional<std::string> kept;
  // With keepVisible false, the turns and every conversation id are cleared. With keepVisible
  // true, the turns and the active bot's conversation id stay, so the visible thread keeps its id.
  if (!keepVisible) {
    turns_.setTurns({});
  } else if (const auto found = conversationIDs_.find(activeBotID_); found != conversationIDs_.end()) {
    kept = found->second;
  }
  parkedTurns_.clear();
  std::map<std::string, std::string> ids;
  if (kept) ids[activeBotID_] = *kept;
  setConversationIDs(std::move(ids));
  // Clearing the saved marks lets persistThread send the visible turns again once history is back
  // on.
  savedTurnIDs_.clear();
  setRecents({});
  saveBotState();
}

// MARK: - Older thread files

namespace {

constexpr const char *legacySource = "mac-threads-build13";

// Fresh random ids are used for the conversation and for each message. The title falls back to the
// first turn, which needs a non-empty thread; the caller skips empty ones. Only failed or complete
// statuses are produced.
LegacyConversation legacyConversation(const MacLegacyThread &thread) {
  LegacyConversation conversation;
  conversation.id = uuidText(QUuid::createUuid());
  conversation.botID = thread.botID;
  const auto firstUser = std::find_if(thread.turns.begin(), thread.turns.end(),
                                      [](const MacPersistedTurn &turn) { return turn.isUser; });
  conversation.title = ChatTitle::make(firstUser != thread.turns.end() ? firstUser->text : thread.turns.front().text);
  for (const auto &turn : thread.turns) {
    MessageDraft message;
    message.id = uuidText(QUuid::createUuid());
    message.role = turn.isUser ? StoredMessageRole::user : StoredMessageRole::assistant;
    message.body = turn.text;
    message.status = turn.failed ? StoredMessageStatus::failed : StoredMessageStatus::complete;
    message.receiptID = turn.receiptID;
    conversation.messages.push_back(std::move(message));
  }
  return conversation;
}

} // namespace

QCoro::Task<void> MacRouterWorkspaceModel::importLegacyThreads(std::shared_ptr<ChatStore> store) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  bool failed = false;
  try {
    auto checking = store->legacyMigrationCompleted(legacySource);
    // The marker stored under legacySource tells whether an earlier run already imported the
    // thread files.
    const bool completed = co_await std::move(checking);
    if (!guard) co_return;
    if (completed) {
      setLegacyImportCompleted(true);
      // A removal requested while no import had finished is carried out only now that the marker
      // confirms the import.
      if (legacyRemovalPending_) {
        legacyRemovalPending_ = false;
        threadStore_.clearAll();
      }
      co_return;
    }
    // The import has not happened, so a deferred removal is dropped.
    legacyRemovalPending_ = false;
    std::vector<LegacyConversation> conversations;
    std::map<std::string, std::string> importedIDs;
    for (const auto &thread : threadStore_.loadAllStrict()) {
      if (thread.turns.empty()) continue;
      conversations.push_back(legacyConversation(thread));
      // If two threads share a bot id, the later thread's conversation id replaces the earlier one
      // here.
      importedIDs[thread.botID] = conversations.back().id;
    }
    auto importing = store->importLegacy(legacySource, currentScopeID_.toStdString(), std::move(conversations));
    const LegacyImportOutcome outcome = co_await std::move(importing);
    if (!guard) co_return;
    if (outcome.kind == LegacyImportOutcome::Kind::imported) {
      auto ids = conversationIDs_;
      // try_emplace keeps any id a bot already has, so imported conversations only fill bots that
      // have none.
      for (const auto &[botID, conversationID] : importedIDs) ids.try_emplace(botID, conversationID);
      setConversationIDs(std::move(ids));
      saveBotState();
    }
    setLegacyImportFailed(false);
    setLegacyImportCompleted(true);
  } catch (const std::exception &) {
    failed = true;
  }
  if (!failed || !guard) co_return;
  setLegacyImportFailed(true);
  setLegacyImportCompleted(false);
  setNotice(QString::fromUtf8(legacyImportNotice));
}

void MacRouterWorkspaceModel::removeImportedLegacyThreads() {
  // Files already imported are deleted now. With no store open and no failed import, the removal
  // waits for the next marker check. In every other case the files stay.
  if (legacyImportCompleted_) {
    threadStore_.clearAll();
  } else if (!chatStore_ && !legacyImportFailed_) {
    // Deleted once an import finds the marker: files that were never imported are never deleted.
    legacyRemovalPending_ = true;
  }
}

} // namespace corvane
