// Bootstrap of the router workspace: the ledger, the receipt signer, the key vault, the local
// router, the engine, the default spend cap, chat history and the one live refresh of the signed
// documents.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Keys/MacKeyVault.h"

#include "Crypto/KeychainEd25519Signer.h"
#include "Engine/ManifestClient.h"
#include "Engine/ModelIndexClient.h"
#include "Ledger/USDMicros.h"
#include "Platform/StorageFolder.h"
#include "Workspace/EphemeralReceiptSigner.h"

#include "AppleFoundationProvider.h"
#include "MLXProvider.h"
#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr const char *fallbackMLXModel = "mlx-community/Qwen3-1.7B-4bit";

} // namespace

bool MacRouterWorkspaceModel::storageFolderIsPrivate() const {
  struct stat info {};
  if (::stat(storageDirectory_.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    try {
      StorageFolder::createPrivate(storageDirectory_);
    } catch (const std::exception &) {
      return false;
    }
    if (::stat(storageDirectory_.c_str(), &info) != 0) return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return true;
  // A folder of the user's own made by hand (with the usual 0755) is closed to everyone else, as
  // the stores do for their own files.
  try {
    StorageFolder::tighten(storageDirectory_);
  } catch (const std::exception &) {
    return false;
  }
  return ::lstat(storageDirectory_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QCoro::Task<void> MacRouterWorkspaceModel::bootstrap() {
  if (bootstrapped_) co_return;
  bootstrapped_ = true;
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<Clock> clock = environment_.clock;

  // The ledger, in a folder that is the user's own and closed to everyone else.
  std::shared_ptr<SQLiteLedgerStore> ledger;
  if (storageFolderIsPrivate()) {
    try {
      auto opened = co_await SQLiteLedgerStore::open(storageDirectory_ / SQLiteLedgerStore::defaultFileName, clock);
      ledger = std::move(opened);
    } catch (const std::exception &) {
      ledger = nullptr;
    }
  }
  if (!guard) co_return;
  if (!ledger) {
    setSetupError(QString::fromUtf8(ledgerSetupError));
    bootstrapped_ = false;
    co_return;
  }

  // The receipt signer: the keyring's device key, else a key held in memory only.
  std::shared_ptr<ReceiptSigning> signer;
  if (useKeychainSigner_ && secretItems_) {
    auto items = secretItems_;
    auto job = [items]() -> std::shared_ptr<ReceiptSigning> {
      return std::make_shared<KeychainEd25519Signer>(*items, KeychainEd25519Signer::defaultService);
    };
    auto worker = keyringWorker_;
    try {
      signer = co_await worker->run(std::move(job));
    } catch (const std::exception &) {
      signer = nullptr;
    }
    if (!guard) co_return;
  }
  if (!signer) {
    // A key that ends with the process cannot extend the file's chain: its receipts are kept for
    // this session only, and the device key signs again at the next start.
    signer = std::make_shared<EphemeralReceiptSigner>();
    bool inMemory = true;
    try {
      co_await ledger->keepNewReceiptsInMemory();
    } catch (const std::exception &) {
      inMemory = false;
    }
    if (!guard) co_return;
    if (!inMemory) {
      setSetupError(QString::fromUtf8(ledgerSetupError));
      bootstrapped_ = false;
      co_return;
    }
    if (useKeychainSigner_) setNotice(QString::fromUtf8(sessionReceiptsNotice));
  }

  std::shared_ptr<DeviceVault> vault =
      environment_.vaultFactory ? environment_.vaultFactory(storageDirectory_, secretStore_) : nullptr;

  std::optional<std::string> consent;
  try {
    const ConsentState state = co_await ledger->consent();
    if (state.freeCloud.hasValue()) consent = state.freeCloud->version;
  } catch (const std::exception &) {
    consent = std::nullopt;
  }
  if (!guard) co_return;
  setConsentVersion(std::move(consent));

  CorvaneEngine::Dependencies dependencies;
  dependencies.platform = Platform::macos;
  dependencies.transport =
      environment_.failoverTransport && vault ? environment_.failoverTransport(transport_, vault) : transport_;
  dependencies.vault = vault;
  dependencies.ledger = ledger;
  dependencies.signer = signer;
  dependencies.manifest = manifest_;
  dependencies.index = index_;
  dependencies.inferUnindexedModelPricing = true;
  dependencies.offline = makeOfflineRouter();
  dependencies.vaultMode = VaultMode::deviceOnly;
  dependencies.clock = clock;
  std::shared_ptr<WorkspaceEngine> engine = environment_.engineFactory(std::move(dependencies));

  ledger_ = ledger;
  signer_ = signer;
  vault_ = vault;
  engine_ = engine;
  // The keys a provider refuses outright are shown from the vault's marks as they change.
  if (const auto keys = std::dynamic_pointer_cast<MacKeyVault>(vault)) {
    MacKeyVault *marks = keys.get();
    keys->setRefusalsObserver([guard, marks] {
      if (guard) guard->setKeyRefusals(marks->refusals());
    });
    setKeyRefusals(keys->refusals());
  }
  // The ledger opened: whatever kept the router from starting before is over.
  setSetupError(std::nullopt);

  co_await applyDefaultCap();
  if (!guard) co_return;
  setIsReady(true);

  // The chat store opens as a link of the history chain: a prompt sent as soon as the workspace
  // is ready queues its writes behind the opening instead of finding no store and dropping them.
  enqueueHistory([](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> { co_await model->openChatHistory(); });
  const OneShot<void> historyOpened = *historyChain_;
  co_await historyOpened;
  if (!guard) co_return;
  co_await refresh();
  if (!guard) co_return;
  co_await restoreThreads();
  if (!guard) co_return;
  if (liveRefresh_) startLiveRefresh(engine);
}

QCoro::Task<void> MacRouterWorkspaceModel::applyDefaultCap() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<DeviceVault> vault = vault_;
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  if (!vault || !ledger) co_return;
  std::vector<VaultEntryMeta> keys;
  try {
    keys = co_await vault->list();
  } catch (const std::exception &) {
    keys.clear();
  }
  if (!guard) co_return;
  const auto &paid = paidProviders();
  const bool hasPaidKey =
      std::any_of(keys.begin(), keys.end(), [&paid](const VaultEntryMeta &key) { return paid.count(key.provider) > 0; });
  if (!hasPaidKey) co_return;
  // A cap the user chose, 0 included, is never raised; only a ledger that never had one gets it.
  std::optional<std::int64_t> cap;
  try {
    cap = co_await ledger->monthlyCapIfSet();
  } catch (const std::exception &) {
    co_return;
  }
  if (cap) co_return;
  try {
    co_await ledger->setMonthlyCap(defaultMonthlyCapMicros);
  } catch (const std::exception &) {
  }
}

QCoro::Task<void> MacRouterWorkspaceModel::openChatHistory() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::filesystem::path file = storageDirectory_ / "Chats" / std::string(ChatStore::fileName);
  if (!keepChatHistory_) {
    try {
      ChatStore::removeDatabaseFiles(file);
    } catch (const std::exception &) {
    }
    co_return;
  }
  std::shared_ptr<ChatStore> store;
  try {
    const std::shared_ptr<Clock> clock = environment_.clock;
    auto opening = ChatStore::open(file, clock);
    auto opened = co_await std::move(opening);
    store = std::move(opened);
    co_await store->discardInterruptedReplies();
  } catch (const std::exception &) {
    store = nullptr;
  }
  if (!guard) co_return;
  // History turned off while the store opened: the store is not adopted, and its files go as
  // they do when history is turned off later.
  if (!keepChatHistory_) {
    if (store) {
      try {
        co_await store->destroy();
      } catch (const std::exception &) {
      }
    }
    co_return;
  }
  if (!store) {
    setNotice(QString::fromUtf8(historyNotice));
    co_return;
  }
  chatStore_ = store;
  auto importing = importLegacyThreads(store);
  co_await std::move(importing);
  if (!guard) co_return;
  const std::string scope = currentScopeID_.toStdString();
  try {
    auto reading = store->conversations(scope, 200);
    std::vector<StoredConversation> recents = co_await std::move(reading);
    // History turned off meanwhile has emptied the recents; this read must not bring them back.
    if (!guard || !keepChatHistory_) co_return;
    setRecents(std::move(recents));
  } catch (const std::exception &) {
    if (guard) setNotice(QString::fromUtf8(historyNotice));
  }
}

std::shared_ptr<OfflineRouting> MacRouterWorkspaceModel::makeOfflineRouter() const {
  const std::uint64_t memory = environment_.physicalMemory ? environment_.physicalMemory() : 0;
  std::vector<std::shared_ptr<OfflineModelProvider>> providers;
  if (environment_.onDeviceModel) providers.push_back(std::make_shared<AppleFoundationProvider>(environment_.onDeviceModel));
  providers.push_back(makeOllamaProvider());
  providers.push_back(std::make_shared<MLXProvider>(
      OfflineRouter::recommendedMLXModel(memory, true).value_or(fallbackMLXModel), memory));
  return std::make_shared<OfflineRouter>(std::move(providers), memory);
}

namespace {

// The live refresh: holds the engine, and the model only through its guard.
QCoro::Task<void> refreshDocuments(std::shared_ptr<WorkspaceEngine> engine, QPointer<MacRouterWorkspaceModel> model,
                                   MacWorkspaceEnvironment environment,
                                   std::function<void(FreeRouteManifest)> applyManifest,
                                   std::function<void(std::vector<ModelIndexEntry>)> applyIndex) {
  const std::optional<std::string> key = environment.documentsPublicKey;
  try {
    auto download = ManifestClient::fetch(environment.documentsBaseURL, environment.documentTransport(), key,
                                          environment.documentsEgress);
    FreeRouteManifest manifest = co_await std::move(download);
    engine->setManifest(manifest);
    if (model) applyManifest(std::move(manifest));
  } catch (const std::exception &) {
  }
  ModelIndex fetched;
  try {
    auto download = ModelIndexClient::fetch(environment.documentsBaseURL, environment.documentTransport(), key,
                                            environment.documentsEgress);
    fetched = co_await std::move(download);
  } catch (const std::exception &) {
    co_return;
  }
  if (fetched.entries.empty()) co_return;
  std::vector<ModelIndexEntry> merged = fetched.entries;
  std::set<std::string> ids;
  for (const auto &entry : fetched.entries) ids.insert(entry.id);
  for (const auto &entry : ModelIndexClient::bundledFallback()) {
    if (!ids.count(entry.id)) merged.push_back(entry);
  }
  engine->setIndex(merged);
  if (model) applyIndex(std::move(merged));
}

} // namespace

void MacRouterWorkspaceModel::startLiveRefresh(std::shared_ptr<WorkspaceEngine> engine) {
  // Without the documents' key nothing fetched could be trusted, so nothing is fetched.
  if (!environment_.documentsPublicKey || !environment_.documentTransport) return;
  QPointer<MacRouterWorkspaceModel> guard(this);
  auto applyManifest = [guard](FreeRouteManifest manifest) {
    if (guard) guard->setManifest(std::move(manifest));
  };
  auto applyIndex = [guard](std::vector<ModelIndexEntry> entries) {
    if (guard) guard->setIndex(std::move(entries));
  };
  refreshDocuments(std::move(engine), guard, environment_, std::move(applyManifest), std::move(applyIndex));
}

} // namespace corvane
