// Sending a prompt and stopping its reply: the user turn and an empty streaming reply join the
// transcript and chat history, the answer comes from the engine (or a plan's tool), and every end
// of the reply (answer, error, stop, silence) shows in the reply turn and in chat history.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Bots/MacVendorMask.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/QuotaLogic.h"
#include "Models/WireDate.h"
#include "Platform/TextTrim.h"
#include "UUIDText.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

// Sends a prompt and ends its reply. submit allows one SendTask at a time in sendTask_ and starts
// send as a detached coroutine. send appends the user turn and an empty streaming reply, writes
// pending history rows, and runs the plan road or runEngineRoad. It then finalises the stored
// reply and refreshes. Reply updates reach the screen through show and showDelta, which touch a
// turn only while its bot still shows the same conversation. stopReply cancels the task's token,
// and runEngineRoad then asks the stream to stop and waits stopReceiptWait for the engine's
// receipt.
constexpr const char *notReadyNotice = "Corvane is not ready yet.";
constexpr const char *silentEndText = "Corvane Free is temporarily unavailable.";
constexpr const char *stoppedText = "Stopped.";
// The token cap put on every request makeChatRequest builds.
constexpr std::int64_t replyMaxTokens = 1024;
// The engine's sentence for a request no model answered, which says nothing of why.
constexpr std::string_view engineNoModelText = "No model could answer. Add a key or try again later.";
constexpr const char *noLocalModelText = "No model on this computer is ready. Start Ollama, then try again.";
// How long a stopped reply waits for the engine's receipt of the stopped request.
constexpr std::chrono::milliseconds stopReceiptWait{2000};

// The status a finished reply is stored with.
StoredMessageStatus finalStatus(const MacChatTurn &turn) {
  // Failed wins over stopped. markStopped marks a reply failed when no text arrived, so such a
  // reply is stored as failed.
  if (turn.failed) return StoredMessageStatus::failed;
  if (turn.stopped) return StoredMessageStatus::stopped;
  return StoredMessageStatus::complete;
}

// A stop: the text that arrived stays, marked stopped; with none the reply reads "Stopped.".
void markStopped(MacChatTurn &reply) {
  reply.isStreaming = false;
  // A stop before any text counts as failed rather than stopped, so modelHistory leaves the
  // "Stopped." text out of later requests.
  if (reply.text.isEmpty()) {
    reply.text = QString::fromUtf8(stoppedText);
    reply.failed = true;
  } else {
    reply.stopped = true;
  }
}

} // namespace

bool MacRouterWorkspaceModel::submit(const QString &text) {
  // One send at a time: while a task is held, a second submit returns false and nothing is queued.
  if (sendTask_) return false;
  // Consent is checked before a task exists, so a prompt waiting for consent leaves sendTask_
  // empty.
  if (routeMayUseFreeCloud() && !hasFreeCloudConsent()) {
    presentConsent(text);
    return false;
  }
  auto task = std::make_shared<SendTask>();
  sendTask_ = task;
  ++transcriptRequests_;
  // The task is captured by value and cleared only if sendTask_ still holds it, so a later task is
  // never reset by an earlier one ending.
  auto run = [](QPointer<MacRouterWorkspaceModel> model, std::shared_ptr<SendTask> task,
                QString text) -> QCoro::Task<void> {
    co_await model->send(std::move(text));
    if (model && model->sendTask_ == task) model->sendTask_.reset();
  };
  // The coroutine is started and not awaited; submit returns before any reply arrives.
  run(QPointer<MacRouterWorkspaceModel>(this), task, text);
  return true;
}

void MacRouterWorkspaceModel::stopReply() {
  if (sendTask_) sendTask_->source.cancel();
}

QCoro::Task<void> MacRouterWorkspaceModel::send(QString text) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const QString prompt = QString::fromStdString(TextTrim::whitespaceAndNewlines(text.toStdString()));
  // An empty prompt after trimming, or a send already running, returns without adding turns.
  if (prompt.isEmpty() || isSending_) co_return;
  // A send not started through submit gets a default token.
  const CancelToken token = sendTask_ ? sendTask_->source.token() : CancelToken();
  if (!bootstrapped_) {
    co_await bootstrap();
    if (!guard) co_return;
  }
  // The engine is held by this local for the whole send.
  const std::shared_ptr<WorkspaceEngine> engine = engine_;
  if (!engine) {
    setNotice(setupError_.value_or(QString::fromUtf8(notReadyNotice)));
    co_return;
  }
  // Consent is checked again because bootstrap may change the route.
  if (routeMayUseFreeCloud() && !hasFreeCloudConsent()) {
    presentConsent(prompt);
    co_return;
  }
  setIsSending(true);
  persistThread();

  const std::string botID = activeBotID_;
  // History is taken before the new turns are appended; makeChatRequest adds the prompt itself.
  const std::vector<ChatMessage> history = modelHistory(turns_.turns());
  QString titleSource = prompt;
  // The title comes from the transcript's first user turn; the new prompt is used only when there
  // is none.
  for (const auto &turn : turns_.turns()) {
    if (turn.isUser) {
      titleSource = turn.text;
      break;
    }
  }
  const ConversationDraft conversation = visibleConversation(titleSource);
  const std::string conversationID = conversation.id;

  MacChatTurn user;
  user.id = QUuid::createUuid();
  user.isUser = true;
  user.text = prompt;
  MacChatTurn reply;
  reply.id = QUuid::createUuid();
  reply.isStreaming = true;
  // Both turns are appended before any await; later changes to reply reach the transcript only
  // through show and showDelta, matched by id.
  turns_.append(user);
  turns_.append(reply);

  if (keepChatHistory_) {
    // These IDs, not the later value of keepChatHistory_, decide at the end whether the reply is
    // finalised.
    savedTurnIDs_.insert(user.id);
    savedTurnIDs_.insert(reply.id);
    MessageDraft pending;
    pending.id = uuidText(reply.id);
    pending.role = StoredMessageRole::assistant;
    pending.status = StoredMessageStatus::pending;
    std::vector<MessageDraft> messages{draft(user), pending};
    write([messages, conversation](ChatStore &store) -> QCoro::Task<void> {
      auto appended = store.append(messages, conversation);
      co_await std::move(appended);
    });
  }
  // Cleared at the end only if no later send has replaced it.
  streamingConversationID_ = conversationID;

  const std::string promptText = prompt.toStdString();
  const MacBot bot = activeBot();
  const bool planRoad = bot.plan && !smartOrchestrate_ && !offlineMode_ && !modelChoice_;
  // Arguments are bound to locals first: a temporary inside a co_await expression may be
  // destroyed twice by g++ 12.
  ChatRequest request = smartOrchestrate_ && !planRoad ? ChatRequest() : makeChatRequest(history, promptText);
  if (planRoad) {
    auto planReply = sendViaPlan(bot, std::move(request), reply, botID, conversationID, promptText, token);
    co_await std::move(planReply);
  } else {
    auto engineReply = runEngineRoad(engine, std::move(request), promptText, smartOrchestrate_, reply, botID,
                                     conversationID, promptText, token);
    co_await std::move(engineReply);
  }
  // Each return on a lost guard skips the history write and leaves isSending set.
  if (!guard) co_return;

  // The final history write: finalise the pending reply, or, when history was off at the start,
  // save whatever history switched on meanwhile would keep.
  if (savedTurnIDs_.count(reply.id)) {
    const std::string messageID = uuidText(reply.id);
    const std::string body = storedReplyBody(reply).toStdString();
    const StoredMessageStatus status = finalStatus(reply);
    const std::optional<std::string> receiptID =
        reply.receiptID ? std::optional<std::string>(reply.receiptID->toStdString()) : std::nullopt;
    write([conversationID, messageID, body, status, receiptID](ChatStore &store) -> QCoro::Task<void> {
      auto finalized = store.finalize(conversationID, messageID, body, status, receiptID);
      co_await std::move(finalized);
    });
  } else {
    persistThread();
  }
  co_await refresh();
  if (!guard) co_return;
  if (streamingConversationID_ == conversationID) streamingConversationID_.reset();
  setIsSending(false);
}

QCoro::Task<void> MacRouterWorkspaceModel::runEngineRoad(std::shared_ptr<WorkspaceEngine> engine, ChatRequest request,
                                                         std::string goal, bool orchestrate, MacChatTurn &reply,
                                                         std::string botID, std::string conversationID,
                                                         std::string prompt, CancelToken token) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  // Read before the request is moved into chat, and used later to explain failures.
  const RouteMode mode = request.mode;
  AsyncStream<ChatEvent> stream = orchestrate ? engine->orchestrate(std::move(goal)) : engine->chat(std::move(request));
  // Stopping cancels the engine's request but keeps listening: the engine ends a stopped request
  // with its cancelled receipt, which belongs to the stopped reply. An engine that stays silent
  // is dropped after a short wait, and the reply ends stopped without a receipt.
  QTimer silentAfterStop;
  silentAfterStop.setSingleShot(true);
  // Cancelling the stream makes next() yield no event, and the loop ends through the no-event path
  // with the reply marked stopped.
  QObject::connect(&silentAfterStop, &QTimer::timeout, [&stream] { stream.cancel(); });
  CancelRegistration stop = token.onCancel([&stream, &silentAfterStop] {
    stream.requestStop();
    silentAfterStop.start(stopReceiptWait);
  });
  bool ended = false;
  for (;;) {
    std::optional<ChatEvent> event;
    try {
      // A thrown error is treated like the end of the stream.
      event = co_await stream.next();
    } catch (const std::exception &) {
      event = std::nullopt;
    }
    if (!guard) co_return;
    if (!event) break;
    // After a stop, deltas still append, and only a done or error ends the request; the break
    // leaves ended false, so markStopped runs below.
    if (token.isCancelled() && (event->asDone() || event->asError())) {
      // The engine's end of the stopped request: text that arrived until then stays, and the
      // reply ends stopped with that request's receipt.
      const ReceiptV2 &receipt = event->asDone() ? *event->asDone() : event->asError()->receipt;
      attachReceipt(reply, receipt, event->receiptStored(), prompt);
      break;
    }
    switch (event->kind()) {
    case ChatEvent::Kind::attempt: break;
    case ChatEvent::Kind::delta: {
      const QString piece = QString::fromStdString(*event->asDelta());
      reply.text.append(piece);
      showDelta(reply.id, piece, botID, conversationID);
      break;
    }
    case ChatEvent::Kind::done:
      attachReceipt(reply, *event->asDone(), event->receiptStored(), prompt);
      // A done from Ollama records that a local model answered.
      if (event->asDone()->provider.wrappedValue == ProviderID::ollama) ollamaModelFound();
      reply.isStreaming = false;
      ended = true;
      show(reply, botID, conversationID);
      break;
    case ChatEvent::Kind::error: {
      const ChatEvent::Failure failure = *event->asError();
      attachReceipt(reply, failure.receipt, event->receiptStored(), prompt);
      std::string message = failure.userMessage;
      // Failures of an orchestrated send keep the engine's own message.
      if (!orchestrate) {
        auto explaining = unreachedModelText(engine, failure.receipt, message, mode);
        std::optional<std::string> plainer = co_await std::move(explaining);
        if (!guard) co_return;
        if (plainer) message = std::move(*plainer);
      }
      // Text that arrived before the failure stays where the user was reading it.
      const QString sentence = QString::fromStdString(maskText(message));
      // With text already shown, the failure sentence goes to failureText, and the partial answer
      // stays visible.
      if (reply.text.isEmpty()) reply.text = sentence;
      else reply.failureText = sentence;
      reply.isStreaming = false;
      reply.failed = true;
      ended = true;
      show(reply, botID, conversationID);
      break;
    }
    }
    if (ended) break;
  }
  stop.reset();
  // Done and error have already shown the reply; the lines below handle a stream that simply ran
  // out.
  if (ended) co_return;
  reply.isStreaming = false;
  // A stop that got no receipt is marked stopped; an unstopped stream that ends without text shows
  // the free service as unavailable.
  if (token.isCancelled()) {
    markStopped(reply);
  } else if (reply.text.isEmpty()) {
    reply.text = QString::fromUtf8(silentEndText);
    reply.failed = true;
  }
  show(reply, botID, conversationID);
}

void MacRouterWorkspaceModel::attachReceipt(MacChatTurn &reply, const ReceiptV2 &receipt, bool stored,
                                            const std::string &prompt) {
  // The verification result is computed once and kept with the displayed receipt.
  reply.receipt = MacReceiptDisplay(receipt, isVerified(receipt));
  const QString id = QString::fromStdString(receipt.id);
  // A receipt the ledger could not keep is shown, but the reply points at no ledger row.
  reply.receiptID = stored ? std::optional<QString>(id) : std::nullopt;
  // The prompt is kept by receipt ID so that promptText can find it later.
  setReceiptPrompt(receipt.id, prompt);
  setSelectedReceiptID(id);
}

ChatRequest MacRouterWorkspaceModel::makeChatRequest(std::vector<ChatMessage> history,
                                                     const std::string &prompt) const {
  ChatRequest request;
  const MacBot &bot = activeBot();
  if (offlineMode_) {
    request.mode = RouteMode::offline;
  } else if (modelChoice_) {
    request.mode = RouteMode::manual;
    request.manualModel = ManualModel{modelChoice_->provider, modelChoice_->model, modelChoice_->endpoint};
  } else {
    const ConnectedModel *connected = nullptr;
    if (bot.provider) {
      for (const auto &model : connectedModels_) {
        if (model.provider == *bot.provider) {
          connected = &model;
          break;
        }
      }
    }
    // A bot whose provider has a connected model is pinned to the first such model's live ID and
    // endpoint, the same model currentRouteKind looks up.
    if (connected) {
      request.mode = RouteMode::manual;
      request.manualModel = ManualModel{std::string(rawValue(connected->provider)), connected->liveID, connected->endpoint};
    } else {
      request.mode = routeMode_;
    }
  }
  request.messages = std::move(history);
  request.messages.push_back(ChatMessage{ChatMessage::Role::user, prompt});
  request.maxTokens = replyMaxTokens;
  // Offline requests are always private.
  request.isPrivate = privateOnly_ || offlineMode_;
  request.disabledProviders = MacFailover::disabledProviders(failoverSteps(bot));
  return request;
}

bool MacRouterWorkspaceModel::isVerified(const ReceiptV2 &receipt) const {
  // With no signer, or a receipt signed under another key ID, the receipt is unverified and no
  // signature check runs.
  if (!signer_) return false;
  if (receipt.signer.kid != signer_->kid()) return false;
  return ReceiptVerifier::verify(receipt, signer_->publicKeyRaw());
}

std::optional<std::string_view> MacRouterWorkspaceModel::promptText(const MacReceiptDisplay &receipt) const {
  const auto found = receiptPrompts_.find(receipt.id.toStdString());
  if (found == receiptPrompts_.end()) return std::nullopt;
  return found->second;
}

std::string MacRouterWorkspaceModel::maskText(std::string_view text) { return MacVendorMask::sanitize(text); }

std::string MacRouterWorkspaceModel::cooldownText(ProviderID provider, const std::optional<std::string> &until) {
  const std::string title(MacVendorMask::providerTitle(provider));
  const auto end = until ? WireDate::parse(*until) : std::nullopt;
  // A missing or unreadable end time gives the sentence without a clock.
  if (!end) return "No model was reached: " + title + " is cooling down after a failed reply. Try again shortly.";
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(end->time_since_epoch()).count();
  // Shows the end as a local wall-clock time, such as 14:05:09.
  const QString clock = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
  return "No model was reached: " + title + " is cooling down after a failed reply until " + clock.toStdString() +
         ". Try again then.";
}

namespace {

// The later of the engine's cooldown and the one the ledger keeps for the attempt's pool.
QCoro::Task<std::optional<std::string>> cooldownEnd(std::shared_ptr<WorkspaceEngine> engine,
                                                    std::shared_ptr<SQLiteLedgerStore> ledger,
                                                    FailoverTraceEntry entry) {
  // The engine's value is the starting point, and the ledger can only move it later.
  std::optional<std::string> until = engine->cooldownUntil(entry.provider, entry.model);
  Candidate candidate;
  candidate.provider = entry.provider;
  candidate.model = entry.model;
  candidate.poolSource = entry.poolSource;
  const auto identity = QuotaLogic::identity(candidate);
  // With no ledger or no quota identity for the attempt, the engine's value stands.
  if (!ledger || !identity) co_return until;
  std::optional<QuotaCounter> counter;
  try {
    counter = co_await ledger->quota(identity->pool, identity->model);
  } catch (const std::exception &) {
    counter.reset();
  }
  if (!counter || !counter->cooldownUntil.hasValue()) co_return until;
  const auto stored = WireDate::parse(*counter->cooldownUntil);
  const auto kept = until ? WireDate::parse(*until) : std::nullopt;
  // The stored end wins only if it parses and is later than the engine's, or if the engine's is
  // missing or unreadable. Stored 12:10 against engine 12:05 gives 12:10.
  if (stored && (!kept || *stored > *kept)) until = *counter->cooldownUntil;
  co_return until;
}

} // namespace

QCoro::Task<std::optional<std::string>> MacRouterWorkspaceModel::unreachedModelText(
    std::shared_ptr<WorkspaceEngine> engine, ReceiptV2 receipt, std::string engineMessage, RouteMode mode) const {
  // The engine's other sentences already say what went wrong.
  if (engineMessage != engineNoModelText || receipt.promptSent()) co_return std::nullopt;
  // The first attempt in the trace that was skipped for cooldown names the provider in the
  // sentence.
  const auto cooled = std::find_if(receipt.failoverTrace.begin(), receipt.failoverTrace.end(), [](const auto &entry) {
    return entry.outcome == AttemptOutcome::skipped && entry.skipReason == SkipReason::cooldown;
  });
  if (cooled != receipt.failoverTrace.end()) {
    const FailoverTraceEntry entry = *cooled;
    auto reading = cooldownEnd(std::move(engine), ledger_, entry);
    const std::optional<std::string> until = co_await std::move(reading);
    co_return cooldownText(entry.provider, until);
  }
  // Only this computer's models may answer, and none offered itself.
  if (mode != RouteMode::offline) co_return std::nullopt;
  const std::shared_ptr<OfflineModelProvider> ollama = makeOllamaProvider();
  // Stays serverNotRunning if the availability check throws, which leads to noLocalModelText.
  OfflineAvailability availability = OfflineAvailability::unavailable(OfflineAvailability::Reason::serverNotRunning);
  try {
    availability = co_await ollama->availability();
  } catch (const std::exception &) {
  }
  // Only a missing model gives the Ollama notice; every other state gives noLocalModelText.
  if (availability == OfflineAvailability::unavailable(OfflineAvailability::Reason::modelMissing)) {
    co_return ollamaModelMissingNotice();
  }
  co_return std::string(noLocalModelText);
}

// MARK: - Where a reply lives

std::vector<ChatMessage> MacRouterWorkspaceModel::modelHistory(const QList<MacChatTurn> &turns) {
  std::vector<const MacChatTurn *> usable;
  for (const auto &turn : turns) {
    // Only finished turns with text, that were neither failed nor stopped, are sent to the model.
    if (!turn.failed && !turn.stopped && !turn.isStreaming && !turn.text.isEmpty()) usable.push_back(&turn);
  }
  // Keeps the last eight usable turns: with 11 usable turns, sending starts at index 3.
  const std::size_t first = usable.size() > 8 ? usable.size() - 8 : 0;
  std::vector<ChatMessage> messages;
  for (std::size_t i = first; i < usable.size(); ++i) {
    messages.push_back(ChatMessage{usable[i]->isUser ? ChatMessage::Role::user : ChatMessage::Role::assistant,
                                   usable[i]->text.toStdString()});
  }
  return messages;
}

void MacRouterWorkspaceModel::show(const MacChatTurn &turn, const std::string &botID,
                                   const std::string &conversationID) {
  const auto current = conversationIDs_.find(botID);
  // Drops the update when the bot now shows a different conversation, such as after a new chat
  // began mid-reply.
  if (current == conversationIDs_.end() || current->second != conversationID) return;
  // The active bot's transcript is updated in place; another bot's reply updates its parked copy.
  if (botID == activeBotID_) {
    turns_.replace(turn);
    return;
  }
  const auto parked = parkedTurns_.find(botID);
  if (parked == parkedTurns_.end()) return;
  for (auto &candidate : parked->second) {
    if (candidate.id == turn.id) {
      candidate = turn;
      return;
    }
  }
}

void MacRouterWorkspaceModel::showDelta(const QUuid &turnID, const QString &piece, const std::string &botID,
                                        const std::string &conversationID) {
  const auto current = conversationIDs_.find(botID);
  if (current == conversationIDs_.end() || current->second != conversationID) return;
  if (botID == activeBotID_) {
    turns_.appendText(turnID, piece);
    return;
  }
  const auto parked = parkedTurns_.find(botID);
  if (parked == parkedTurns_.end()) return;
  // A turn missing from the parked list is skipped without error.
  for (auto &candidate : parked->second) {
    if (candidate.id == turnID) {
      candidate.text.append(piece);
      return;
    }
  }
}

} // namespace corvane
