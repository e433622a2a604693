#pragma once

// The router workspace: the one observable model behind the router chat and the screens around
// it. It owns the router transcript and its settings, bootstraps the ledger, the receipt signer,
// the key vault, the routing engine and chat history, sends each prompt and shows the reply as it
// arrives. Lives on the main thread; its coroutines resume there, so its state needs no lock but
// is re-read after every await.

#include "Bots/MacBot.h"
#include "Bots/MacBotState.h"
#include "Bots/MacFailover.h"
#include "Chats/ChatStore.h"
#include "Crypto/DocumentRecords.h"
#include "Crypto/ReceiptSigning.h"
#include "Engine/ReceiptChain.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Models/AccountRecords.h"
#include "Models/ChatRecords.h"
#include "Net/EgressPolicy.h"
#include "Net/HTTPTransport.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/SecretItemStore.h"
#include "Platform/SettingsStore.h"
#include "SQLite/SerialExecutor.h"
#include "Vault/DeviceSecretStore.h"
#include "Keys/MacAccount.h"
#include "Vault/DeviceVault.h"
#include "Workspace/MacChatTurn.h"
#include "Workspace/MacConversationListModel.h"
#include "Workspace/MacConnectionTypes.h"
#include "Workspace/MacKeyRefusal.h"
#include "Workspace/MacWorkspaceLists.h"
#include "Workspace/WorkspaceEngine.h"
#include "Workspace/WorkspaceSettings.h"

#include "Corvane/Design/MacSpendCap.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace corvane {

class OfflineRouting;
class OnDeviceLanguageModel;

/// What the workspace takes from its surroundings besides its eight arguments: every part that
/// tests replace. The defaults are the application's.
struct MacWorkspaceEnvironment {
  std::shared_ptr<Clock> clock = SystemClock::shared();
  /// The machine's physical memory in bytes (picks the MLX model).
  std::function<std::uint64_t()> physicalMemory;
  /// The on-device language model; none on this platform.
  std::shared_ptr<OnDeviceLanguageModel> onDeviceModel;
  /// The local Ollama server's port on 127.0.0.1.
  quint16 ollamaPort = 11434;
  /// Where the signed manifest and model index are fetched from, and the key they must verify
  /// under; with no key nothing is fetched.
  QUrl documentsBaseURL;
  std::optional<std::string> documentsPublicKey;
  /// Which hosts the document fetches may reach.
  EgressPolicy::Rules documentsEgress = EgressPolicy::standard();
  /// A new transport for each document fetch.
  std::function<std::shared_ptr<HTTPTransport>()> documentTransport;
  /// Builds the routing engine from the parts bootstrap opened.
  WorkspaceEngineFactory engineFactory;
  /// Builds the key vault over the storage folder and the secret store.
  std::function<std::shared_ptr<DeviceVault>(const std::filesystem::path &storage, const DeviceSecretStore &secrets)>
      vaultFactory;
  /// Wraps the provider transport so a refused request is retried with the provider's next key.
  std::function<std::shared_ptr<HTTPTransport>(std::shared_ptr<HTTPTransport>, std::shared_ptr<DeviceVault>)>
      failoverTransport;
  /// Answers one conversation through a vendor plan's command-line tool; cancelling the token
  /// stops the tool. Throws the runner's errors (a BotTransportError, or anything else).
  std::function<QCoro::Task<std::string>(MacPlan plan, std::optional<MacPlanProfile> profile, ChatRequest request,
                                         CancelToken token)>
      planRunner;

  /// The application's environment.
  static MacWorkspaceEnvironment standard();
};

class MacRouterWorkspaceModel final : public MacCapSource {
  Q_OBJECT
  Q_PROPERTY(bool sendWithEnter READ sendWithEnter WRITE setSendWithEnter NOTIFY sendWithEnterChanged)
  Q_PROPERTY(bool keepChatHistory READ keepChatHistory WRITE setKeepChatHistory NOTIFY keepChatHistoryChanged)
  Q_PROPERTY(bool privateOnlyByDefault READ privateOnlyByDefault WRITE setPrivateOnlyByDefault NOTIFY
                 privateOnlyByDefaultChanged)
  Q_PROPERTY(QString defaultAnswerMode READ defaultAnswerModeText WRITE setDefaultAnswerModeText NOTIFY
                 defaultAnswerModeChanged)
  Q_PROPERTY(QString routeMode READ routeModeText WRITE setRouteModeText NOTIFY routeModeChanged)
  Q_PROPERTY(bool privateOnly READ privateOnly WRITE setPrivateOnly NOTIFY privateOnlyChanged)
  Q_PROPERTY(bool smartOrchestrate READ smartOrchestrate WRITE setSmartOrchestrate NOTIFY smartOrchestrateChanged)
  Q_PROPERTY(bool offlineMode READ offlineMode WRITE setOfflineMode NOTIFY offlineModeChanged)
  Q_PROPERTY(bool showAllModels READ showAllModels WRITE setShowAllModels NOTIFY showAllModelsChanged)
  Q_PROPERTY(QString currentScopeID READ currentScopeID WRITE setCurrentScopeID NOTIFY currentScopeIDChanged)
  Q_PROPERTY(QString setupError READ setupErrorText NOTIFY setupErrorChanged)
  Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)
  Q_PROPERTY(corvane::MacTurnListModel *turns READ turnList CONSTANT)
  Q_PROPERTY(corvane::MacConversationListModel *recents READ recentList CONSTANT)
  // Receipts, refresh, history switch and conversations.
  Q_PROPERTY(corvane::MacReceiptListModel *receipts READ receiptList CONSTANT)
  Q_PROPERTY(corvane::MacReceiptFilterModel *receiptsMatching READ receiptsMatching CONSTANT)
  Q_PROPERTY(corvane::MacPoolSegmentListModel *poolSegments READ poolSegmentList CONSTANT)
  Q_PROPERTY(corvane::MacBotListModel *bots READ botList CONSTANT)
  Q_PROPERTY(corvane::MacAccountListModel *accounts READ accountList CONSTANT)
  Q_PROPERTY(bool legacyImportFailed READ legacyImportFailed NOTIFY legacyImportFailedChanged)
  Q_PROPERTY(bool legacyImportCompleted READ legacyImportCompleted NOTIFY legacyImportCompletedChanged)
  Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
  Q_PROPERTY(QString activeBotID READ activeBotID NOTIFY activeBotIDChanged)
  Q_PROPERTY(QString consentVersion READ consentVersionText NOTIFY consentVersionChanged)
  Q_PROPERTY(bool consentPromptPresented READ consentPromptPresented WRITE setConsentPromptPresented NOTIFY
                 consentPromptPresentedChanged)
  Q_PROPERTY(bool hasFreeCloudConsent READ hasFreeCloudConsent NOTIFY hasFreeCloudConsentChanged)
  Q_PROPERTY(bool routeMayUseFreeCloud READ routeMayUseFreeCloud NOTIFY routeMayUseFreeCloudChanged)
  Q_PROPERTY(bool plansCardDismissed READ plansCardDismissed NOTIFY plansCardDismissedChanged)
  Q_PROPERTY(QString selectedReceiptID READ selectedReceiptIDText WRITE setSelectedReceiptIDText NOTIFY
                 selectedReceiptIDChanged)
  Q_PROPERTY(QString discoverQuery READ discoverQuery WRITE setDiscoverQuery NOTIFY discoverQueryChanged)
  Q_PROPERTY(QString notice READ noticeText WRITE setNoticeText NOTIFY noticeChanged)
  Q_PROPERTY(int freeRemaining READ freeRemaining NOTIFY freeRemainingChanged)
  Q_PROPERTY(int freeLimit READ freeLimit NOTIFY freeLimitChanged)
  Q_PROPERTY(double savedThisMonth READ savedThisMonth NOTIFY savedThisMonthChanged)
  Q_PROPERTY(double spentOnKeys READ spentOnKeys NOTIFY spentOnKeysChanged)
  Q_PROPERTY(int requestsThisMonth READ requestsThisMonth NOTIFY requestsThisMonthChanged)
  Q_PROPERTY(int zeroCostRequestsThisMonth READ zeroCostRequestsThisMonth NOTIFY zeroCostRequestsThisMonthChanged)
  // Picker, route texts, consent and cap, keys, plans, discover, local engines, steps and agents.
  Q_PROPERTY(corvane::MacModelRowListModel *allModelRows READ modelRowList CONSTANT)
  Q_PROPERTY(QString routeModeTitle READ routeModeTitleText NOTIFY routeTextsChanged)
  Q_PROPERTY(QString routeTarget READ routeTargetText NOTIFY routeTextsChanged)
  Q_PROPERTY(QString composerFooter READ composerFooterText NOTIFY routeTextsChanged)
  /// "plan", "byok", "freeCloud" or "local".
  Q_PROPERTY(QString currentRouteKind READ currentRouteKindText NOTIFY routeTextsChanged)
  /// Empty when there is no detail.
  Q_PROPERTY(QString currentRouteDetail READ currentRouteDetailText NOTIFY routeTextsChanged)
  /// The raw value of the plan offered instead of the free pool; empty when there is none.
  Q_PROPERTY(QString consentAlternativePlan READ consentAlternativePlanText NOTIFY planStatusesChanged)
  Q_PROPERTY(QString consentAlternativePlanTitle READ consentAlternativePlanTitle NOTIFY planStatusesChanged)
  /// Maps of "plan" (raw value), "title", "state" (raw value) and "message".
  Q_PROPERTY(QVariantList detectedPlans READ detectedPlanList NOTIFY planStatusesChanged)
  Q_PROPERTY(bool showsFirstLaunchPlansCard READ showsFirstLaunchPlansCard NOTIFY showsFirstLaunchPlansCardChanged)
  /// Maps of "id", "name", "detail", "status" and "ready".
  Q_PROPERTY(QVariantList localEngines READ localEngineList NOTIFY localEnginesChanged)
  Q_PROPERTY(corvane::MacAgentListModel *agents READ agentList CONSTANT)
  Q_PROPERTY(QString activeConversationID READ activeConversationIDText NOTIFY linkedSessionChanged)
  /// Empty when there is no linked session; else "conversationID", "title", "botID", "scopeID", "updatedAt".
  Q_PROPERTY(QVariantMap linkedSession READ linkedSessionMap NOTIFY linkedSessionChanged)
  /// Maps as `linkedSession`.
  Q_PROPERTY(QVariantList linkableSessions READ linkableSessionList NOTIFY linkedSessionChanged)
  /// Maps of "id" (raw value), "title", "isPaid" and "hint".
  Q_PROPERTY(QVariantList byokProviders READ byokProviderList CONSTANT)
  Q_PROPERTY(int addedCount READ addedCount NOTIFY addedSourcesChanged)
  /// One line per stored key its provider refused (401, 403), naming the endpoint and the status.
  Q_PROPERTY(QStringList keyRefusalNotices READ keyRefusalNoticeList NOTIFY keyRefusalsChanged)

public:
  /// The eight arguments of the application's workspace, then the surroundings.
  MacRouterWorkspaceModel(std::optional<std::filesystem::path> storageDirectory,
                          std::shared_ptr<SecretItemStore> secretStore, bool useKeychainSigner, bool liveRefresh,
                          std::shared_ptr<SettingsStore> defaults, std::shared_ptr<HTTPTransport> transport,
                          MacWorkspaceEnvironment environment = MacWorkspaceEnvironment::standard(),
                          QObject *parent = nullptr);
  ~MacRouterWorkspaceModel() override;

  /// The data folder used when none is given: the storage folder, else a folder private to the
  /// user ($XDG_RUNTIME_DIR/Corvane, else a new temporary folder of mode 0700).
  static std::filesystem::path defaultStorageDirectory();
  /// The providers billed per use.
  static const std::set<ProviderID> &paidProviders();

  // MARK: Settings

  bool sendWithEnter() const { return sendWithEnter_; }
  void setSendWithEnter(bool value);
  bool keepChatHistory() const { return keepChatHistory_; }
  void setKeepChatHistory(bool value);
  bool privateOnlyByDefault() const { return privateOnlyByDefault_; }
  void setPrivateOnlyByDefault(bool value);
  RouteMode defaultAnswerMode() const { return defaultAnswerMode_; }
  void setDefaultAnswerMode(RouteMode mode);

  // MARK: Composer state

  RouteMode routeMode() const { return routeMode_; }
  void setRouteMode(RouteMode mode);
  bool privateOnly() const { return privateOnly_; }
  void setPrivateOnly(bool value);
  bool smartOrchestrate() const { return smartOrchestrate_; }
  void setSmartOrchestrate(bool value);
  bool offlineMode() const { return offlineMode_; }
  /// Also stored in the settings, on every assignment.
  void setOfflineMode(bool value);
  bool showAllModels() const { return showAllModels_; }
  void setShowAllModels(bool value);
  /// None for automatic.
  const std::optional<MacModelChoice> &modelChoice() const { return modelChoice_; }
  void setModelChoice(std::optional<MacModelChoice> choice);
  const std::vector<ConnectedModel> &connectedModels() const { return connectedModels_; }
  void setConnectedModels(std::vector<ConnectedModel> models);

  // MARK: Observed state

  QString currentScopeID() const { return currentScopeID_; }
  void setCurrentScopeID(const QString &scope);
  const std::optional<QString> &setupError() const { return setupError_; }
  bool isReady() const { return isReady_; }
  MacTurnListModel *turnList() { return &turns_; }
  const QList<MacChatTurn> &turns() const { return turns_.turns(); }
  MacConversationListModel *recentList() { return &recents_; }
  const std::vector<StoredConversation> &recents() const { return recents_.conversations(); }
  const std::map<std::string, std::string> &receiptPrompts() const { return receiptPrompts_; }
  const std::map<std::string, std::string> &conversationIDs() const { return conversationIDs_; }
  bool legacyImportFailed() const { return legacyImportFailed_; }
  bool legacyImportCompleted() const { return legacyImportCompleted_; }
  bool isSending() const { return isSending_; }
  QString activeBotID() const { return QString::fromStdString(activeBotID_); }
  const std::map<std::string, std::set<std::string>> &disabledSteps() const { return disabledSteps_; }
  const std::vector<MacBot> &bots() const { return bots_; }
  void setBots(std::vector<MacBot> bots);
  const std::vector<MacAccount> &accounts() const { return accounts_; }
  void setAccounts(std::vector<MacAccount> accounts);
  /// The key vault's refusal marks: account id → the status its provider refused the key with.
  const std::map<std::string, std::int64_t> &keyRefusals() const { return keyRefusals_; }
  void setKeyRefusals(std::map<std::string, std::int64_t> refusals);
  /// The stored accounts whose keys are refused, in stored order.
  std::vector<MacKeyRefusal> refusedKeys() const { return MacKeyRefusals::of(accounts_, keyRefusals_); }
  /// The active bot: the bot of `activeBotID`, else the automatic bot.
  const MacBot &activeBot() const;
  /// The bot's failover chain over the stored accounts and its switched-off steps.
  std::vector<MacFailoverStep> failoverSteps(const MacBot &bot) const;
  const CapPolicy &capPolicy() const { return capPolicy_; }
  /// Publishes a cap policy read from the ledger (`capPolicyChanged` only on a change).
  void setCapPolicy(CapPolicy policy);
  /// The cap in whole dollars: `capPolicy.monthlyUSD` rounded, halves away from zero; 0 when
  /// it does not read as a number.
  int monthlyCapDollars() const override;
  QString spentUSD() const override { return QString::fromStdString(capPolicy_.spentUSD); }
  /// Stores the cap (clamped to 0…100 dollars) and publishes the policy read back; nothing
  /// without a ledger. Never throws.
  QCoro::Task<void> setMonthlyCap(int dollars) override;
  const std::optional<std::string> &consentVersion() const { return consentVersion_; }
  bool consentPromptPresented() const { return consentPromptPresented_; }
  void setConsentPromptPresented(bool value);
  const std::optional<QString> &pendingConsentPrompt() const { return pendingConsentPrompt_; }
  bool plansCardDismissed() const { return plansCardDismissed_; }
  const std::map<std::string, std::string> &sessionLinks() const { return sessionLinks_; }
  const std::optional<QString> &selectedReceiptID() const { return selectedReceiptID_; }
  void setSelectedReceiptID(std::optional<QString> id);
  QString discoverQuery() const { return discoverQuery_; }
  void setDiscoverQuery(const QString &query);
  const std::optional<QString> &notice() const { return notice_; }
  void setNotice(std::optional<QString> notice);
  int freeRemaining() const { return freeRemaining_; }
  int freeLimit() const { return freeLimit_; }
  double savedThisMonth() const { return savedThisMonth_; }
  double spentOnKeys() const { return spentOnKeys_; }
  int requestsThisMonth() const { return requestsThisMonth_; }
  int zeroCostRequestsThisMonth() const { return zeroCostRequestsThisMonth_; }

  // MARK: Receipts, refresh, history switch and conversations

  /// The loaded receipts (the newest 500), newest first.
  MacReceiptListModel *receiptList() { return &receiptList_; }
  const std::vector<MacReceiptDisplay> &receipts() const { return receiptList_.receipts(); }
  const std::vector<ReceiptV2> &rawReceipts() const { return rawReceipts_; }
  /// The loaded receipts that pass `filter`, in order.
  std::vector<MacReceiptDisplay> receipts(MacReceiptFilter filter) const;
  /// The loaded receipts through the receipts screen's filter, which is the model's `filter`.
  MacReceiptFilterModel *receiptsMatching() { return &receiptsMatching_; }
  MacPoolSegmentListModel *poolSegmentList() { return &poolSegmentList_; }
  const std::vector<MacPoolSegment> &poolSegments() const { return poolSegmentList_.segments(); }
  /// The shared free pool's own counter as the engine last reported it (of several, the one with
  /// the most left), with its limit even when that is 0; none before the first report. The free
  /// tiers of keys never add to it.
  const std::optional<MacPoolSegment> &sharedPool() const { return sharedPool_; }
  MacBotListModel *botList() { return &botList_; }
  MacAccountListModel *accountList() { return &accountList_; }
  const std::vector<VaultEntryMeta> &savedKeys() const { return savedKeys_; }
  const std::map<ProviderID, std::string> &activeAccountIDs() const { return activeAccountIDs_; }
  const std::set<std::string> &addedSourceIDs() const { return addedSourceIDs_; }
  /// The recent conversations of one bot, newest first, as a list model that follows `recents`.
  /// The model belongs to the workspace and lives as long as it.
  Q_INVOKABLE corvane::MacSessionListModel *sessions(const QString &botID);
  /// The recent conversations of one bot, newest first.
  std::vector<StoredConversation> sessionsFor(const std::string &botID) const;

  /// Reloads receipts, month figures, recents, prompts, keys, accounts, bots, cap and the pool
  /// meter. Does nothing before bootstrap. Never throws.
  QCoro::Task<void> refresh();
  Q_INVOKABLE void requestRefresh();
  /// Maps receipt ids to the prompts behind them, from the live transcripts and stored history.
  QCoro::Task<void> refreshReceiptPrompts();
  /// Rebuilds the router bots from what is connected; shows the automatic bot when the active
  /// one is gone.
  void refreshBots();
  /// The meter's segments from pool entries (pool, remaining, limit).
  struct PoolEntry {
    std::string pool;
    std::optional<std::int64_t> remaining;
    std::optional<std::int64_t> limit;
    bool operator==(const PoolEntry &) const = default;
  };
  static std::vector<MacPoolSegment> segments(const std::vector<PoolEntry> &entries, std::int64_t fallbackRemaining,
                                              std::int64_t fallbackLimit);

  /// The bot switch: saves the visible transcript, shows the bot's own and returns the model
  /// choice to automatic. Unknown bots and the active one change nothing.
  Q_INVOKABLE void selectBot(const QString &botID);
  /// Parks the visible transcript under the active bot and shows the bot's parked one.
  void showBot(const std::string &botID);
  /// A fresh conversation for the active bot (its id is made at the first write).
  Q_INVOKABLE void newChat();
  /// Switches to the bot and starts a fresh conversation; unknown bots change nothing.
  Q_INVOKABLE void startNewSession(const QString &botID);
  /// Shows a stored conversation under its bot (or the automatic bot when that bot is gone),
  /// after every history write issued before it has finished.
  QCoro::Task<void> resumeConversation(std::string conversationID);
  /// `resumeConversation` for the screens.
  Q_INVOKABLE void resume(const QString &conversationID);
  Q_INVOKABLE void deleteConversation(const QString &conversationID);
  /// Deletes the current scope's conversations; links between sessions are kept.
  Q_INVOKABLE void deleteAllConversations();
  /// Removes the conversation's link and its partner's.
  void unlinkSession(const std::string &conversationID);
  /// Loads each bot's current conversation; drops the ids that no longer resolve.
  QCoro::Task<void> restoreThreads();
  /// The transcript turn of a stored message; none for a reply still pending.
  std::optional<MacChatTurn> turn(const StoredMessage &message) const;
  /// Imports the older per-bot thread files into the store once, guarded by the store's marker.
  QCoro::Task<void> importLegacyThreads(std::shared_ptr<ChatStore> store);
  /// Deletes the older thread files once they are known to be imported.
  void removeImportedLegacyThreads();
  bool legacyRemovalPending() const { return legacyRemovalPending_; }
  const FreeRouteManifest &manifest() const { return manifest_; }
  const std::vector<ModelIndexEntry> &index() const { return index_; }

  // MARK: Plumbing (not observed)

  const std::filesystem::path &storageDirectory() const { return storageDirectory_; }
  bool bootstrapped() const { return bootstrapped_; }
  const std::shared_ptr<WorkspaceEngine> &engine() const { return engine_; }
  const std::shared_ptr<SQLiteLedgerStore> &ledger() const { return ledger_; }
  const std::shared_ptr<ReceiptSigning> &signer() const { return signer_; }
  const std::shared_ptr<DeviceVault> &vault() const { return vault_; }
  /// The reply text of a failed plan call.
  static std::string planErrorMessage(std::exception_ptr error, MacPlan plan);
  const std::shared_ptr<ChatStore> &chatStore() const { return chatStore_; }
  const std::set<QUuid> &savedTurnIDs() const { return savedTurnIDs_; }
  const std::optional<std::string> &streamingConversationID() const { return streamingConversationID_; }
  /// Whether a send runs (from `submit` until the send has returned).
  bool hasSendTask() const { return sendTask_ != nullptr; }

  // MARK: Bootstrap

  /// Opens the ledger, chooses the signer, builds the vault, the local router and the engine,
  /// sets the default cap, opens chat history and starts the live refresh. Runs at most once
  /// unless the ledger failed to open. Never throws.
  QCoro::Task<void> bootstrap();

  // MARK: Sending and stopping

  /// The composer's send action: true when a send was started.
  Q_INVOKABLE bool submit(const QString &text);
  /// Stops the running reply (the only stop). Nothing happens when no send runs.
  Q_INVOKABLE void stopReply();
  /// The body of the send task. Never throws.
  QCoro::Task<void> send(QString text);
  ChatRequest makeChatRequest(std::vector<ChatMessage> history, const std::string &prompt) const;
  /// Whether the receipt verifies under the current signer (and carries its kid).
  bool isVerified(const ReceiptV2 &receipt) const;
  /// The prompt that produced the receipt, when known.
  /// Valid until the next send records a prompt.
  std::optional<std::string_view> promptText(const MacReceiptDisplay &receipt) const;

  // MARK: Chat history

  /// Queues `operation` behind every earlier history write; a failure shows the history notice.
  /// The operation is given a guard: after each of its awaits it must check that the model is
  /// still there before touching it.
  using HistoryOperation = std::function<QCoro::Task<void>(QPointer<MacRouterWorkspaceModel>)>;
  void enqueueHistory(HistoryOperation operation);
  /// Queues the standard write: `operation` on the open store, then a reload of `recents`.
  void write(std::function<QCoro::Task<void>(ChatStore &)> operation);
  /// Writes the finished, unsaved turns of the visible transcript.
  void persistThread();
  static MessageDraft draft(const MacChatTurn &turn);
  /// The draft of the visible conversation; creates the active bot's conversation id when needed.
  ConversationDraft visibleConversation(const QString &titleFrom);
  /// Resolves when every queued history write has finished (for the screens' resume and for tests).
  QCoro::Task<void> historyIdle();

  // MARK: Conversations

  /// The prior turns sent with a new prompt: finished turns with text, the last eight.
  static std::vector<ChatMessage> modelHistory(const QList<MacChatTurn> &turns);
  /// Puts an updated reply turn where it lives: the visible transcript, a parked one, or nowhere
  /// when the bot has moved to another conversation.
  void show(const MacChatTurn &turn, const std::string &botID, const std::string &conversationID);

  // MARK: Free-pool consent

  bool routeMayUseFreeCloud() const { return computeRouteMayUseFreeCloud(); }
  bool hasFreeCloudConsent() const { return computeHasFreeCloudConsent(); }
  void presentConsent(std::optional<QString> prompt);

  // MARK: Picker, route texts, consent and cap, keys, plans, discover, local engines, steps and agents

  // Picker and route texts.

  /// The picker rows for `query`, grouped (plans, one-click, keys, local, free) and filtered.
  std::vector<MacModelRow> allModelRows(const QString &query) const;
  /// The same rows for the list model's own query.
  MacModelRowListModel *modelRowList() { return &modelRows_; }
  /// The picker section of a provider's rows.
  MacModelGroup group(ProviderID provider) const;
  /// The picker section of a model's rows: a custom endpoint's model goes by where its endpoint
  /// is, any other by its provider.
  MacModelGroup group(ProviderID provider, const std::optional<std::string> &endpoint) const;
  /// The provider that serves a model-index entry, from its namespace.
  static ProviderID inferredProvider(const ModelIndexEntry &entry);
  /// Routes the next messages through the shared free pool (asking for consent when needed).
  Q_INVOKABLE void chooseFreeCloud();
  std::string routeModeTitle() const;
  std::string routeTarget() const;
  std::string composerFooter() const;
  ReceiptSourceKind currentRouteKind() const;
  std::optional<std::string> currentRouteDetail() const;

  // Consent and cap.

  /// Records consent to the current free-pool terms (bootstrapping first when needed).
  QCoro::Task<void> recordFreeCloudConsent();
  QCoro::Task<void> revokeFreeCloudConsent();
  Q_INVOKABLE void declineFreeCloudConsent();
  /// The first connected plan, offered instead of the free pool.
  std::optional<MacPlan> consentAlternativePlan() const;
  /// Records consent, closes the prompt and sends the held-back prompt: true when it was sent.
  QCoro::Task<bool> acceptFreeCloudConsentAndSend();
  /// Closes the prompt, makes the alternative plan active and sends the held-back prompt.
  Q_INVOKABLE bool useConsentAlternativePlan();
  // The screens' forms of the asynchronous operations: started, not awaited.
  Q_INVOKABLE void startRecordFreeCloudConsent();
  Q_INVOKABLE void startRevokeFreeCloudConsent();
  Q_INVOKABLE void startAcceptFreeCloudConsentAndSend();
  Q_INVOKABLE void startSetMonthlyCap(int dollars);

  // Keys and accounts.

  /// A refused key save.
  class KeyError final : public std::exception {
  public:
    enum class Kind { notReady, invalid, invalidEndpoint };
    static KeyError notReady() { return KeyError(Kind::notReady); }
    static KeyError invalid() { return KeyError(Kind::invalid); }
    static KeyError invalidEndpoint() { return KeyError(Kind::invalidEndpoint); }
    Kind kind() const noexcept { return kind_; }
    const char *what() const noexcept override;
    bool operator==(const KeyError &other) const noexcept { return kind_ == other.kind_; }

  private:
    explicit KeyError(Kind kind) : kind_(kind) {}
    Kind kind_;
  };
  /// A stored key's account; `capNotSet` when the default cap could not be written.
  struct SavedKey {
    MacAccount account;
    bool capNotSet = false;
    bool operator==(const SavedKey &) const = default;
  };
  /// Stores a pasted key as a new account. Throws KeyError, the vault's errors; never a cap error.
  QCoro::Task<SavedKey> saveKey(ProviderID provider, std::string key, std::string label,
                                std::optional<std::string> baseURL);
  /// Obtains an OpenRouter key through the browser and stores it. Throws the sign-in's errors.
  QCoro::Task<void> connectOpenRouter(std::string label);
  QCoro::Task<void> removeAccount(std::string id);
  /// Pauses (false) or enables (true) one account, then refreshes. A failed write is ignored and
  /// the refresh shows the account as stored; without a vault only the refresh runs.
  QCoro::Task<void> setAccountEnabled(std::string id, bool enabled);
  QCoro::Task<void> revokeKey(ProviderID provider);
  /// The provider's accounts, in order, as of the last refresh.
  std::vector<MacAccount> accounts(ProviderID provider) const;
  /// Replaces the source ids that count as connected (provider raw values, engine ids, plan
  /// source ids).
  void setAddedSourceIDs(std::set<std::string> ids);
  /// The twelve providers of the add-key form.
  static const std::vector<MacBYOKProvider> &byokProviders();

  // Plans and plan profiles.

  const std::vector<MacPlanStatus> &planStatuses() const { return planStatuses_; }
  const std::map<std::string, MacPlanState> &planProfileStates() const { return planProfileStates_; }
  const std::vector<MacPlanProfile> &addedPlanProfiles() const { return addedPlanProfiles_; }
  /// The four default profiles, then the added ones.
  std::vector<MacPlanProfile> allPlanProfiles() const;
  /// The plans found on this computer (signed in or not).
  std::vector<MacPlanStatus> detectedPlans() const;
  bool showsFirstLaunchPlansCard() const;
  Q_INVOKABLE void dismissFirstLaunchPlansCard();
  /// Makes the plan's bot active when it has one and hides the plans card.
  void useDetectedPlan(MacPlan plan);
  /// The same for a plan's raw value.
  Q_INVOKABLE void useDetectedPlan(const QString &plan);
  /// Detects plans off the main thread and applies the result. Overlapping calls share one run.
  QCoro::Task<void> refreshPlans();
  Q_INVOKABLE void startRefreshPlans();
  MacPlanStatus planStatus(MacPlan plan) const;
  std::vector<MacPlanProfile> profiles(MacPlan plan) const;
  std::vector<MacPlanProfile> connectedProfiles(MacPlan plan) const;
  MacPlanState profileState(const MacPlanProfile &profile) const;
  /// Adds an extra account profile; none (and a notice) when refused.
  QCoro::Task<std::optional<MacPlanProfile>> addPlanProfile(MacPlan plan, std::string label, std::string configDir);
  QCoro::Task<void> removePlanProfile(std::string id);
  /// Opens a terminal in which the profile's tool signs in.
  void openPlanSignIn(const MacPlanProfile &profile);
  /// The shell command `openPlanSignIn` runs.
  static std::string planSignInCommand(const MacPlanProfile &profile, std::string_view home);

  // Discover.

  std::vector<DiscoverSource> filteredSources(std::optional<DiscoverTier> tier, bool added) const;
  bool isAdded(const DiscoverSource &source) const;
  int addedCount() const;

  // Local engines.

  const std::vector<MacLocalEngine> &localEngines() const { return localEngines_; }
  /// Probes the five engines and replaces `localEngines`. Overlapping calls share one run.
  QCoro::Task<void> refreshLocalEngines();
  Q_INVOKABLE void startRefreshLocalEngines();
  /// Whether an HTTP server answers a GET on 127.0.0.1:`port``path` (any status), without proxy.
  static QCoro::Task<bool> probeLoopback(int port, std::string path,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
  /// A provider's availability as an engine's status text, and whether the engine is ready.
  /// `model` names the model a running server lacks ("llama3.2 not installed").
  static std::pair<std::string, bool> engineStatus(const OfflineAvailability &availability,
                                                   std::string_view model = {});
  /// The model the workspace asks Ollama for.
  static constexpr std::string_view ollamaModel = "llama3.2";
  /// What to do when Ollama runs without `ollamaModel`.
  static std::string ollamaModelMissingNotice();
  /// The failure text of a request that a provider's cooldown kept from its model; `until` is the
  /// cooldown's end as a wire time, shown in this computer's time of day.
  static std::string cooldownText(ProviderID provider, const std::optional<std::string> &until);
  /// Marks a running engine as added, or says it is not running (on a system without an
  /// on-device model, that there is none).
  QCoro::Task<void> useLocalSource(DiscoverSource source);
  /// Whether this system has an on-device model at all (never on Linux).
  bool hasOnDeviceModel() const { return environment_.onDeviceModel != nullptr; }
  /// What the on-device model's source says where the system has none.
  static constexpr std::string_view onDeviceUnavailableText = "The on-device model is not available on this system.";
  /// The catalog id of the on-device model's source.
  static constexpr std::string_view onDeviceSourceID = "apple";

  // Failover steps, linked sessions and rail agents.

  /// Switches a step after the primary on or off and stores the bot state.
  void setFailoverStep(const std::string &stepID, bool enabled, const MacBot &bot);
  /// The same for the bot with `botID` (nothing when there is none).
  Q_INVOKABLE void setFailoverStep(const QString &stepID, bool enabled, const QString &botID);
  std::optional<std::string> activeConversationID() const;
  std::optional<std::string> linkedSessionID() const;
  std::optional<StoredConversation> linkedSession() const;
  std::vector<StoredConversation> linkableSessions() const;
  Q_INVOKABLE void linkSession(const QString &first, const QString &second);
  Q_INVOKABLE void unlinkSession(const QString &conversationID);
  /// Queues the text for the linked session; true when queued.
  Q_INVOKABLE bool sendToLinkedSession(const QString &text);
  std::vector<MacAgent> agents() const;
  MacAgentListModel *agentList() { return &agents_; }

  /// Where the connection features reach the world (tests replace parts of it).
  MacConnectionsEnvironment connections = MacConnectionsEnvironment::standard();

  /// Writes the router bot state file.
  void saveBotState();

  static constexpr const char *historyNotice = "Chat history could not be saved on this computer.";
  static constexpr const char *legacyImportNotice =
      "Earlier chats could not be moved into Recents. They are still saved on this computer.";
  /// The monthly cap a paid provider's key brings while no cap was ever chosen: $50.
  static constexpr std::int64_t defaultMonthlyCapMicros = 50'000'000;
  static constexpr const char *sessionReceiptsNotice =
      "Receipts of this session cannot be kept: the keyring is unavailable.";
  static constexpr const char *ledgerSetupError =
      "Corvane could not open its ledger. Receipts and quota are unavailable.";

Q_SIGNALS:
  void sendWithEnterChanged();
  void keepChatHistoryChanged();
  void privateOnlyByDefaultChanged();
  void defaultAnswerModeChanged();
  void routeModeChanged();
  void privateOnlyChanged();
  void smartOrchestrateChanged();
  void offlineModeChanged();
  void showAllModelsChanged();
  void modelChoiceChanged();
  void connectedModelsChanged();
  void currentScopeIDChanged();
  void setupErrorChanged();
  void isReadyChanged();
  void receiptPromptsChanged();
  void conversationIDsChanged();
  void legacyImportFailedChanged();
  void legacyImportCompletedChanged();
  void isSendingChanged();
  void activeBotIDChanged();
  void disabledStepsChanged();
  void botsChanged();
  void accountsChanged();
  void consentVersionChanged();
  void consentPromptPresentedChanged();
  void hasFreeCloudConsentChanged();
  void routeMayUseFreeCloudChanged();
  void plansCardDismissedChanged();
  void sessionLinksChanged();
  void selectedReceiptIDChanged();
  void discoverQueryChanged();
  void noticeChanged();
  void freeRemainingChanged();
  void sharedPoolChanged();
  void freeLimitChanged();
  void savedThisMonthChanged();
  void spentOnKeysChanged();
  void requestsThisMonthChanged();
  void zeroCostRequestsThisMonthChanged();
  // Receipts, refresh, history switch and conversations.
  void savedKeysChanged();
  void activeAccountIDsChanged();
  void addedSourceIDsChanged();
  void manifestChanged();
  void indexChanged();
  // Picker, route texts, consent and cap, keys, plans, discover, local engines, steps and agents.
  /// Any of the five route texts may have changed.
  void routeTextsChanged();
  void planStatusesChanged();
  void planProfileStatesChanged();
  void addedPlanProfilesChanged();
  void showsFirstLaunchPlansCardChanged();
  void localEnginesChanged();
  void linkedSessionChanged();
  /// Which catalog sources count as added may have changed.
  void addedSourcesChanged();
  /// The refused keys, or the accounts they are shown with, may have changed.
  void keyRefusalsChanged();

private:
  struct SendTask {
    CancelSource source;
  };

  bool computeRouteMayUseFreeCloud() const;
  bool computeHasFreeCloudConsent() const;
  /// Re-announces the derived values whose inputs changed.
  void updateDerived();
  void setManifest(FreeRouteManifest manifest);
  void setIndex(std::vector<ModelIndexEntry> entries);
  /// Appends a streamed piece to the reply where it lives (see `show`).
  void showDelta(const QUuid &turnID, const QString &piece, const std::string &botID,
                 const std::string &conversationID);

  QString defaultAnswerModeText() const;
  void setDefaultAnswerModeText(const QString &mode);
  QString routeModeText() const;
  void setRouteModeText(const QString &mode);
  QString setupErrorText() const { return setupError_.value_or(QString()); }
  QString consentVersionText() const { return consentVersion_ ? QString::fromStdString(*consentVersion_) : QString(); }
  QString selectedReceiptIDText() const { return selectedReceiptID_.value_or(QString()); }
  void setSelectedReceiptIDText(const QString &id);
  QString noticeText() const { return notice_.value_or(QString()); }
  void setNoticeText(const QString &notice);

  void setSetupError(std::optional<QString> error);
  void setIsReady(bool value);
  void setIsSending(bool value);
  void setConsentVersion(std::optional<std::string> version);
  void setLegacyImportFailed(bool value);
  void setLegacyImportCompleted(bool value);
  void setConversationIDs(std::map<std::string, std::string> ids);
  void setRecents(std::vector<StoredConversation> conversations);
  void setReceiptPrompt(const std::string &receiptID, const std::string &prompt);
  void announceRouteInputs(bool consentToo);
  // Picker, route texts, consent and cap, keys, plans, discover, local engines, steps and agents.
  /// Tests set the signed documents through it.
  friend struct MacWorkspaceTestAccess;
  /// Connects the inputs of the route texts, the picker rows, the plans card and the agents to
  /// their re-announcement.
  void wireConnections();
  void rebuildAgents();
  void updatePlansCard();
  QString currentRouteKindText() const;
  QString routeModeTitleText() const { return QString::fromStdString(routeModeTitle()); }
  QString routeTargetText() const { return QString::fromStdString(routeTarget()); }
  QString composerFooterText() const { return QString::fromStdString(composerFooter()); }
  QString currentRouteDetailText() const { return QString::fromStdString(currentRouteDetail().value_or("")); }
  QString consentAlternativePlanText() const;
  QString consentAlternativePlanTitle() const;
  QVariantList detectedPlanList() const;
  QVariantList localEngineList() const;
  QString activeConversationIDText() const { return QString::fromStdString(activeConversationID().value_or("")); }
  QVariantMap linkedSessionMap() const;
  QVariantList linkableSessionList() const;
  static QVariantList byokProviderList();
  QStringList keyRefusalNoticeList() const;
  void setPlanStatuses(std::vector<MacPlanStatus> statuses);
  void setPlanProfileStates(std::map<std::string, MacPlanState> states);
  void setAddedPlanProfiles(std::vector<MacPlanProfile> profiles);
  void setLocalEngines(std::vector<MacLocalEngine> engines);
  void setSessionLinks(std::map<std::string, std::string> links);
  /// One detection run and one engine probe run; the coalescing wrappers call them.
  QCoro::Task<void> detectPlansOnce();
  QCoro::Task<void> probeEnginesOnce();
  /// Makes another bot active through the conversation switch.
  void switchBot(const std::string &botID);
  /// Rebuilds the bots after plan detection.
  void refreshBotsAfterPlans();
  /// After the last key of a provider went: it no longer counts as added, nor stays picked.
  void forgetProvider(ProviderID provider);
  /// Brings keys, accounts and bots up to date after a change of the stored keys.
  QCoro::Task<void> refreshAfterKeyChange();

  /// Checks the storage folder before anything is opened in it: it must be the user's own and
  /// closed to group and others (a missing folder is created so).
  bool storageFolderIsPrivate() const;
  QCoro::Task<void> openChatHistory();
  std::shared_ptr<OfflineRouting> makeOfflineRouter() const;
  /// The Ollama provider of `ollamaModel` on this computer's Ollama port.
  std::shared_ptr<OfflineModelProvider> makeOllamaProvider() const;
  /// Ollama was seen with `ollamaModel` (a probe listed it, or it answered): a notice that says
  /// it lacks the model goes; any other notice stays.
  void ollamaModelFound();
  void startLiveRefresh(std::shared_ptr<WorkspaceEngine> engine);
  QCoro::Task<void> applyDefaultCap();

  void startKeepingHistory();
  void stopKeepingHistory();
  void forgetThreads(bool keepVisible);

  QCoro::Task<void> runEngineRoad(std::shared_ptr<WorkspaceEngine> engine, ChatRequest request, std::string goal,
                                  bool orchestrate, MacChatTurn &reply, std::string botID, std::string conversationID,
                                  std::string prompt, CancelToken token);
  QCoro::Task<void> sendViaPlan(MacBot bot, ChatRequest request, MacChatTurn &reply, std::string botID,
                                std::string conversationID, std::string prompt, CancelToken token);
  void attachReceipt(MacChatTurn &reply, const ReceiptV2 &receipt, bool stored, const std::string &prompt);
  /// Builds, signs and chains the receipt of a plan reply; none when it could not be stored.
  QCoro::Task<std::optional<ReceiptV2>> recordPlanReceipt(MacPlan plan, std::int64_t latencyMS);
  /// Texts that may name an upstream of the free pool are shown under the pool's name.
  static std::string maskText(std::string_view text);
  /// A plainer sentence than the engine's "No model could answer…" for a request that reached no
  /// model: the cooldown that kept the model out and when it ends, or, for a request that may use
  /// only this computer's models, why Ollama cannot answer. None when there is nothing better.
  QCoro::Task<std::optional<std::string>> unreachedModelText(std::shared_ptr<WorkspaceEngine> engine,
                                                              ReceiptV2 receipt, std::string engineMessage,
                                                              RouteMode mode) const;

  // Receipts, refresh, history switch and conversations.
  void setFreeRemaining(int value);
  void setFreeLimit(int value);
  void setMonthFigures(double saved, double spent, int requests, int zeroCost);
  void setActiveAccountIDs(std::map<ProviderID, std::string> ids);
  void applyTank(const QuotaLogic::Tank &tank);
  QCoro::Task<void> computeMonthStats();
  /// Whether a receipt read back from the ledger verifies, over `storedText`, its JSON as stored,
  /// under the current signer; remembered per receipt id, signature and key.
  bool isVerifiedMemoised(const ReceiptV2 &receipt, std::string_view storedText);
  /// The daily free requests a provider's key comes with, when it does.
  static std::optional<std::int64_t> dailyFreeRequests(ProviderID provider);
  /// The plans and extra plan profiles whose tools are signed in.
  std::vector<MacPlan> connectedPlans() const;
  std::vector<MacPlanProfile> connectedPlanProfiles() const;
  void setActiveBotID(const std::string &botID);
  /// The turns of stored messages; their ids count as saved.
  QList<MacChatTurn> transcript(const std::vector<StoredMessage> &messages);

  // Fixed at construction.
  std::filesystem::path storageDirectory_;
  std::shared_ptr<SecretItemStore> secretItems_;
  DeviceSecretStore secretStore_;
  bool useKeychainSigner_ = true;
  bool liveRefresh_ = true;
  WorkspaceSettings settings_;
  std::shared_ptr<HTTPTransport> transport_;
  MacWorkspaceEnvironment environment_;
  MacBotStateStore botStateStore_;
  MacThreadStore threadStore_;

  // Opened by bootstrap.
  std::shared_ptr<WorkspaceEngine> engine_;
  std::shared_ptr<SQLiteLedgerStore> ledger_;
  std::shared_ptr<ReceiptSigning> signer_;
  std::shared_ptr<DeviceVault> vault_;
  std::shared_ptr<ChatStore> chatStore_;
  bool bootstrapped_ = false;
  FreeRouteManifest manifest_;
  std::vector<ModelIndexEntry> index_;

  // Tasks.
  std::shared_ptr<SendTask> sendTask_;
  /// Finishes when the newest queued history write has finished.
  std::optional<OneShot<void>> historyChain_;
  /// Set while the model lives; tasks that outlive it see it cleared.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<MacBot> bots_{MacBot::auto_()};
  std::vector<MacAccount> accounts_;
  std::map<std::string, std::int64_t> keyRefusals_;
  std::map<std::string, QList<MacChatTurn>> parkedTurns_;
  std::set<QUuid> savedTurnIDs_;
  std::optional<std::string> streamingConversationID_;

  // Observed.
  bool sendWithEnter_ = true;
  bool keepChatHistory_ = true;
  bool privateOnlyByDefault_ = false;
  RouteMode defaultAnswerMode_ = RouteMode::autoSave;
  RouteMode routeMode_ = RouteMode::autoSave;
  bool privateOnly_ = false;
  bool smartOrchestrate_ = false;
  bool offlineMode_ = false;
  std::optional<MacModelChoice> modelChoice_;
  bool showAllModels_ = false;
  QString currentScopeID_ = QStringLiteral("local");
  std::optional<QString> setupError_;
  bool isReady_ = false;
  MacTurnListModel turns_;
  std::map<std::string, std::string> receiptPrompts_;
  MacConversationListModel recents_;
  std::map<std::string, std::string> conversationIDs_;
  bool legacyImportFailed_ = false;
  bool legacyImportCompleted_ = false;
  bool isSending_ = false;
  std::string activeBotID_ = "auto";
  std::map<std::string, std::set<std::string>> disabledSteps_;
  CapPolicy capPolicy_{"0", true, "", "0", "0"};
  int freeRemaining_ = 300;
  int freeLimit_ = 300;
  std::vector<ConnectedModel> connectedModels_;
  std::optional<std::string> consentVersion_;
  bool consentPromptPresented_ = false;
  std::optional<QString> pendingConsentPrompt_;
  bool plansCardDismissed_ = false;
  std::map<std::string, std::string> sessionLinks_;
  std::optional<QString> selectedReceiptID_;
  QString discoverQuery_;
  bool routeMayUseFreeCloud_ = false;
  bool hasFreeCloudConsent_ = false;
  std::shared_ptr<SerialExecutor> keyringWorker_ = std::make_shared<SerialExecutor>();
  std::optional<QString> notice_;
  // Receipts, refresh, history switch and conversations.
  double savedThisMonth_ = 0;
  double spentOnKeys_ = 0;
  int requestsThisMonth_ = 0;
  int zeroCostRequestsThisMonth_ = 0;
  std::vector<ReceiptV2> rawReceipts_;
  MacReceiptListModel receiptList_;
  MacReceiptFilterModel receiptsMatching_{&receiptList_};
  MacPoolSegmentListModel poolSegmentList_;
  std::optional<MacPoolSegment> sharedPool_;
  MacBotListModel botList_;
  MacAccountListModel accountList_;
  std::vector<VaultEntryMeta> savedKeys_;
  std::map<ProviderID, std::string> activeAccountIDs_;
  std::set<std::string> addedSourceIDs_;
  std::map<std::string, MacSessionListModel *> sessionLists_;
  std::map<std::string, bool> verifiedMemo_;
  bool legacyRemovalPending_ = false;
  // Picker, route texts, consent and cap, keys, plans, discover, local engines, steps and agents.
  MacModelRowListModel modelRows_{[this] { return allModelRows(QString()); }};
  MacAgentListModel agents_;
  std::vector<MacPlanStatus> planStatuses_;
  std::map<std::string, MacPlanState> planProfileStates_;
  std::vector<MacPlanProfile> addedPlanProfiles_;
  bool showsFirstLaunchPlansCard_ = false;
  std::vector<MacLocalEngine> localEngines_;
  std::shared_ptr<CoalescedRun> planRun_ = std::make_shared<CoalescedRun>();
  /// Whether plan detection has ended once: until then a plan bot is not yet known to be gone.
  bool plansDetected_ = false;
  /// Counts the requests that choose what the transcript shows (a resume, a send, a new chat): a
  /// resume whose reading ends after a later request has nothing to show.
  std::uint64_t transcriptRequests_ = 0;
  std::shared_ptr<CoalescedRun> engineRun_ = std::make_shared<CoalescedRun>();
};

} // namespace corvane
