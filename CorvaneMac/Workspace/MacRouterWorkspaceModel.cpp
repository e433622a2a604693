/*
 * Builds the router workspace's state for the Mac screens. A standard environment supplies
 * factories for vaults, transports, engines and plan runners. The model loads settings and the
 * saved bot state when constructed, exposes composer, consent and observed values as properties,
 * and writes bot state back to a private storage folder. Most setters go through assign and emit
 * their change signal only when the value moved. Where the value feeds routing, they also call
 * updateDerived to recompute whether a route may reach the free pool and whether the stored
 * consent matches the manifest's consent version.
 */
#include "Workspace/MacRouterWorkspaceModel.h"
#include "Platform/QtText.h"
#include "Workspace/WorkspaceAssign.h"

#include "Chats/ChatTitle.h"
#include "Keys/AccountFailoverTransport.h"
#include "Keys/MacKeyVault.h"
#include "Engine/ManifestClient.h"
#include "Engine/ModelIndexClient.h"
#include "Net/URLSessionTransport.h"
#include "Platform/StorageFolder.h"
#include "Platform/TextTrim.h"
#include "Plans/MacPlanDetector.h"
#include "Plans/MacPlanRunner.h"

#include "AppleFoundationProvider.h"
#include "MLXProvider.h"
#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include <QUuid>

#include <cstdlib>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

QString routeModeString(RouteMode mode) {
  const auto raw = rawValue(mode);
  return qtText(raw);
}

// Text that is not the raw value of a route mode gives none, and the text setters below then leave
// the mode unchanged.
std::optional<RouteMode> routeModeFrom(const QString &text) {
  const QByteArray raw = text.toUtf8();
  return fromRawValue<RouteMode>(std::string_view(raw.constData(), std::size_t(raw.size())));
}

} // namespace

namespace {
/// How long a vendor plan's tool may take to answer one conversation.
constexpr double kPlanReplyTimeoutSeconds = 180.0;
} // namespace

MacWorkspaceEnvironment MacWorkspaceEnvironment::standard() {
  MacWorkspaceEnvironment environment;
  environment.physicalMemory = [] { return OfflineRouter::machinePhysicalMemory(); };
  environment.documentsBaseURL = ManifestClient::defaultBaseURL();
  environment.documentsPublicKey = corvane::documentsPublicKey();
  environment.documentTransport = [] { return std::make_shared<URLSessionTransport>(); };
  environment.engineFactory = corvaneEngineFactory();
  // The vault reads the account list and the own-key metadata from two files in the storage folder
  // it is given. It uses the clock captured by value when standard() runs.
  environment.vaultFactory = [clock = environment.clock](const std::filesystem::path &storage,
                                                         const DeviceSecretStore &secrets) -> std::shared_ptr<DeviceVault> {
    return std::make_shared<MacKeyVault>(secrets, storage / "mac-accounts.json", storage / "mac-byok-meta.json", clock);
  };
  environment.failoverTransport = [clock = environment.clock](std::shared_ptr<HTTPTransport> transport,
                                                              std::shared_ptr<DeviceVault> vault) -> std::shared_ptr<HTTPTransport> {
    // Only a MacKeyVault can drive account failover; any other vault gets the transport back
    // unchanged.
    auto keys = std::dynamic_pointer_cast<MacKeyVault>(vault);
    if (!keys) return transport;
    return std::make_shared<AccountFailoverTransport>(std::move(transport), std::move(keys), clock);
  };
  // A plan reply runs the vendor's tool found for this user, for at most three minutes.
  environment.planRunner = [](MacPlan plan, std::optional<MacPlanProfile> profile, ChatRequest request,
                              CancelToken token) -> QCoro::Task<std::string> {
    MacPlanCLIRunner runner;
    MacPlanDetector detector = MacPlanDetector::forCurrentUser();
    auto running = runner.complete(plan, std::move(profile), std::move(request), std::move(detector),
                                   kPlanReplyTimeoutSeconds, std::move(token));
    // Awaited inside the coroutine, so the runner, detector and moved arguments stay alive in its
    // frame until the reply arrives.
    std::string reply = co_await running;
    co_return reply;
  };
  return environment;
}

// MARK: - Construction

MacRouterWorkspaceModel::MacRouterWorkspaceModel(std::optional<std::filesystem::path> storageDirectory,
                                                 std::shared_ptr<SecretItemStore> secretStore, bool useKeychainSigner,
                                                 bool liveRefresh, std::shared_ptr<SettingsStore> defaults,
                                                 std::shared_ptr<HTTPTransport> transport,
                                                 MacWorkspaceEnvironment environment, QObject *parent)
    : MacCapSource(parent), storageDirectory_(storageDirectory ? *storageDirectory : defaultStorageDirectory()),
      secretItems_(secretStore), secretStore_(std::move(secretStore), std::string(MacKeyVault::service)),
      useKeychainSigner_(useKeychainSigner), liveRefresh_(liveRefresh), settings_(std::move(defaults)),
      transport_(std::move(transport)), environment_(std::move(environment)),
      botStateStore_(storageDirectory_ / "mac-bots.json"), threadStore_(storageDirectory_ / "threads"),
      manifest_(ManifestClient::bundledFallback()), index_(ModelIndexClient::bundledFallback()) {
  // Set before anything below reads the clock; an environment passed in without one falls back to
  // the shared system clock.
  if (!environment_.clock) environment_.clock = SystemClock::shared();
  offlineMode_ = settings_.offline();
  plansCardDismissed_ = settings_.plansCardDismissed();
  sendWithEnter_ = settings_.sendWithEnter();
  keepChatHistory_ = settings_.keepHistory();
  privateOnlyByDefault_ = settings_.privateOnlyDefault();
  defaultAnswerMode_ = settings_.defaultMode();
  // The composer starts from the stored default mode and privacy; changing the composer later
  // leaves these defaults untouched.
  routeMode_ = defaultAnswerMode_;
  privateOnly_ = privateOnlyByDefault_;
  // The router bot state; an unusable file reads as the empty state and is left alone.
  MacBotState state = botStateStore_.load();
  activeBotID_ = state.activeBotID;
  disabledSteps_ = std::move(state.disabledSteps);
  // Saved conversation ids are restored only while history is kept; links are restored whenever
  // the file has them.
  if (keepChatHistory_ && state.conversations) conversationIDs_ = std::move(*state.conversations);
  if (state.links) sessionLinks_ = std::move(*state.links);
  // Both flags are computed directly rather than through updateDerived, so no change signal fires
  // during construction.
  routeMayUseFreeCloud_ = computeRouteMayUseFreeCloud();
  hasFreeCloudConsent_ = computeHasFreeCloudConsent();
  botList_.setBots(bots_);
  wireConnections();
}

MacRouterWorkspaceModel::~MacRouterWorkspaceModel() {
  *alive_ = false;
  // A reply still streaming has nowhere to go: its stream is dropped, which ends the request.
  if (sendTask_) sendTask_->source.cancel();
}

// Tries four locations in order: the usual storage folder, an app folder under an absolute
// XDG_RUNTIME_DIR, a fresh mkdtemp folder, and last a temp folder named by user id.
std::filesystem::path MacRouterWorkspaceModel::defaultStorageDirectory() {
  try {
    return StorageFolder::path();
  } catch (const std::exception &) {
  }
  // No home folder: a folder only this user can reach, never a shared temporary path.
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path base(runtime);
    // A relative runtime path is ignored, so storage never lands under the working directory.
    if (base.is_absolute()) return base / "Corvane";
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "Corvane-XXXXXX").string();
  // mkdtemp replaces the six X's with a unique name and creates that folder with mode 0700; the
  // app folder inside it is not created here.
  if (::mkdtemp(pattern.data())) return std::filesystem::path(pattern) / "Corvane";
  // Reached only when mkdtemp fails; for uid 501 the path ends in Corvane-501/Corvane.
  return std::filesystem::temp_directory_path() / ("Corvane-" + std::to_string(::getuid())) / "Corvane";
}

// Built once on the first call and returned by reference afterwards; C++ makes the static's
// initialisation thread-safe.
const std::set<ProviderID> &MacRouterWorkspaceModel::paidProviders() {
  static const std::set<ProviderID> providers = {ProviderID::openai,   ProviderID::anthropic, ProviderID::xai,
                                                 ProviderID::deepseek, ProviderID::moonshot,  ProviderID::minimax};
  return providers;
}

// MARK: - Settings

void MacRouterWorkspaceModel::setSendWithEnter(bool value) {
  // The store is written even when the value is unchanged; only the signal depends on a change.
  const bool changed = assign(sendWithEnter_, value);
  settings_.setSendWithEnter(value);
  if (changed) Q_EMIT sendWithEnterChanged();
}

void MacRouterWorkspaceModel::setPrivateOnlyByDefault(bool value) {
  const bool changed = assign(privateOnlyByDefault_, value);
  settings_.setPrivateOnlyDefault(value);
  if (changed) Q_EMIT privateOnlyByDefaultChanged();
}

void MacRouterWorkspaceModel::setDefaultAnswerMode(RouteMode mode) {
  const bool changed = assign(defaultAnswerMode_, mode);
  settings_.setDefaultMode(mode);
  if (changed) Q_EMIT defaultAnswerModeChanged();
}

QString MacRouterWorkspaceModel::defaultAnswerModeText() const { return routeModeString(defaultAnswerMode_); }

void MacRouterWorkspaceModel::setDefaultAnswerModeText(const QString &mode) {
  // Unknown mode text is ignored rather than resetting the default.
  if (const auto parsed = routeModeFrom(mode)) setDefaultAnswerMode(*parsed);
}

void MacRouterWorkspaceModel::setKeepChatHistory(bool value) {
  // Returns early on no change, so unlike the other settings setters the store is written only on
  // an actual change.
  if (keepChatHistory_ == value) return;
  keepChatHistory_ = value;
  settings_.setKeepHistory(value);
  Q_EMIT keepChatHistoryChanged();
  if (value) {
    // Before bootstrapping, turning history on only records the setting; starting history,
    // persisting and saving wait.
    if (!bootstrapped_) return;
    // History starts before the thread is persisted and the bot state saved, and that save then
    // includes the conversation ids.
    startKeepingHistory();
    persistThread();
    saveBotState();
  } else {
    stopKeepingHistory();
  }
}

// MARK: - Composer state

void MacRouterWorkspaceModel::setRouteMode(RouteMode mode) {
  // Mode, privacy, orchestration, offline, model choice, connected models, consent, manifest and
  // bots all feed the derived flags, so each of these setters calls updateDerived after its own
  // signal.
  if (assign(routeMode_, mode)) {
    Q_EMIT routeModeChanged();
    updateDerived();
  }
}

QString MacRouterWorkspaceModel::routeModeText() const { return routeModeString(routeMode_); }

void MacRouterWorkspaceModel::setRouteModeText(const QString &mode) {
  if (const auto parsed = routeModeFrom(mode)) setRouteMode(*parsed);
}

void MacRouterWorkspaceModel::setPrivateOnly(bool value) {
  if (assign(privateOnly_, value)) {
    Q_EMIT privateOnlyChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setSmartOrchestrate(bool value) {
  if (assign(smartOrchestrate_, value)) {
    Q_EMIT smartOrchestrateChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setOfflineMode(bool value) {
  const bool changed = assign(offlineMode_, value);
  settings_.setOffline(value);
  if (changed) {
    Q_EMIT offlineModeChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setShowAllModels(bool value) {
  // A display choice only: it feeds no derived flag, so updateDerived is not called.
  if (assign(showAllModels_, value)) Q_EMIT showAllModelsChanged();
}

void MacRouterWorkspaceModel::setModelChoice(std::optional<MacModelChoice> choice) {
  if (assign(modelChoice_, std::move(choice))) {
    Q_EMIT modelChoiceChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setConnectedModels(std::vector<ConnectedModel> models) {
  if (assign(connectedModels_, std::move(models))) {
    Q_EMIT connectedModelsChanged();
    updateDerived();
  }
}

// MARK: - Observed state

void MacRouterWorkspaceModel::setCurrentScopeID(const QString &scope) {
  if (assign(currentScopeID_, scope)) Q_EMIT currentScopeIDChanged();
}

void MacRouterWorkspaceModel::setSetupError(std::optional<QString> error) {
  if (assign(setupError_, std::move(error))) Q_EMIT setupErrorChanged();
}

void MacRouterWorkspaceModel::setIsReady(bool value) {
  if (assign(isReady_, value)) Q_EMIT isReadyChanged();
}

void MacRouterWorkspaceModel::setIsSending(bool value) {
  if (assign(isSending_, value)) Q_EMIT isSendingChanged();
}

void MacRouterWorkspaceModel::setConsentVersion(std::optional<std::string> version) {
  if (assign(consentVersion_, std::move(version))) {
    Q_EMIT consentVersionChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setConsentPromptPresented(bool value) {
  if (assign(consentPromptPresented_, value)) Q_EMIT consentPromptPresentedChanged();
}

void MacRouterWorkspaceModel::setLegacyImportFailed(bool value) {
  if (assign(legacyImportFailed_, value)) Q_EMIT legacyImportFailedChanged();
}

void MacRouterWorkspaceModel::setLegacyImportCompleted(bool value) {
  if (assign(legacyImportCompleted_, value)) Q_EMIT legacyImportCompletedChanged();
}

void MacRouterWorkspaceModel::setConversationIDs(std::map<std::string, std::string> ids) {
  if (assign(conversationIDs_, std::move(ids))) Q_EMIT conversationIDsChanged();
}

void MacRouterWorkspaceModel::setRecents(std::vector<StoredConversation> conversations) {
  recents_.setConversations(std::move(conversations));
}

void MacRouterWorkspaceModel::setReceiptPrompt(const std::string &receiptID, const std::string &prompt) {
  // A new receipt id is inserted; an existing entry is overwritten only when the text differs, and
  // an identical prompt emits nothing.
  auto [entry, inserted] = receiptPrompts_.try_emplace(receiptID, prompt);
  if (!inserted) {
    if (entry->second == prompt) return;
    entry->second = prompt;
  }
  Q_EMIT receiptPromptsChanged();
}

void MacRouterWorkspaceModel::setSelectedReceiptID(std::optional<QString> id) {
  if (assign(selectedReceiptID_, std::move(id))) Q_EMIT selectedReceiptIDChanged();
}

void MacRouterWorkspaceModel::setSelectedReceiptIDText(const QString &id) {
  // An empty id from QML means no selection; the notice text setter below follows the same rule.
  setSelectedReceiptID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void MacRouterWorkspaceModel::setDiscoverQuery(const QString &query) {
  if (assign(discoverQuery_, query)) Q_EMIT discoverQueryChanged();
}

void MacRouterWorkspaceModel::setNotice(std::optional<QString> notice) {
  if (assign(notice_, std::move(notice))) Q_EMIT noticeChanged();
}

void MacRouterWorkspaceModel::setNoticeText(const QString &notice) {
  setNotice(notice.isEmpty() ? std::nullopt : std::optional<QString>(notice));
}

void MacRouterWorkspaceModel::setManifest(FreeRouteManifest manifest) {
  if (assign(manifest_, std::move(manifest))) {
    Q_EMIT manifestChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setIndex(std::vector<ModelIndexEntry> entries) {
  if (assign(index_, std::move(entries))) Q_EMIT indexChanged();
}

void MacRouterWorkspaceModel::updateDerived() {
  // Each flag signals on its own, and only when its value changed.
  if (assign(routeMayUseFreeCloud_, computeRouteMayUseFreeCloud())) Q_EMIT routeMayUseFreeCloudChanged();
  if (assign(hasFreeCloudConsent_, computeHasFreeCloudConsent())) Q_EMIT hasFreeCloudConsentChanged();
}

// MARK: - Free-pool consent

const MacBot &MacRouterWorkspaceModel::activeBot() const {
  // An active id that matches no bot falls back to the auto bot.
  for (const auto &bot : bots_) {
    if (bot.id == activeBotID_) return bot;
  }
  return MacBot::auto_();
}

std::vector<MacFailoverStep> MacRouterWorkspaceModel::failoverSteps(const MacBot &bot) const {
  // A bot with no disabled-steps entry gets this empty set; being static, it outlives the call
  // that receives a reference to it.
  static const std::set<std::string> none;
  const auto disabled = disabledSteps_.find(bot.id);
  return MacFailover::chain(bot, accounts_, disabled == disabledSteps_.end() ? none : disabled->second);
}

void MacRouterWorkspaceModel::setBots(std::vector<MacBot> bots) {
  if (assign(bots_, std::move(bots))) {
    botList_.setBots(bots_);
    Q_EMIT botsChanged();
    updateDerived();
  }
}

void MacRouterWorkspaceModel::setAccounts(std::vector<MacAccount> accounts) {
  if (assign(accounts_, std::move(accounts))) {
    accountList_.setAccounts(accounts_, activeAccountIDs_, keyRefusals_);
    Q_EMIT accountsChanged();
    // A changed account list re-announces any standing key refusals, since the list rows were
    // rebuilt with them.
    if (!keyRefusals_.empty()) Q_EMIT keyRefusalsChanged();
  }
}

void MacRouterWorkspaceModel::setKeyRefusals(std::map<std::string, std::int64_t> refusals) {
  if (!assign(keyRefusals_, std::move(refusals))) return;
  accountList_.setAccounts(accounts_, activeAccountIDs_, keyRefusals_);
  Q_EMIT keyRefusalsChanged();
}

QStringList MacRouterWorkspaceModel::keyRefusalNoticeList() const {
  QStringList notices;
  for (const auto &refusal : refusedKeys()) notices << QString::fromStdString(MacKeyRefusals::notice(refusal));
  return notices;
}

bool MacRouterWorkspaceModel::computeRouteMayUseFreeCloud() const {
  // Offline never reaches the pool. A plan bot with neither orchestration nor a picked model runs
  // its plan, not the pool.
  if (offlineMode_) return false;
  const MacBot &bot = activeBot();
  if (bot.plan && !smartOrchestrate_ && !modelChoice_) return false;
  // A planner/worker run takes no privacy choice and may draw on the free pool.
  if (smartOrchestrate_) return true;
  // Otherwise the request that would be sent decides: a picked model, this computer only, a
  // private request or a chain with the free pool switched off never reaches the pool.
  const ChatRequest request = makeChatRequest({}, std::string());
  if (request.mode == RouteMode::manual || request.mode == RouteMode::offline) return false;
  if (request.isPrivate) return false;
  const std::set<ProviderID> &off = request.disabledProviders;
  // The route may reach the pool unless all three free-pool providers are disabled; with only two
  // of them off, it still counts as possible.
  return !(off.count(ProviderID::rizeduzo) && off.count(ProviderID::kilo) && off.count(ProviderID::pollinations));
}

bool MacRouterWorkspaceModel::computeHasFreeCloudConsent() const {
  // No stored consent, or consent to a version other than the manifest's, means no consent.
  return consentVersion_ && *consentVersion_ == manifest_.consentVersion;
}

void MacRouterWorkspaceModel::presentConsent(std::optional<QString> prompt) {
  // The prompt is stored before the flag is raised, so a view reacting to the signal already sees
  // it.
  pendingConsentPrompt_ = std::move(prompt);
  setConsentPromptPresented(true);
}

// MARK: - Bot state

void MacRouterWorkspaceModel::saveBotState() {
  MacBotState state;
  state.activeBotID = activeBotID_;
  state.disabledSteps = disabledSteps_;
  // Conversation ids are saved only while history is kept, and links only when any exist;
  // otherwise each field is left absent.
  if (keepChatHistory_) state.conversations = conversationIDs_;
  if (!sessionLinks_.empty()) state.links = sessionLinks_;
  // The first file written may create the storage folder: it is made private, as the ledger
  // refuses a folder others can open.
  try {
    // A failure to create the folder is swallowed, and the save below still runs.
    StorageFolder::createPrivate(storageDirectory_);
  } catch (const std::exception &) {
  }
  botStateStore_.save(state);
}

} // namespace corvane
