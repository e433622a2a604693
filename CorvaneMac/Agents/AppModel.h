#pragma once

// The observable model of agent conversations, on the main thread: the bot roster as last read
// from the registry, the coordinator conversations with their in-memory transcripts, the one
// delegated run in progress with its worker chips, exact-action approvals, the notice line, the
// embedded MCP server's status and the flags of the agent screens. It owns the run controller's
// event pump, the approval store and the relay connection model.
//
// Views never see an error object: the model reports in its `notice`, in a failure turn of the
// conversation concerned, or in an approval card's outcome. Only addBot, renameBot and archiveBot
// throw, to the sheets that call them.

#include "Agents/AgentListModels.h"
#include "Agents/BotTransportFactory.h"
#include "Agents/ConversationRecords.h"
#include "EmbeddedMCPHost.h"
#include "EmbeddedSnapshot.h"
#include "RelayConnectionModel.h"

#include "BotRegistry.h"
#include "BotTransport.h"
#include "ExactActionApproval.h"
#include "RunController.h"

#include "Platform/AsyncMutex.h"
#include "Platform/Clock.h"
#include "Vault/DeviceSecretStore.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

/// A roster operation asked for while no roster is open.
class RosterError : public std::exception {
public:
  enum class Kind { unavailable };
  static RosterError unavailable() { return RosterError(); }
  Kind kind() const { return Kind::unavailable; }
  const char *what() const noexcept override { return "The bot roster is not available."; }
  bool operator==(const RosterError &) const { return true; }
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rosterAvailable READ rosterAvailable NOTIFY registryChanged)
  Q_PROPERTY(QString rosterError READ rosterErrorText NOTIFY rosterErrorChanged)
  Q_PROPERTY(QString primaryCoordinatorId READ primaryCoordinatorIdText NOTIFY primaryCoordinatorIDChanged)
  Q_PROPERTY(QString selectedConversationId READ selectedConversationIdText WRITE setSelectedConversationIdText NOTIFY
                 selectedConversationIDChanged)
  Q_PROPERTY(QString selectedConversationTitle READ selectedConversationTitle NOTIFY selectedConversationChanged)
  Q_PROPERTY(bool runActive READ runActive NOTIFY activeRunChanged)
  Q_PROPERTY(QString activeRunConversationId READ activeRunConversationId NOTIFY activeRunChanged)
  Q_PROPERTY(QDateTime stoppedAt READ stoppedAtTime NOTIFY stoppedAtChanged)
  Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
  Q_PROPERTY(QString mcpStatus READ mcpStatusText NOTIFY mcpStatusChanged)
  Q_PROPERTY(QString mcpEndpoint READ mcpEndpointText NOTIFY mcpEndpointChanged)
  Q_PROPERTY(QString inspectedTurnId READ inspectedTurnIdText WRITE setInspectedTurnIdText NOTIFY inspectedTurnIDChanged)
  Q_PROPERTY(bool hasInspectedTrace READ hasInspectedTrace NOTIFY inspectedTraceChanged)
  Q_PROPERTY(bool inspectorPresented READ inspectorPresented WRITE setInspectorPresented NOTIFY inspectorPresentedChanged)
  Q_PROPERTY(bool showNewConversation READ showNewConversation WRITE setShowNewConversation NOTIFY showNewConversationChanged)
  Q_PROPERTY(bool showAddBot READ showAddBot WRITE setShowAddBot NOTIFY showAddBotChanged)
  Q_PROPERTY(corvane::BotListModel *botList READ botList CONSTANT)
  Q_PROPERTY(corvane::BotListModel *activeBotList READ activeBotList CONSTANT)
  Q_PROPERTY(corvane::ConversationListModel *conversationList READ conversationList CONSTANT)
  Q_PROPERTY(corvane::WorkerPillListModel *pillList READ pillList CONSTANT)
  Q_PROPERTY(corvane::RelayConnectionModel *relay READ relay CONSTANT)

public:
  using OpenRegistry = std::function<std::shared_ptr<BotRegistry>()>;
  /// Builds the embedded MCP host over a snapshot function; may throw.
  using HostFactory = std::function<std::shared_ptr<EmbeddedMCPHost>(EmbeddedSnapshotProvider)>;

  /// The places where the model waits on another owner, where other main-thread work may run
  /// before it continues.
  enum class Handover { runStopCheck, runResume, grantStopCheck, grantStore };
  /// Awaited at each handover; none by default. Tests use it to change the model mid-operation.
  using HandoverHook = std::function<QCoro::Task<void>(Handover)>;

  static constexpr const char *rosterFailureText =
      "The bot roster could not be opened, so no bots are listed. The saved roster file was left unchanged. Retry to "
      "try again.";
  static constexpr const char *chooseWorkerNotice = "Choose at least one worker bot.";
  static constexpr const char *runInProgressNotice = "A run is already in progress. Stop it or wait for it to finish.";
  static constexpr const char *oldTokenNotice = "An old local token could not be removed from the keyring.";
  static constexpr const char *mcpNotStartedNotice = "The local MCP server did not start.";
  static constexpr const char *approvalNotCreatedNotice = "The approval card could not be created.";
  static constexpr const char *grantStoppedNotice =
      "Stopped. Nothing ran, and this approval is still pending. Start a new run to clear the stop, then grant it again.";
  static constexpr const char *denyFailedNotice = "The approval could not be denied.";
  static constexpr const char *archivedCoordinatorText =
      "The coordinator for this conversation is archived. Start a new conversation with an active coordinator.";
  static constexpr const char *noWorkersText = "No worker bots are available for this conversation.";

  /// Opens the registry at once (a failure leaves it absent with the roster failure text); reads
  /// no bots yet. `transportFactory` defaults to the standard bot transport factory and
  /// `hostFactory` to the application's embedded MCP host.
  AppModel(OpenRegistry openRegistry, DeviceSecretStore secrets, std::shared_ptr<RunController> runController,
           BotTransportFactory transportFactory, RelayConnectionModel::ClientFactory relayFactory,
           std::shared_ptr<Clock> clock = SystemClock::shared(), HostFactory hostFactory = {},
           QObject *parent = nullptr);
  ~AppModel() override;

  // MARK: Owned parts

  const DeviceSecretStore &secrets() const { return secrets_; }
  const std::shared_ptr<RunController> &runController() const { return runController_; }
  const std::shared_ptr<ApprovalStore> &approvals() const { return approvals_; }
  RelayConnectionModel *relay() const { return relay_; }
  const std::shared_ptr<BotRegistry> &registry() const { return registry_; }
  bool rosterAvailable() const { return registry_ != nullptr; }
  /// Set by the application's start-up so that it runs once per process.
  bool bootstrapped() const { return bootstrapped_; }
  void setBootstrapped(bool value) { bootstrapped_ = value; }
  void setHandoverHook(HandoverHook hook) { handoverHook_ = std::move(hook); }

  // MARK: Roster

  const std::optional<std::string> &rosterError() const { return rosterError_; }
  const std::vector<BotProfile> &bots() const { return bots_; }
  const std::optional<QUuid> &primaryCoordinatorID() const { return primaryCoordinatorID_; }
  /// The bots without an archive date, in roster order.
  std::vector<BotProfile> activeBots() const;
  std::vector<BotProfile> coordinatorCandidates() const { return activeBots(); }
  std::vector<BotProfile> workerCandidates() const { return activeBots(); }
  std::optional<BotProfile> bot(const QUuid &id) const;
  std::optional<BotProfile> activeBot(const QUuid &id) const;

  /// Opens the registry if needed, re-reads the roster and seeds the starter bots into an empty
  /// roster. One at a time: a call while another runs waits for it.
  Q_INVOKABLE QCoro::Task<void> loadRoster();
  QCoro::Task<void> reloadRoster();
  /// Throw RosterError without a registry, and the profile's or the registry's error as it comes.
  QCoro::Task<void> addBot(std::string name, BotKind kind);
  QCoro::Task<void> renameBot(QUuid id, std::string name);
  QCoro::Task<void> archiveBot(QUuid id);

  // MARK: Run events

  /// Starts the run-event pump once.
  void startEventPump();
  /// Applies one run event to the active run (the pump's step).
  void handle(const RunEvent &event);

  // MARK: Conversations

  const std::vector<agentchat::Conversation> &conversations() const { return conversations_; }
  std::optional<agentchat::Conversation> conversation(const QUuid &id) const;
  const std::optional<QUuid> &selectedConversationID() const { return selectedConversationID_; }
  void setSelectedConversationID(std::optional<QUuid> id);
  std::optional<agentchat::Conversation> selectedConversation() const;
  const std::optional<agentchat::ActiveRun> &activeRun() const { return activeRun_; }
  const std::optional<WallTime> &stoppedAt() const { return stoppedAt_; }
  const std::optional<std::string> &notice() const { return notice_; }

  /// The new conversation's id, or none when the coordinator is not active or no worker is.
  std::optional<QUuid> startConversation(QUuid coordinatorID, std::vector<QUuid> workerIDs);
  /// Sends a goal; returns when the run it started has ended. Never throws.
  QCoro::Task<void> send(std::string text, QUuid conversationID, bool requireApproval);
  struct RunBots {
    BotProfile coordinator;
    std::vector<BotProfile> workers;
  };
  std::optional<RunBots> runBots(const agentchat::Conversation &conversation) const;
  std::string runRefusalMessage(const agentchat::Conversation &conversation) const;
  /// Appends one turn with a fresh id.
  void append(agentchat::ChatTurn::Body body, const QUuid &conversationID);
  /// Names the conversation after the first line of `goal`, cut at 40 characters.
  void setTitle(const std::string &goal, const QUuid &conversationID);
  /// Stops every call and child process; the run in progress ends with a stopped turn.
  QCoro::Task<void> stopAll();

  // MARK: Approvals

  QCoro::Task<void> grant(QUuid approvalID, std::string displayedDigest);
  QCoro::Task<void> deny(QUuid approvalID);
  static std::string summary(const ProposedAction &action, const std::string &botName);
  static std::string grantFailureMessage(std::exception_ptr error, bool actionStarted);
  /// A task cancellation or any RunControlError.
  static bool isStop(std::exception_ptr error);

  // MARK: Inspector and sheets

  const std::optional<QUuid> &inspectedTurnID() const { return inspectedTurnID_; }
  void setInspectedTurnID(std::optional<QUuid> id);
  /// The trace of the inspected turn when it is an answer.
  std::optional<DelegationTrace> inspectedTrace() const;
  bool inspectorPresented() const { return inspectorPresented_; }
  void setInspectorPresented(bool value);
  bool showNewConversation() const { return showNewConversation_; }
  void setShowNewConversation(bool value);
  bool showAddBot() const { return showAddBot_; }
  void setShowAddBot(bool value);

  // MARK: Embedded MCP

  const std::string &mcpStatus() const { return mcpStatus_; }
  const std::optional<std::string> &mcpEndpoint() const { return mcpEndpoint_; }
  const std::shared_ptr<EmbeddedMCPHost> &mcpHost() const { return mcpHost_; }
  /// What the two MCP tools report now.
  EmbeddedSnapshot embeddedSnapshot() const;
  /// Builds and starts the host, publishes its status, then starts the relay. Once per process.
  QCoro::Task<void> startEmbeddedMCP();
  /// The snapshot's opaque index of a bot: SHA-256 of the upper-case id text, first 6 bytes in hex.
  static std::string opaqueIndex(const QUuid &id);
  static std::string relayStateText(const RelayIndicator &indicator);

  /// Sets the notice (the start-up's keyring notice goes through here too).
  void setNotice(std::optional<std::string> notice);

  // MARK: Views

  BotListModel *botList() const { return botList_; }
  BotListModel *activeBotList() const { return activeBotList_; }
  ConversationListModel *conversationList() const { return conversationList_; }
  WorkerPillListModel *pillList() const { return pillList_; }

  Q_INVOKABLE void sendText(const QString &text, const QString &conversationId, bool requireApproval);
  Q_INVOKABLE void grantApproval(const QString &approvalId, const QString &displayedDigest);
  Q_INVOKABLE void denyApproval(const QString &approvalId);
  Q_INVOKABLE void stopAllRuns();
  Q_INVOKABLE void retryRoster();
  Q_INVOKABLE void inspectTurn(const QString &turnId);

  QString rosterErrorText() const { return rosterError_ ? QString::fromStdString(*rosterError_) : QString(); }
  QString primaryCoordinatorIdText() const;
  QString selectedConversationIdText() const;
  void setSelectedConversationIdText(const QString &id);
  QString selectedConversationTitle() const;
  bool runActive() const { return activeRun_.has_value(); }
  QString activeRunConversationId() const;
  QDateTime stoppedAtTime() const;
  QString noticeText() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  QString mcpStatusText() const { return QString::fromStdString(mcpStatus_); }
  QString mcpEndpointText() const { return mcpEndpoint_ ? QString::fromStdString(*mcpEndpoint_) : QString(); }
  QString inspectedTurnIdText() const;
  void setInspectedTurnIdText(const QString &id);
  bool hasInspectedTrace() const { return inspectedTrace().has_value(); }

Q_SIGNALS:
  void registryChanged();
  void rosterErrorChanged();
  void botsChanged();
  void activeBotsChanged();
  void primaryCoordinatorIDChanged();
  void conversationsChanged();
  /// Turns were appended to a conversation (after the change).
  void turnsAppended(const QUuid &conversationID);
  /// The turn at `row` of a conversation changed (after the change).
  void turnChanged(const QUuid &conversationID, int row);
  /// A send of `text` (as typed, untrimmed) reached no turn of its own: the run or the approval
  /// was refused and only a failure turn or the notice tells of it.
  void sendNotRecorded(const QUuid &conversationID, const QString &text);
  void selectedConversationIDChanged();
  void selectedConversationChanged();
  void activeRunChanged();
  void stoppedAtChanged();
  void noticeChanged();
  void mcpStatusChanged();
  void mcpEndpointChanged();
  void inspectedTurnIDChanged();
  void inspectedTraceChanged();
  void inspectorPresentedChanged();
  void showNewConversationChanged();
  void showAddBotChanged();

private:
  /// `typed` is the text as sent, reported back through sendNotRecorded on a refusal.
  QCoro::Task<void> runDelegated(std::string goal, QUuid conversationID, std::string typed);
  QCoro::Task<void> proposeApproval(std::string prompt, QUuid conversationID, std::string typed);
  QCoro::Task<void> seedStarterBots();
  /// Awaits the handover hook, if any.
  QCoro::Task<void> handover(Handover point);
  /// The refusal of a run: the notice (true), a failure turn (true), or none when it may start.
  bool refuseRun(const QUuid &conversationID);

  std::optional<std::size_t> conversationIndex(const QUuid &id) const;
  struct TurnPosition {
    std::size_t conversation;
    std::size_t turn;
  };
  std::optional<TurnPosition> approvalPosition(const QUuid &approvalID) const;
  void setApprovalOutcome(agentchat::ApprovalTurn::Outcome outcome, const QUuid &approvalID);
  void setRegistry(std::shared_ptr<BotRegistry> registry);
  void setRosterError(std::optional<std::string> error);
  void setBots(std::vector<BotProfile> bots);
  void setPrimaryCoordinatorID(std::optional<QUuid> id);
  void setActiveRun(std::optional<agentchat::ActiveRun> run);
  void setStoppedAt(std::optional<WallTime> at);
  void setMcpStatus(std::string status);
  void setMcpEndpoint(std::optional<std::string> endpoint);
  /// After any change of `conversations`: the derived values that read it.
  void conversationsDidChange();

  OpenRegistry openRegistry_;
  DeviceSecretStore secrets_;
  std::shared_ptr<RunController> runController_;
  BotTransportFactory transportFactory_;
  std::shared_ptr<Clock> clock_;
  HostFactory hostFactory_;
  HandoverHook handoverHook_;
  std::shared_ptr<ApprovalStore> approvals_ = std::make_shared<ApprovalStore>();
  RelayConnectionModel *relay_ = nullptr;
  std::shared_ptr<BotRegistry> registry_;
  std::shared_ptr<AsyncMutex> loadMutex_ = std::make_shared<AsyncMutex>();
  bool pumpStarted_ = false;
  bool bootstrapped_ = false;
  std::shared_ptr<EmbeddedMCPHost> mcpHost_;
  std::set<QUuid> approvalsInFlight_;

  std::optional<std::string> rosterError_;
  std::vector<BotProfile> bots_;
  std::optional<QUuid> primaryCoordinatorID_;
  std::vector<agentchat::Conversation> conversations_;
  std::optional<QUuid> selectedConversationID_;
  std::optional<agentchat::ActiveRun> activeRun_;
  std::optional<WallTime> stoppedAt_;
  std::optional<std::string> notice_;
  std::string mcpStatus_ = "Starting";
  std::optional<std::string> mcpEndpoint_;
  std::optional<QUuid> inspectedTurnID_;
  bool inspectorPresented_ = false;
  bool showNewConversation_ = false;
  bool showAddBot_ = false;

  BotListModel *botList_;
  BotListModel *activeBotList_;
  ConversationListModel *conversationList_;
  WorkerPillListModel *pillList_;
};

} // namespace corvane
