/*
 * Drives the agent screens. It loads and edits the bot roster through a registry, keeps
 * conversations and their turns in memory, runs delegated goals through a RunController, and
 * routes approval cards through an approval store and ActionGate. Each setter returns early when
 * the value is unchanged and otherwise emits its Qt signal, and the bot, conversation and pill
 * list models are refreshed inside those same setters. Coroutines hold a QPointer to the model and
 * check it after awaits, because the model can be destroyed while a registry call, run or grant is
 * suspended. Run events reach the chips only after startEventPump has been called.
 */
#include "Agents/AppModel.h"

#include "AppInfo.h"
#include "UUIDText.h"
#include "WorkerDelegationRuntime.h"

#include "Platform/Graphemes.h"
#include "Platform/TextTrim.h"

#include <sodium.h>

#include <algorithm>

namespace corvane {

using namespace agentchat;

namespace {

// A first line longer than this many graphemes is cut to this prefix plus three dots; a
// 50-grapheme line becomes its first 40 graphemes followed by "...".
constexpr std::size_t titleLimit = 40;
// grantFailureMessage ends every message it returns with this sentence.
constexpr const char *cardClosedTail = "This card is closed. Send the prompt again to make a new approval card.";
constexpr const char *targetGoneText = "Refused: the target bot is archived or removed. Nothing ran.";
constexpr const char *digestChangedText = "Refused: the action no longer matches the digest on this card. Nothing ran.";

/// The approved action's target was found inactive just before the action was to start.
class GrantRefusal : public std::exception {
public:
  // grantFailureMessage catches this type to choose its archived-before-start wording; this what()
  // text is not used on that path.
  const char *what() const noexcept override { return "The target bot was archived."; }
};

/// The length of the line end starting at `text[i]`, or 0: LF, VT, FF, CR, NEL, LS and PS.
std::size_t lineEndAt(std::string_view text, std::size_t i) {
  // Callers must pass i < text.size(). The single-byte line ends are tested first, so most bytes
  // are settled without building a substring view.
  const char c = text[i];
  if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
  // The two- and three-byte forms are matched against the rest of the text from i, and their full
  // length is returned so the caller skips the whole sequence.
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

/// The first non-empty line of `text`, or all of it when it has none.
std::string_view firstLine(std::string_view text) {
  // start marks where the current line begins, and moves past each line end that closes an empty
  // line.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = lineEndAt(text, i);
    if (end == 0) {
      ++i;
      continue;
    }
    // A line end after at least one content byte closes the first non-empty line. For
    // "\n\nHello\nWorld" the two leading line ends move start to 2, and the line end at 7 returns
    // "Hello".
    if (i > start) return text.substr(start, i - start);
    i += end;
    start = i;
  }
  // With only leading blank lines the rest after them is the line, so "\n\nHi" gives "Hi". Text
  // made only of line ends leaves start at the end, and the whole text is returned unchanged.
  if (start > 0 && start < text.size()) return text.substr(start);
  return text;
}

// Runs for the model's lifetime. Each event is awaited first and the QPointer is checked
// afterwards, so an event that arrives after destruction ends the loop instead of reaching a freed
// model.
QCoro::Task<void> pumpRunEvents(QPointer<AppModel> model, RunEventStream events) {
  for (;;) {
    auto next = events.next();
    RunEvent event = co_await next;
    if (!model) co_return;
    model->handle(event);
  }
}

// Used as the embedded host's snapshot provider. Once the model is gone it yields the empty
// snapshot instead of failing.
QCoro::Task<EmbeddedSnapshot> snapshotOf(QPointer<AppModel> model) {
  if (!model) {
    EmbeddedSnapshot empty = EmbeddedSnapshot::empty();
    co_return empty;
  }
  EmbeddedSnapshot snapshot = model->embeddedSnapshot();
  co_return snapshot;
}

/// The tracked part of an approved action: marks the start just before the bot is called.
QCoro::Task<std::string> startAndComplete(std::shared_ptr<bool> started, std::shared_ptr<BotTransport> transport,
                                          ChatRequest request, CancelToken token) {
  // Cancellation is checked before the flag is set, so a stop that lands here is reported as
  // nothing having started.
  token.throwIfCancelled();
  *started = true;
  auto completing = transport->complete(std::move(request), token);
  std::string reply = co_await completing;
  co_return reply;
}

/// The perform step the action gate runs once for a granted card.
QCoro::Task<std::string> performApproved(QPointer<AppModel> model, std::shared_ptr<bool> started,
                                         std::shared_ptr<BotTransport> transport,
                                         std::shared_ptr<RunController> controller, ProposedAction action,
                                         CancelToken token) {
  // A card whose action carries no prompt, or an empty one, is treated as an invalid transition
  // and never sent as an empty message.
  const std::optional<std::string> prompt = action.promptText();
  if (!prompt || prompt->empty()) throw ApprovalError(ApprovalError::Kind::invalidTransition);
  // The target is checked again at perform time because it can be archived between the grant and
  // this step. GrantRefusal lets grantFailureMessage tell this case apart from other errors.
  if (!model || !model->activeBot(action.targetBotID)) throw GrantRefusal();
  ChatRequest request;
  request.messages = {ChatMessage{ChatMessage::Role::user, *prompt}};
  request.mode = RouteMode::manual;
  // The lambda captures its own copies of the shared pointers and the request, so the operation
  // stays usable after this coroutine frame ends.
  std::function<QCoro::Task<std::string>(CancelToken)> operation = [started, transport, request](CancelToken t) {
    return startAndComplete(started, transport, request, std::move(t));
  };
  // The call goes through controller->track with the gate's token, so it runs under the run
  // controller like the other work it tracks.
  auto tracked = controller->track<std::string>(std::move(operation), token);
  std::string reply = co_await tracked;
  co_return reply;
}

// Only the two digest-mismatch kinds count. Any other ApprovalError, and any other exception type,
// returns false.
bool isDigestRefusal(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApprovalError &e) {
    return e.kind() == ApprovalError::Kind::digestMismatch || e.kind() == ApprovalError::Kind::reviewedDigestMismatch;
  } catch (...) {
  }
  return false;
}

} // namespace

// A null transport factory falls back to the standard one, and a null host factory to a plain
// EmbeddedMCPHost. The registry is opened once here; a throw or a null result leaves no registry
// and sets the roster error, which loadRoster can clear by opening it again.
AppModel::AppModel(OpenRegistry openRegistry, DeviceSecretStore secrets, std::shared_ptr<RunController> runController,
                   BotTransportFactory transportFactory, RelayConnectionModel::ClientFactory relayFactory,
                   std::shared_ptr<Clock> clock, HostFactory hostFactory, QObject *parent)
    : QObject(parent), openRegistry_(std::move(openRegistry)), secrets_(std::move(secrets)),
      runController_(std::move(runController)),
      transportFactory_(transportFactory ? std::move(transportFactory) : BotTransportFactories::standard()),
      clock_(std::move(clock)), hostFactory_(std::move(hostFactory)), botList_(new BotListModel(this)),
      activeBotList_(new BotListModel(this)), conversationList_(new ConversationListModel(this)),
      pillList_(new WorkerPillListModel(this)) {
  if (!hostFactory_) {
    hostFactory_ = [](EmbeddedSnapshotProvider snapshot) { return std::make_shared<EmbeddedMCPHost>(std::move(snapshot)); };
  }
  relay_ = new RelayConnectionModel(secrets_, std::move(relayFactory), this);
  try {
    registry_ = openRegistry_();
  } catch (...) {
    registry_.reset();
  }
  if (!registry_) rosterError_ = rosterFailureText;
}

AppModel::~AppModel() {
  // The pump waits on the event stream; an event that changes nothing lets it see that the model
  // is gone and end, instead of waiting for the controller's next run.
  if (pumpStarted_) runController_->emit(RunEvent::synthesized(QUuid()));
}

// With no hook installed, each handover point returns at once; a hook may suspend the caller at
// that point. The std::function is copied so that replacing the hook during the await does not
// destroy the one that is running.
QCoro::Task<void> AppModel::handover(Handover point) {
  if (!handoverHook_) co_return;
  auto hook = handoverHook_;
  auto waiting = hook(point);
  co_await waiting;
}

// MARK: - Roster

std::vector<BotProfile> AppModel::activeBots() const {
  // Keeps roster order and drops archived profiles.
  std::vector<BotProfile> active;
  std::copy_if(bots_.begin(), bots_.end(), std::back_inserter(active), [](const BotProfile &b) { return !b.isArchived(); });
  return active;
}

// Unlike activeBot this also finds archived bots, so run events from a worker archived during the
// run still get its display name.
std::optional<BotProfile> AppModel::bot(const QUuid &id) const {
  for (const auto &profile : bots_) {
    if (profile.id() == id) return profile;
  }
  return std::nullopt;
}

std::optional<BotProfile> AppModel::activeBot(const QUuid &id) const {
  for (const auto &profile : bots_) {
    if (!profile.isArchived() && profile.id() == id) return profile;
  }
  return std::nullopt;
}

// loadMutex_ serializes overlapping loads, so two retries cannot both open the registry or both
// seed starters. The lock is taken through a local copy of the mutex pointer.
QCoro::Task<void> AppModel::loadRoster() {
  QPointer<AppModel> self(this);
  auto mutex = loadMutex_;
  auto locking = mutex->lock();
  AsyncMutexGuard guard = co_await locking;
  if (!self) co_return;
  if (!registry_) {
    std::shared_ptr<BotRegistry> opened;
    try {
      opened = openRegistry_();
    } catch (...) {
      opened.reset();
    }
    if (!opened) {
      setRosterError(std::string(rosterFailureText));
      co_return;
    }
    setRegistry(std::move(opened));
    setRosterError(std::nullopt);
  }
  auto reloading = reloadRoster();
  co_await reloading;
  // Starters are added only when the reloaded roster holds no profiles at all.
  if (!self || !bots_.empty()) co_return;
  auto seeding = seedStarterBots();
  co_await seeding;
}

QCoro::Task<void> AppModel::seedStarterBots() {
  QPointer<AppModel> self(this);
  // Each starter goes through addBot in order, which reloads the roster after every add.
  const std::pair<const char *, BotKind> starters[] = {
      {"Claude Bot", BotKind::claudeCLI()},
      {"Codex Bot", BotKind::codexCLI()},
      {"Ollama Local", BotKind::ollama("qwen3:8b", QUrl(QStringLiteral("http://127.0.0.1:11434")))},
  };
  for (const auto &[name, kind] : starters) {
    if (!self) co_return;
    try {
      auto adding = addBot(name, kind);
      co_await adding;
    } catch (...) {
      // A starter that cannot be added is left out; the others are still added.
    }
  }
}

// With no registry the roster and primary coordinator are cleared rather than left stale. Both
// registry reads here are synchronous, so this coroutine does not suspend.
QCoro::Task<void> AppModel::reloadRoster() {
  auto registry = registry_;
  if (!registry) {
    setBots({});
    setPrimaryCoordinatorID(std::nullopt);
    co_return;
  }
  setBots(registry->profiles());
  setPrimaryCoordinatorID(registry->primaryCoordinatorID());
}

// Throws RosterError::unavailable when no registry is open. The local shared pointer keeps the
// registry alive across the await even if the model goes away, and each new bot gets a fresh
// random UUID.
QCoro::Task<void> AppModel::addBot(std::string name, BotKind kind) {
  auto registry = registry_;
  if (!registry) throw RosterError::unavailable();
  QPointer<AppModel> self(this);
  BotProfile profile(QUuid::createUuid(), name, std::move(kind));
  auto adding = registry->add(std::move(profile));
  co_await adding;
  if (!self) co_return;
  auto reloading = reloadRoster();
  co_await reloading;
}

QCoro::Task<void> AppModel::renameBot(QUuid id, std::string name) {
  auto registry = registry_;
  if (!registry) throw RosterError::unavailable();
  QPointer<AppModel> self(this);
  auto renaming = registry->rename(id, std::move(name));
  co_await renaming;
  if (!self) co_return;
  auto reloading = reloadRoster();
  co_await reloading;
}

QCoro::Task<void> AppModel::archiveBot(QUuid id) {
  auto registry = registry_;
  if (!registry) throw RosterError::unavailable();
  QPointer<AppModel> self(this);
  // Archiving passes the clock's current time to the registry; the roster is reloaded afterwards
  // so the archived flag reaches both list models.
  auto removing = registry->remove(id, clock_->now());
  co_await removing;
  if (!self) co_return;
  auto reloading = reloadRoster();
  co_await reloading;
}

// MARK: - Run events

void AppModel::startEventPump() {
  // pumpStarted_ limits this to one pump, and the destructor reads the same flag to decide whether
  // a wake-up event is needed.
  if (pumpStarted_) return;
  pumpStarted_ = true;
  pumpRunEvents(QPointer<AppModel>(this), runController_->events());
}

void AppModel::handle(const RunEvent &event) {
  // Applies a subtask event to the active run's chips. Events arriving when no run is active are
  // dropped.
  const auto updateRun = [this, &event](SubtaskStatus status) {
    if (!activeRun_) return;
    // Once the run id is known, only events of that run change the chips.
    if (activeRun_->runID && *activeRun_->runID != event.runID) return;
    ActiveRun run = *activeRun_;
    // If no started event came first, the first subtask event fixes the run id.
    if (!run.runID) run.runID = event.runID;
    const auto worker = bot(event.workerBotID);
    // A worker id that is not in the roster still records the chip, with an empty name.
    run.upsert(event.subtaskID, worker ? worker->displayName() : std::string(), status);
    setActiveRun(std::move(run));
  };
  switch (event.kind) {
  case RunEvent::Kind::started:
    // started only records the run id on an active run that runDelegated has already set; with no
    // active run the event is ignored. It overwrites any run id already stored.
    if (activeRun_) {
      ActiveRun run = *activeRun_;
      run.runID = event.runID;
      setActiveRun(std::move(run));
    }
    break;
  case RunEvent::Kind::subtaskStarted: updateRun(SubtaskStatus::running); break;
  case RunEvent::Kind::subtaskFinished: updateRun(event.status); break;
  case RunEvent::Kind::stopped:
    // The first stop time is kept, so a time already set by stopAll is not replaced by the event's
    // time.
    if (!stoppedAt_) setStoppedAt(event.at);
    if (activeRun_) {
      ActiveRun run = *activeRun_;
      for (auto &pill : run.pills) {
        // Only queued and running chips become cancelled; chips in any other status keep what they
        // reported.
        if (pill.status == SubtaskStatus::queued || pill.status == SubtaskStatus::running) pill.status = SubtaskStatus::cancelled;
      }
      setActiveRun(std::move(run));
    }
    break;
  // These kinds change nothing here; the destructor's synthesized event, carrying a null run id,
  // relies on this to wake the pump without side effects.
  case RunEvent::Kind::synthesized:
  case RunEvent::Kind::failed: break;
  }
}

// MARK: - Conversations

std::optional<std::size_t> AppModel::conversationIndex(const QUuid &id) const {
  // The index is also the row in the conversation list model, because startConversation inserts at
  // the front of both.
  for (std::size_t i = 0; i < conversations_.size(); ++i) {
    if (conversations_[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<Conversation> AppModel::conversation(const QUuid &id) const {
  const auto index = conversationIndex(id);
  if (!index) return std::nullopt;
  return conversations_[*index];
}

std::optional<Conversation> AppModel::selectedConversation() const {
  if (!selectedConversationID_) return std::nullopt;
  return conversation(*selectedConversationID_);
}

// Keeps the worker candidates whose ids appear in workerIDs, in candidate order. An archived or
// unknown coordinator returns nullopt without a notice.
std::optional<QUuid> AppModel::startConversation(QUuid coordinatorID, std::vector<QUuid> workerIDs) {
  const auto coordinator = activeBot(coordinatorID);
  if (!coordinator) return std::nullopt;
  std::vector<QUuid> workers;
  for (const auto &candidate : workerCandidates()) {
    if (std::find(workerIDs.begin(), workerIDs.end(), candidate.id()) != workerIDs.end()) workers.push_back(candidate.id());
  }
  // When no requested worker matches, no conversation is created and a notice asks the user to
  // choose a worker.
  if (workers.empty()) {
    setNotice(std::string(chooseWorkerNotice));
    return std::nullopt;
  }
  Conversation conversation;
  conversation.id = QUuid::createUuid();
  conversation.coordinatorID = coordinator->id();
  conversation.workerIDs = std::move(workers);
  // The vector and the list model are both prepended, keeping their indexes aligned, before the
  // new conversation is selected.
  conversations_.insert(conversations_.begin(), conversation);
  conversationList_->prepend(conversation);
  Q_EMIT conversationsChanged();
  conversationsDidChange();
  setSelectedConversationID(conversation.id);
  return conversation.id;
}

// Archived workers are skipped. The run can go ahead with any worker still active, and returns
// nullopt only when none is.
std::optional<AppModel::RunBots> AppModel::runBots(const Conversation &conversation) const {
  const auto coordinator = activeBot(conversation.coordinatorID);
  if (!coordinator) return std::nullopt;
  std::vector<BotProfile> workers;
  for (const auto &id : conversation.workerIDs) {
    if (auto worker = activeBot(id)) workers.push_back(*worker);
  }
  if (workers.empty()) return std::nullopt;
  return RunBots{*coordinator, std::move(workers)};
}

std::string AppModel::runRefusalMessage(const Conversation &conversation) const {
  // When the run bots are missing, the message blames the coordinator if it is archived, and
  // otherwise the workers.
  return activeBot(conversation.coordinatorID) ? noWorkersText : archivedCoordinatorText;
}

// Unknown conversation ids are ignored. Each turn gets a fresh id, and turnsAppended lets
// transcript views insert the new row instead of reloading.
void AppModel::append(ChatTurn::Body body, const QUuid &conversationID) {
  const auto index = conversationIndex(conversationID);
  if (!index) return;
  Conversation &conversation = conversations_[*index];
  conversation.turns.push_back(ChatTurn{QUuid::createUuid(), std::move(body)});
  conversationList_->update(static_cast<int>(*index), conversation);
  Q_EMIT turnsAppended(conversationID);
  Q_EMIT conversationsChanged();
  conversationsDidChange();
}

void AppModel::setTitle(const std::string &goal, const QUuid &conversationID) {
  const auto index = conversationIndex(conversationID);
  if (!index) return;
  const std::string_view line = firstLine(goal);
  // The title comes from the goal's first non-empty line, capped at titleLimit graphemes.
  std::string title = Graphemes::count(line) <= titleLimit ? std::string(line) : Graphemes::prefix(line, titleLimit) + "...";
  Conversation &conversation = conversations_[*index];
  // An unchanged title emits nothing.
  if (conversation.title == title) return;
  conversation.title = std::move(title);
  conversationList_->update(static_cast<int>(*index), conversation);
  Q_EMIT conversationsChanged();
  conversationsDidChange();
}

// The selected conversation and the inspected trace are both read from conversations_, so any
// change there signals them again whenever they are set.
void AppModel::conversationsDidChange() {
  if (selectedConversationID_) Q_EMIT selectedConversationChanged();
  if (inspectedTurnID_) Q_EMIT inspectedTraceChanged();
}

QCoro::Task<void> AppModel::send(std::string text, QUuid conversationID, bool requireApproval) {
  // The trimmed text becomes the goal, while the text as typed is kept so a refused send can hand
  // it back through sendNotRecorded.
  std::string goal = TextTrim::whitespaceAndNewlines(text);
  // Text that is empty after trimming, or an unknown conversation, returns silently with no
  // signal.
  if (goal.empty() || !conversationIndex(conversationID)) co_return;
  if (requireApproval) {
    auto proposing = proposeApproval(std::move(goal), conversationID, std::move(text));
    co_await proposing;
    co_return;
  }
  auto running = runDelegated(std::move(goal), conversationID, std::move(text));
  co_await running;
}

// Returns true when the run must not start. A run in progress gets a notice, a vanished
// conversation gets nothing, and missing bots get a failure turn in the transcript.
bool AppModel::refuseRun(const QUuid &conversationID) {
  if (activeRun_) {
    setNotice(std::string(runInProgressNotice));
    return true;
  }
  const auto index = conversationIndex(conversationID);
  if (!index) return true;
  if (runBots(conversations_[*index])) return false;
  append(ChatTurn::Failure{runRefusalMessage(conversations_[*index])}, conversationID);
  return true;
}

QCoro::Task<void> AppModel::runDelegated(std::string goal, QUuid conversationID, std::string typed) {
  QPointer<AppModel> self(this);
  auto controller = runController_;
  const auto refused = [&] { Q_EMIT sendNotRecorded(conversationID, QString::fromStdString(typed)); };
  if (refuseRun(conversationID)) {
    refused();
    co_return;
  }

  // A hook may suspend here, so a stopped controller is resumed only after this check, and the
  // model is checked again after each await.
  auto checking = handover(Handover::runStopCheck);
  co_await checking;
  if (!self) co_return;
  if (controller->isStopped()) {
    auto resuming = handover(Handover::runResume);
    co_await resuming;
    if (!self) co_return;
    controller->resume();
  }
  // Another send, a stop or a roster change may have come in meanwhile.
  if (refuseRun(conversationID)) {
    refused();
    co_return;
  }

  // Clearing the stop time before the run lets the coming run record its own stop time.
  setStoppedAt(std::nullopt);
  setNotice(std::nullopt);
  // refuseRun returned false just above with no await in between, so the conversation and its run
  // bots exist at these dereferences. Only the conversation's first goal sets its title.
  if (conversations_[*conversationIndex(conversationID)].turns.empty()) setTitle(goal, conversationID);
  append(ChatTurn::User{goal}, conversationID);
  const RunBots bots = *runBots(*conversation(conversationID));
  // The active run starts without a run id; until a started or subtask event fills it in, events
  // from any run update the chips.
  setActiveRun(ActiveRun{conversationID, std::nullopt, {}});

  std::optional<DelegationTrace> trace;
  std::exception_ptr failure;
  try {
    corvane::BotTransports transports;
    auto processes = controller->processes();
    // Each bot gets its own transport, built from the controller's process set and keyed by the
    // bot's id.
    transports[bots.coordinator.id()] = transportFactory_(bots.coordinator, processes);
    for (const auto &worker : bots.workers) transports[worker.id()] = transportFactory_(worker, processes);
    WorkerDelegationRuntime runtime(clock_);
    auto running = runtime.run(goal, bots.coordinator, bots.workers, std::move(transports), *controller, std::nullopt, false);
    DelegationTrace result = co_await running;
    trace = std::move(result);
  } catch (...) {
    failure = std::current_exception();
  }
  // Each outcome becomes one transcript turn: an answer carrying its trace, a Stopped turn at the
  // recorded stop time (or now if none was recorded), or a failure message.
  if (!self) co_return;
  if (trace) {
    std::string text = trace->finalText;
    append(ChatTurn::Answer{std::move(text), std::move(*trace)}, conversationID);
  } else if (isStop(failure)) {
    append(ChatTurn::Stopped{stoppedAt_.value_or(clock_->now())}, conversationID);
  } else {
    append(ChatTurn::Failure{WorkerDelegationRuntime::failureMessage(failure)}, conversationID);
  }
  // Clearing the active run last empties the chip list and lets the next send pass refuseRun.
  setActiveRun(std::nullopt);
}

QCoro::Task<void> AppModel::stopAll() {
  // Only the stop time is recorded here; the run's own coroutine appends the Stopped turn when its
  // await fails.
  runController_->stopAll();
  if (!stoppedAt_) setStoppedAt(clock_->now());
  co_return;
}

// MARK: - Approvals

std::optional<AppModel::TurnPosition> AppModel::approvalPosition(const QUuid &approvalID) const {
  // Searches every conversation's turns. Positions are looked up again after awaits because
  // startConversation inserts at the front and shifts conversation indexes.
  for (std::size_t c = 0; c < conversations_.size(); ++c) {
    const auto &turns = conversations_[c].turns;
    for (std::size_t t = 0; t < turns.size(); ++t) {
      const ApprovalTurn *approval = turns[t].approval();
      if (approval && approval->card.id == approvalID) return TurnPosition{c, t};
    }
  }
  return std::nullopt;
}

void AppModel::setApprovalOutcome(ApprovalTurn::Outcome outcome, const QUuid &approvalID) {
  const auto position = approvalPosition(approvalID);
  if (!position) return;
  Conversation &conversation = conversations_[position->conversation];
  ApprovalTurn *approval = conversation.turns[position->turn].approval();
  // An equal outcome emits nothing; turnChanged names the row so the transcript refreshes one
  // turn.
  if (approval->outcome == outcome) return;
  approval->outcome = std::move(outcome);
  Q_EMIT turnChanged(conversation.id, static_cast<int>(position->turn));
  Q_EMIT conversationsChanged();
  conversationsDidChange();
}

std::string AppModel::summary(const ProposedAction &action, const std::string &botName) {
  // An action without a prompt is summarized by its tool name and target.
  if (!action.promptText()) return "Run " + action.tool + " on " + botName;
  return "Send this prompt to " + botName + ". The full prompt is shown below.";
}

// Both cancellation and run-control errors count as stops; a null pointer counts as no stop.
bool AppModel::isStop(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError &) {
    return true;
  } catch (const RunControlError &) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string AppModel::grantFailureMessage(std::exception_ptr error, bool actionStarted) {
  const std::string tail = cardClosedTail;
  // Whether the action started is checked first, so the digest and refusal wordings appear only
  // when nothing ran; a stop while running gives "Stopped while the action was running." followed
  // by the tail.
  if (actionStarted) {
    if (isStop(error)) return "Stopped while the action was running. " + tail;
    return WorkerDelegationRuntime::failureMessage(error) + ". The action had started. " + tail;
  }
  if (isStop(error)) return "Stopped before anything ran. Nothing ran. " + tail;
  try {
    std::rethrow_exception(error);
  } catch (const GrantRefusal &) {
    return "Refused: the target bot was archived before the action started. Nothing ran. " + tail;
  } catch (...) {
  }
  if (isDigestRefusal(error)) return std::string(digestChangedText) + " " + tail;
  return WorkerDelegationRuntime::failureMessage(error) + ". Nothing ran. " + tail;
}

QCoro::Task<void> AppModel::proposeApproval(std::string prompt, QUuid conversationID, std::string typed) {
  const auto index = conversationIndex(conversationID);
  if (!index) co_return;
  const auto refused = [&] { Q_EMIT sendNotRecorded(conversationID, QString::fromStdString(typed)); };
  const auto coordinator = activeBot(conversations_[*index].coordinatorID);
  if (!coordinator) {
    append(ChatTurn::Failure{archivedCoordinatorText}, conversationID);
    refused();
    co_return;
  }
  // The card's action asks the coordinator to complete the prompt as given.
  const ProposedAction action{"bot.complete", coordinator->id(), JSONValue(JSONValue::Object{{"prompt", prompt}})};
  ApprovalCard card;
  try {
    card = approvals_->propose(action);
  } catch (const ApprovalError &e) {
    // Only an over-long prompt becomes a transcript failure naming the limit. Any other error
    // shows a notice instead, and both paths hand the typed text back.
    if (e.kind() == ApprovalError::Kind::promptTooLong) {
      append(ChatTurn::Failure{"Not sent for approval: the prompt is longer than " + std::to_string(e.limit()) +
                               " characters. Shorten it and send again."},
             conversationID);
    } else {
      setNotice(std::string(approvalNotCreatedNotice));
    }
    refused();
    co_return;
  } catch (...) {
    setNotice(std::string(approvalNotCreatedNotice));
    refused();
    co_return;
  }
  // The card joins the transcript as pending.
  append(ApprovalTurn{card, ApprovalTurn::Outcome::pending(), summary(action, coordinator->displayName())}, conversationID);
}

QCoro::Task<void> AppModel::grant(QUuid approvalID, std::string displayedDigest) {
  const auto position = approvalPosition(approvalID);
  // approvalsInFlight_ blocks a second grant or deny of the same card while this one is suspended.
  // Each exit that still has a model goes through end, which removes the id again.
  if (!position || approvalsInFlight_.contains(approvalID)) co_return;
  // The turn is copied because the awaits below can change the stored turns.
  const ApprovalTurn turn = *conversations_[position->conversation].turns[position->turn].approval();
  if (turn.outcome != ApprovalTurn::Outcome::pending()) co_return;

  QPointer<AppModel> self(this);
  auto controller = runController_;
  auto store = approvals_;
  auto clock = clock_;
  approvalsInFlight_.insert(approvalID);
  // Sets the final outcome, if one is given, and then releases the card for later grant or deny
  // calls.
  const auto end = [&](std::optional<ApprovalTurn::Outcome> outcome) {
    if (outcome) setApprovalOutcome(std::move(*outcome), approvalID);
    approvalsInFlight_.erase(approvalID);
  };

  // The target is checked before the handover, and again after it at the second check, because the
  // hook may suspend long enough for the bot to be archived.
  if (!activeBot(turn.card.action.targetBotID)) {
    end(ApprovalTurn::Outcome::failed(targetGoneText));
    co_return;
  }
  auto checking = handover(Handover::grantStopCheck);
  co_await checking;
  if (!self) co_return;
  // A stopped controller leaves the card pending with a notice, so it can be granted after the run
  // controller resumes.
  if (controller->isStopped()) {
    setNotice(std::string(grantStoppedNotice));
    end(std::nullopt);
    co_return;
  }
  if (!activeBot(turn.card.action.targetBotID)) {
    end(ApprovalTurn::Outcome::failed(targetGoneText));
    co_return;
  }

  ApprovalCard granted;
  try {
    // The store compares the digest the user saw. A mismatch takes the digest wording directly;
    // other errors take the not-started message.
    granted = store->grant(approvalID, displayedDigest, clock->now());
  } catch (...) {
    const auto error = std::current_exception();
    end(ApprovalTurn::Outcome::failed(isDigestRefusal(error) ? digestChangedText : grantFailureMessage(error, false)));
    co_return;
  }
  auto storing = handover(Handover::grantStore);
  co_await storing;
  if (!self) co_return;
  // The target is checked once more after the store handover, using the granted card's action
  // rather than the copied turn.
  const auto target = activeBot(granted.action.targetBotID);
  if (!target) {
    end(ApprovalTurn::Outcome::failed(grantFailureMessage(std::make_exception_ptr(GrantRefusal()), false)));
    co_return;
  }
  // The card shows as granted while the action runs, then ends as executed or failed.
  setApprovalOutcome(ApprovalTurn::Outcome::granted(), approvalID);

  // startAndComplete sets this flag, and it decides whether a failure message says the action had
  // started.
  auto started = std::make_shared<bool>(false);
  std::optional<std::string> reply;
  std::exception_ptr failure;
  try {
    auto transport = transportFactory_(*target, controller->processes());
    ActionGate::Perform<std::string> perform = [self, started, transport, controller](ProposedAction action,
                                                                                      CancelToken token) {
      return performApproved(self, started, transport, controller, std::move(action), std::move(token));
    };
    auto executing = ActionGate::execute<std::string>(granted.action, granted, *store, std::move(perform), *clock);
    std::string text = co_await executing;
    reply = std::move(text);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (reply) {
    // The conversation is found again because indexes may have shifted during the action; if the
    // card is gone, the reply is not appended.
    if (const auto holder = approvalPosition(approvalID)) {
      append(ChatTurn::Reply{*reply, target->displayName()}, conversations_[holder->conversation].id);
    }
    end(ApprovalTurn::Outcome::executed());
  } else {
    end(ApprovalTurn::Outcome::failed(grantFailureMessage(failure, *started)));
  }
}

QCoro::Task<void> AppModel::deny(QUuid approvalID) {
  const auto position = approvalPosition(approvalID);
  // The same in-flight and pending checks as grant, so a card being granted cannot be denied at
  // the same time.
  if (!position || approvalsInFlight_.contains(approvalID)) co_return;
  if (conversations_[position->conversation].turns[position->turn].approval()->outcome != ApprovalTurn::Outcome::pending()) {
    co_return;
  }
  approvalsInFlight_.insert(approvalID);
  try {
    // Denial is synchronous. If the store throws, the card stays pending and a notice is shown.
    approvals_->deny(approvalID);
    setApprovalOutcome(ApprovalTurn::Outcome::denied(), approvalID);
  } catch (...) {
    setNotice(std::string(denyFailedNotice));
  }
  approvalsInFlight_.erase(approvalID);
}

// MARK: - Inspector, sheets and notice

std::optional<DelegationTrace> AppModel::inspectedTrace() const {
  // The first turn with the inspected id decides the result; a turn without a trace yields
  // nullopt.
  if (!inspectedTurnID_) return std::nullopt;
  for (const auto &conversation : conversations_) {
    for (const auto &turn : conversation.turns) {
      if (turn.id != *inspectedTurnID_) continue;
      if (const DelegationTrace *trace = turn.trace()) return *trace;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void AppModel::setInspectedTurnID(std::optional<QUuid> id) {
  // Changing the id also signals the trace, which is derived from it.
  if (inspectedTurnID_ == id) return;
  inspectedTurnID_ = id;
  Q_EMIT inspectedTurnIDChanged();
  Q_EMIT inspectedTraceChanged();
}

void AppModel::setInspectorPresented(bool value) {
  if (inspectorPresented_ == value) return;
  inspectorPresented_ = value;
  Q_EMIT inspectorPresentedChanged();
}

void AppModel::setShowNewConversation(bool value) {
  if (showNewConversation_ == value) return;
  showNewConversation_ = value;
  Q_EMIT showNewConversationChanged();
}

void AppModel::setShowAddBot(bool value) {
  if (showAddBot_ == value) return;
  showAddBot_ = value;
  Q_EMIT showAddBotChanged();
}

void AppModel::setNotice(std::optional<std::string> notice) {
  if (notice_ == notice) return;
  notice_ = std::move(notice);
  Q_EMIT noticeChanged();
}

void AppModel::setSelectedConversationID(std::optional<QUuid> id) {
  if (selectedConversationID_ == id) return;
  selectedConversationID_ = id;
  Q_EMIT selectedConversationIDChanged();
  Q_EMIT selectedConversationChanged();
}

void AppModel::setRegistry(std::shared_ptr<BotRegistry> registry) {
  if (registry_ == registry) return;
  registry_ = std::move(registry);
  Q_EMIT registryChanged();
}

void AppModel::setRosterError(std::optional<std::string> error) {
  if (rosterError_ == error) return;
  rosterError_ = std::move(error);
  Q_EMIT rosterErrorChanged();
}

// Both list models are refilled from the same bots_, so the full list and the active list agree.
void AppModel::setBots(std::vector<BotProfile> bots) {
  if (bots_ == bots) return;
  bots_ = std::move(bots);
  botList_->setBots(bots_);
  activeBotList_->setBots(activeBots());
  Q_EMIT botsChanged();
  Q_EMIT activeBotsChanged();
}

void AppModel::setPrimaryCoordinatorID(std::optional<QUuid> id) {
  if (primaryCoordinatorID_ == id) return;
  primaryCoordinatorID_ = id;
  Q_EMIT primaryCoordinatorIDChanged();
}

void AppModel::setActiveRun(std::optional<ActiveRun> run) {
  if (activeRun_ == run) return;
  activeRun_ = std::move(run);
  // The pill model mirrors the active run's chips; with no run it is emptied.
  pillList_->setPills(activeRun_ ? activeRun_->pills : std::vector<WorkerPill>{});
  Q_EMIT activeRunChanged();
}

void AppModel::setStoppedAt(std::optional<WallTime> at) {
  if (stoppedAt_ == at) return;
  stoppedAt_ = at;
  Q_EMIT stoppedAtChanged();
}

void AppModel::setMcpStatus(std::string status) {
  if (mcpStatus_ == status) return;
  mcpStatus_ = std::move(status);
  Q_EMIT mcpStatusChanged();
}

void AppModel::setMcpEndpoint(std::optional<std::string> endpoint) {
  if (mcpEndpoint_ == endpoint) return;
  mcpEndpoint_ = std::move(endpoint);
  Q_EMIT mcpEndpointChanged();
}

// MARK: - Embedded MCP

std::string AppModel::opaqueIndex(const QUuid &id) {
  // Hashes the id's text with SHA-256 and keeps the first 6 bytes as 12 lowercase hex characters,
  // so the snapshot gives each bot a stable index without exposing its UUID. The 13-byte buffer
  // leaves room for the terminator that sodium_bin2hex writes.
  const std::string text = uuidText(id);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  char hex[13];
  sodium_bin2hex(hex, sizeof hex, digest, 6);
  return std::string(hex, 12);
}

std::string AppModel::relayStateText(const RelayIndicator &indicator) { return indicator.name().toStdString(); }

EmbeddedSnapshot AppModel::embeddedSnapshot() const {
  EmbeddedSnapshot snapshot;
  snapshot.appVersion = AppInfo::version();
  snapshot.relayState = relayStateText(relay_->indicator());
  // Only unarchived bots are listed, and botCount counts exactly those entries.
  for (const auto &profile : bots_) {
    if (profile.isArchived()) continue;
    snapshot.bots.push_back({opaqueIndex(profile.id()), std::string(profile.kind().kindIdentifier())});
  }
  snapshot.botCount = static_cast<std::int64_t>(snapshot.bots.size());
  return snapshot;
}

QCoro::Task<void> AppModel::startEmbeddedMCP() {
  QPointer<AppModel> self(this);
  EmbeddedSnapshotProvider snapshot = [self] { return snapshotOf(self); };
  std::shared_ptr<EmbeddedMCPHost> host;
  std::optional<QUrl> endpoint;
  try {
    // A throw from the factory or from start leaves no endpoint, and both cases take the same
    // failure path below.
    host = hostFactory_(std::move(snapshot));
    auto starting = host->start();
    QUrl url = co_await starting;
    endpoint = std::move(url);
  } catch (...) {
    endpoint.reset();
  }
  if (!self) co_return;
  // On failure only the status and a notice change; the relay is not started and no host is kept.
  if (!endpoint) {
    setMcpStatus("Unavailable");
    setNotice(std::string(mcpNotStartedNotice));
    co_return;
  }
  setMcpEndpoint(endpoint->toString().toStdString());
  // The host is stored only after a successful start, before the relay is started.
  mcpHost_ = host;
  setMcpStatus("Running on 127.0.0.1");
  // The relay's handler keeps the server alive; the snapshot function never keeps the model.
  RelayTunnelClient::Handler handler = [host](QByteArray body, CancelToken token) {
    return host->server().serveRelayed(std::move(body), std::move(token));
  };
  // The relay starts last, after the status is set, with a handler bound to this host.
  auto starting = relay_->start(std::move(handler));
  co_await starting;
}

// MARK: - View glue

namespace {
// Empty text means no id. Any other text is passed to parseUUIDText, and its result is returned
// unchanged.
std::optional<QUuid> idFromText(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  return parseUUIDText(text.toStdString());
}
// A missing id gives an empty QString, which idFromText maps back to no id.
QString textOf(const std::optional<QUuid> &id) { return id ? QString::fromStdString(uuidText(*id)) : QString(); }
} // namespace

void AppModel::sendText(const QString &text, const QString &conversationId, bool requireApproval) {
  // The send task is started without being awaited; text for a conversation id that does not parse
  // is dropped.
  if (const auto id = idFromText(conversationId)) send(text.toStdString(), *id, requireApproval);
}

void AppModel::grantApproval(const QString &approvalId, const QString &displayedDigest) {
  if (const auto id = idFromText(approvalId)) grant(*id, displayedDigest.toStdString());
}

void AppModel::denyApproval(const QString &approvalId) {
  if (const auto id = idFromText(approvalId)) deny(*id);
}

// Starts stopAll without awaiting it.
void AppModel::stopAllRuns() { stopAll(); }

// Starts loadRoster without awaiting it; loadMutex_ serializes repeated retries.
void AppModel::retryRoster() { loadRoster(); }

void AppModel::inspectTurn(const QString &turnId) {
  const auto id = idFromText(turnId);
  // Text that does not parse leaves the inspector as it was.
  if (!id) return;
  setInspectedTurnID(id);
  setInspectorPresented(true);
}

QString AppModel::primaryCoordinatorIdText() const { return textOf(primaryCoordinatorID_); }
QString AppModel::selectedConversationIdText() const { return textOf(selectedConversationID_); }
void AppModel::setSelectedConversationIdText(const QString &id) { setSelectedConversationID(idFromText(id)); }
QString AppModel::inspectedTurnIdText() const { return textOf(inspectedTurnID_); }
void AppModel::setInspectedTurnIdText(const QString &id) { setInspectedTurnID(idFromText(id)); }

QString AppModel::selectedConversationTitle() const {
  const auto selected = selectedConversation();
  return selected ? QString::fromStdString(selected->title) : QString();
}

QString AppModel::activeRunConversationId() const {
  return activeRun_ ? textOf(activeRun_->conversationID) : QString();
}

QDateTime AppModel::stoppedAtTime() const {
  if (!stoppedAt_) return {};
  // The stored wall time is cut to whole milliseconds since the epoch and shown in UTC.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAt_->time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace corvane
