// Chat history writes: one chain, so writes reach the database in the order they were issued
// whatever their latency, each followed by a reload of the recent conversations.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Chats/ChatTitle.h"

namespace corvane {

namespace {

constexpr std::int64_t recentsLimit = 200;

std::string uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// Runs one queued operation after the one before it; always finishes its own link.
QCoro::Task<void> runHistoryLink(std::optional<OneShot<void>> previous, OneShot<void> finished,
                                 QPointer<MacRouterWorkspaceModel> model,
                                 MacRouterWorkspaceModel::HistoryOperation operation) {
  if (previous) co_await *previous;
  if (model) {
    bool failed = false;
    try {
      co_await operation(model);
    } catch (...) {
      failed = true;
    }
    if (failed && model) model->setNotice(QString::fromUtf8(MacRouterWorkspaceModel::historyNotice));
  }
  finished.setValue();
}

} // namespace

void MacRouterWorkspaceModel::enqueueHistory(HistoryOperation operation) {
  std::optional<OneShot<void>> previous = historyChain_;
  OneShot<void> finished;
  historyChain_ = finished;
  runHistoryLink(std::move(previous), finished, QPointer<MacRouterWorkspaceModel>(this), std::move(operation));
}

void MacRouterWorkspaceModel::write(std::function<QCoro::Task<void>(ChatStore &)> operation) {
  enqueueHistory([operation = std::move(operation)](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    const std::shared_ptr<ChatStore> store = model->chatStore_;
    if (!store) co_return;
    co_await operation(*store);
    if (!model) co_return;
    const std::string scope = model->currentScopeID_.toStdString();
    std::vector<StoredConversation> recents = co_await store->conversations(scope, recentsLimit);
    if (!model) co_return;
    model->setRecents(std::move(recents));
  });
}

QCoro::Task<void> MacRouterWorkspaceModel::historyIdle() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  for (;;) {
    if (!guard || !historyChain_) co_return;
    const OneShot<void> tail = *historyChain_;
    co_await tail;
    if (!guard || !historyChain_) co_return;
    if (historyChain_->isSet()) co_return;
  }
}

MessageDraft MacRouterWorkspaceModel::draft(const MacChatTurn &turn) {
  MessageDraft message;
  message.id = uuidText(turn.id);
  message.role = turn.isUser ? StoredMessageRole::user : StoredMessageRole::assistant;
  message.body = turn.text.toStdString();
  message.status = turn.failed    ? StoredMessageStatus::failed
                   : turn.stopped ? StoredMessageStatus::stopped
                                  : StoredMessageStatus::complete;
  if (turn.receiptID) message.receiptID = turn.receiptID->toStdString();
  return message;
}

ConversationDraft MacRouterWorkspaceModel::visibleConversation(const QString &titleFrom) {
  std::string id;
  if (const auto found = conversationIDs_.find(activeBotID_); found != conversationIDs_.end()) {
    id = found->second;
  } else {
    id = uuidText(QUuid::createUuid());
    auto ids = conversationIDs_;
    ids[activeBotID_] = id;
    setConversationIDs(std::move(ids));
    saveBotState();
  }
  return ConversationDraft{id, currentScopeID_.toStdString(), activeBotID_, ChatTitle::make(titleFrom.toStdString())};
}

void MacRouterWorkspaceModel::persistThread() {
  if (!keepChatHistory_) return;
  std::vector<const MacChatTurn *> unsaved;
  for (const auto &turn : turns_.turns()) {
    if (!turn.isStreaming && !savedTurnIDs_.count(turn.id)) unsaved.push_back(&turn);
  }
  if (unsaved.empty()) return;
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
    savedTurnIDs_.insert(turn->id);
    messages.push_back(draft(*turn));
  }
  const ConversationDraft conversation = visibleConversation(titleSource);
  write([messages = std::move(messages), conversation](ChatStore &store) -> QCoro::Task<void> {
    auto appended = store.append(messages, conversation);
    co_await std::move(appended);
  });
}

// MARK: - The keep-history switch

void MacRouterWorkspaceModel::startKeepingHistory() {
  enqueueHistory([](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    if (model->chatStore_) co_return;
    const std::filesystem::path file = model->storageDirectory_ / "Chats" / std::string(ChatStore::fileName);
    std::shared_ptr<ChatStore> store = co_await ChatStore::open(file, model ? model->environment_.clock : nullptr);
    if (!model) co_return;
    model->chatStore_ = store;
    if (model->importLegacyThreadsHook) {
      auto import = model->importLegacyThreadsHook;
      co_await import(model, store);
      if (!model) co_return;
    }
    const std::string scope = model->currentScopeID_.toStdString();
    std::vector<StoredConversation> recents = co_await store->conversations(scope, recentsLimit);
    if (!model) co_return;
    model->setRecents(std::move(recents));
  });
}

void MacRouterWorkspaceModel::stopKeepingHistory() {
  forgetThreads(true);
  if (removeImportedLegacyThreadsHook) removeImportedLegacyThreadsHook(*this);
  enqueueHistory([](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    if (std::shared_ptr<ChatStore> store = std::exchange(model->chatStore_, nullptr)) {
      co_await store->destroy();
    } else {
      ChatStore::removeDatabaseFiles(model->storageDirectory_ / "Chats" / std::string(ChatStore::fileName));
    }
  });
}

void MacRouterWorkspaceModel::forgetThreads(bool keepVisible) {
  std::optional<std::string> kept;
  if (!keepVisible) {
    turns_.setTurns({});
  } else if (const auto found = conversationIDs_.find(activeBotID_); found != conversationIDs_.end()) {
    kept = found->second;
  }
  parkedTurns_.clear();
  std::map<std::string, std::string> ids;
  if (kept) ids[activeBotID_] = *kept;
  setConversationIDs(std::move(ids));
  savedTurnIDs_.clear();
  setRecents({});
  saveBotState();
}

} // namespace corvane
