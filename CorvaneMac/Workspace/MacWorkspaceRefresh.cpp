// Refresh: the workspace's copy of what the screens show about money, quota and history, reloaded
// from the ledger, chat history, the key vault and the engine. Runs are not serialised: when two
// overlap, each value is the one written last.

#include "Workspace/MacRouterWorkspaceModel.h"
#include "Workspace/WorkspaceAssign.h"

#include "Bots/MacVendorMask.h"
#include "Keys/MacKeyVault.h"
#include "Crypto/ReceiptVerifier.h"

#include <algorithm>

namespace corvane {

namespace {

// The refresh loads at most this many receipts. Month figures come from the ledger's own totals,
// so they are not limited by it.
constexpr std::int64_t receiptsLoaded = 500;
// Both the recents list and the prompt scan read at most this many conversations.
constexpr std::int64_t refreshRecentsLimit = 200;
// Used as remaining and limit for the shared pool when the engine has no figures for it, and as
// the floor of the free limit.
constexpr std::int64_t freeDefault = 300;
// The meter shows at most this many segments. Pools beyond it are dropped in entry order.
constexpr std::size_t segmentsShown = 6;

/// The providers whose keys come with free requests, in the meter's order.
constexpr std::array<ProviderID, 5> freeTierProviders = {ProviderID::openrouter, ProviderID::groq, ProviderID::gemini,
                                                         ProviderID::nvidia, ProviderID::cerebras};

// Only pools named here count toward the free remaining and free limit totals in applyTank.
bool isFreePoolName(const std::string &pool) {
  static const std::set<std::string> names = {std::string(QuotaLogic::kFreeCloudPool), "openrouter", "groq", "gemini",
                                              "nvidia", "cerebras"};
  return names.count(pool) > 0;
}

// A pool with only one of the two figures is treated as having none.
bool hasFigures(const MacRouterWorkspaceModel::PoolEntry &entry) { return entry.remaining && entry.limit; }

// Each word's first letter upper-case and the rest lower-case; words are split by white space.
std::string capitalisedWords(const std::string &name) {
  // For example, "open router" becomes "Open Router". Only white space starts a word, so "a-b"
  // becomes "A-b".
  QString text = QString::fromStdString(name).toLower();
  bool wordStart = true;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isSpace()) {
      wordStart = true;
    } else if (wordStart) {
      text[i] = text[i].toUpper();
      wordStart = false;
    }
  }
  return text.toStdString();
}

// The shared pool uses its own title. A known provider id uses the provider title, and anything
// else is capitalised. Every result goes through sanitize.
std::string segmentName(const std::string &pool) {
  std::string name;
  if (pool == QuotaLogic::kFreeCloudPool) {
    name = MacVendorMask::freePoolTitle;
  } else if (const auto provider = fromRawValue<ProviderID>(pool)) {
    name = MacVendorMask::providerTitle(*provider);
  } else {
    name = capitalisedWords(pool);
  }
  return MacVendorMask::sanitize(name);
}

// The memo key of one receipt's signature check under one signer key.
std::string verificationKey(const ReceiptV2 &receipt, const std::string &signerKid) {
  // Fields are joined with newlines. A change to the receipt id, signature, its signer kid, the
  // previous hash or the current signer's kid gives a new key, so a new verification.
  return receipt.id + '\n' + receipt.sig + '\n' + receipt.signer.kid + '\n' + receipt.prevHash + '\n' + signerKid;
}

} // namespace

// Pools without both figures, or with a limit of zero or less, are skipped. At most six segments
// are taken. When none qualify, a single shared-pool segment is built from the fallback figures,
// with its limit raised to at least 1, so 0 becomes 1.
std::vector<MacPoolSegment> MacRouterWorkspaceModel::segments(const std::vector<PoolEntry> &entries,
                                                              std::int64_t fallbackRemaining,
                                                              std::int64_t fallbackLimit) {
  std::vector<MacPoolSegment> result;
  for (const auto &entry : entries) {
    if (!hasFigures(entry) || *entry.limit <= 0) continue;
    if (result.size() == segmentsShown) break;
    result.push_back(MacPoolSegment{segmentName(entry.pool), *entry.remaining, *entry.limit});
  }
  if (result.empty()) {
    result.push_back(
        MacPoolSegment{std::string(MacVendorMask::freePoolTitle), fallbackRemaining, std::max<std::int64_t>(1, fallbackLimit)});
  }
  return result;
}

// Keeps the loaded receipts that pass the filter, in their loaded order.
std::vector<MacReceiptDisplay> MacRouterWorkspaceModel::receipts(MacReceiptFilter filter) const {
  std::vector<MacReceiptDisplay> result;
  for (const auto &receipt : receipts()) {
    if (receipt.passes(filter)) result.push_back(receipt);
  }
  return result;
}

void MacRouterWorkspaceModel::requestRefresh() {
  // The pointer is a parameter rather than a capture. Parameters are copied into the coroutine
  // frame, while captures live in the lambda object, which dies when requestRefresh returns.
  auto run = [](QPointer<MacRouterWorkspaceModel> model) -> QCoro::Task<void> {
    if (model) co_await model->refresh();
  };
  run(QPointer<MacRouterWorkspaceModel>(this));
}

// Without a signer the answer is false and nothing is memoised. A receipt verifies only if its
// signer kid is the current signer's kid and the stored text verifies under that signer's public
// key. Both true and false results are cached by verificationKey.
bool MacRouterWorkspaceModel::isVerifiedMemoised(const ReceiptV2 &receipt, std::string_view storedText) {
  if (!signer_) return false;
  const std::string key = verificationKey(receipt, signer_->kid());
  if (const auto known = verifiedMemo_.find(key); known != verifiedMemo_.end()) return known->second;
  const bool verified =
      receipt.signer.kid == signer_->kid() && ReceiptVerifier::verifyStored(storedText, signer_->publicKeyRaw());
  verifiedMemo_.emplace(key, verified);
  return verified;
}

QCoro::Task<void> MacRouterWorkspaceModel::refresh() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  // Local copies keep the ledger and vault alive through every await, even if the members are
  // replaced meanwhile.
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  const std::shared_ptr<DeviceVault> vault = vault_;
  if (!ledger || !vault) co_return;

  // Receipts, their month figures and the selection.
  std::optional<SQLiteLedgerStore::ReceiptListing> loaded;
  try {
    auto reading = ledger->listing(ReceiptFilter::all, receiptsLoaded, std::nullopt);
    loaded = co_await std::move(reading);
  } catch (const std::exception &) {
    loaded.reset();
  }
  if (!guard) co_return;
  if (loaded) {
    std::vector<MacReceiptDisplay> displays;
    displays.reserve(loaded->receipts.size());
    std::map<std::string, bool> memo;
    // texts is read at the same index as receipts. The memo is rebuilt from this listing alone,
    // which drops entries for receipts no longer loaded.
    for (std::size_t i = 0; i < loaded->receipts.size(); ++i) {
      const ReceiptV2 &receipt = loaded->receipts[i];
      displays.emplace_back(receipt, isVerifiedMemoised(receipt, loaded->texts[i]));
      if (signer_) memo.emplace(verificationKey(receipt, signer_->kid()), displays.back().isVerified);
    }
    // Only the receipts still loaded stay memoised.
    verifiedMemo_ = std::move(memo);
    rawReceipts_ = std::move(loaded->receipts);
    receiptList_.setReceipts(std::move(displays));
    // Runs after the new receipts are in place and before the selection is checked.
    co_await computeMonthStats();
    if (!guard) co_return;
    const auto &shown = receipts();
    const bool selectionLoaded =
        selectedReceiptID_ && std::any_of(shown.begin(), shown.end(), [this](const MacReceiptDisplay &receipt) {
          return receipt.id == *selectedReceiptID_;
        });
    // A selection that is still loaded is kept. Otherwise the first shown receipt is selected, or
    // none when the list is empty.
    if (!selectionLoaded) {
      setSelectedReceiptID(shown.empty() ? std::nullopt : std::optional<QString>(shown.front().id));
    }
  }

  // Recent conversations.
  if (const std::shared_ptr<ChatStore> store = chatStore_) {
    try {
      auto reading = store->conversations(currentScopeID_.toStdString(), refreshRecentsLimit);
      // A failed read leaves the current recents in place.
      std::vector<StoredConversation> recents = co_await std::move(reading);
      if (!guard) co_return;
      // History turned off during the read has emptied the recents for good.
      if (keepChatHistory_) setRecents(std::move(recents));
    } catch (const std::exception &) {
    }
    if (!guard) co_return;
  }

  co_await refreshReceiptPrompts();
  if (!guard) co_return;

  // Saved keys and key accounts; a failed read empties them.
  std::vector<VaultEntryMeta> keys;
  try {
    auto reading = vault->list();
    keys = co_await std::move(reading);
  } catch (const std::exception &) {
    keys.clear();
  }
  if (!guard) co_return;
  // savedKeysChanged is emitted only when assign reports a change.
  if (assign(savedKeys_, keys)) Q_EMIT savedKeysChanged();

  std::vector<MacAccount> accounts;
  std::map<ProviderID, std::string> active;
  // Accounts and their active ids come only from a MacKeyVault. With any other vault both end up
  // empty when set below.
  if (const auto keyVault = std::dynamic_pointer_cast<MacKeyVault>(vault)) {
    try {
      auto reading = keyVault->accounts();
      accounts = co_await std::move(reading);
    } catch (const std::exception &) {
      accounts.clear();
    }
    if (!guard) co_return;
    // Each provider once, in the order its first account appears, so orderedKeys is read once per
    // provider.
    std::vector<ProviderID> providers;
    for (const auto &account : accounts) {
      if (std::find(providers.begin(), providers.end(), account.provider) == providers.end()) {
        providers.push_back(account.provider);
      }
    }
    for (const ProviderID provider : providers) {
      try {
        auto reading = keyVault->orderedKeys(provider);
        const std::vector<MacKeyVault::AccountKey> ordered = co_await std::move(reading);
        // The provider's active account is the first in orderedKeys order. A provider whose read
        // fails or returns nothing gets no entry.
        if (!ordered.empty()) active[provider] = ordered.front().account.id;
      } catch (const std::exception &) {
      }
      if (!guard) co_return;
    }
  }
  // Accounts are set first because setActiveAccountIDs rebuilds the account list from accounts_.
  setAccounts(std::move(accounts));
  setActiveAccountIDs(std::move(active));

  // refreshBots reads the accounts just set, so it must run after setAccounts.
  refreshBots();

  try {
    auto reading = ledger->cap();
    // A failed read keeps the previous cap policy.
    CapPolicy cap = co_await std::move(reading);
    if (!guard) co_return;
    setCapPolicy(std::move(cap));
  } catch (const std::exception &) {
  }
  if (!guard) co_return;

  if (const std::shared_ptr<WorkspaceEngine> engine = engine_) {
    std::optional<QuotaLogic::Tank> tank;
    try {
      auto reading = engine->tank();
      tank = co_await std::move(reading);
    } catch (const std::exception &) {
      tank.reset();
    }
    if (!guard) co_return;
    // When the tank cannot be read, the meter and free figures keep their previous values.
    if (tank) applyTank(*tank);
  }

  bool added = false;
  // Every saved key's provider is added to addedSourceIDs_. Nothing is removed here, so a deleted
  // key's source stays added.
  for (const auto &key : savedKeys_) {
    addedSourceIDs_.insert(std::string(rawValue(key.provider)));
    added = true;
  }
  // Every insertion is announced, as the catalog's screens re-read the whole set.
  if (added) Q_EMIT addedSourceIDsChanged();
}

QCoro::Task<void> MacRouterWorkspaceModel::computeMonthStats() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  if (!ledger) co_return;
  // The whole current UTC month, not only the loaded receipts: a busy month has more than 500.
  SQLiteLedgerStore::MonthTotals totals;
  try {
    // The totals cover the month that contains the clock's now. A failed read leaves the previous
    // figures in place.
    auto reading = ledger->monthTotals(environment_.clock->now());
    totals = co_await std::move(reading);
  } catch (const std::exception &) {
    co_return;
  }
  if (!guard) co_return;
  // Micro-units are turned into currency units, so 1,500,000 becomes 1.5. The counts are capped at
  // the int maximum.
  setMonthFigures(double(totals.savedMicros) / 1e6, double(totals.spentOnKeysMicros) / 1e6,
                  int(std::min<std::int64_t>(totals.receipts, std::numeric_limits<int>::max())),
                  int(std::min<std::int64_t>(totals.zeroCost, std::numeric_limits<int>::max())));
}

// Builds pool entries from the tank and guarantees a shared-pool entry first: if it has no
// figures, it is replaced by 300 of 300. Each enabled free-tier provider without figures gets its
// daily allowance, when one is known. Example: a tank with no pools and an enabled groq account
// whose dailyFreeRequests gives 1000 yields free 300/300 and groq 1000/1000. The free remaining is
// then 1300 and the limit max(300, 1300, 1300) = 1300.
void MacRouterWorkspaceModel::applyTank(const QuotaLogic::Tank &tank) {
  std::vector<PoolEntry> entries;
  for (const auto &counter : tank.pools) {
    entries.push_back(PoolEntry{counter.pool, counter.remaining.wrappedValue, counter.limit.wrappedValue});
  }
  const std::string freeCloud(QuotaLogic::kFreeCloudPool);
  const bool freeCloudCounted = std::any_of(entries.begin(), entries.end(), [&](const PoolEntry &entry) {
    return entry.pool == freeCloud && hasFigures(entry);
  });
  if (!freeCloudCounted) {
    // Any figureless shared-pool entries are dropped before the default is put at the front, so
    // the pool never appears twice.
    std::erase_if(entries, [&](const PoolEntry &entry) { return entry.pool == freeCloud; });
    entries.insert(entries.begin(), PoolEntry{freeCloud, freeDefault, freeDefault});
  }
  for (const ProviderID provider : freeTierProviders) {
    const bool enabled = std::any_of(accounts_.begin(), accounts_.end(), [provider](const MacAccount &account) {
      return account.provider == provider && account.enabled;
    });
    if (!enabled) continue;
    const std::string pool(rawValue(provider));
    const bool counted = std::any_of(entries.begin(), entries.end(), [&](const PoolEntry &entry) {
      return entry.pool == pool && hasFigures(entry);
    });
    if (counted) continue;
    const std::optional<std::int64_t> daily = dailyFreeRequests(provider);
    // Providers with no known daily allowance keep whatever entry they had.
    if (!daily) continue;
    // The figureless entry is removed and the provider's full allowance appended as both remaining
    // and limit.
    std::erase_if(entries, [&](const PoolEntry &entry) { return entry.pool == pool; });
    entries.push_back(PoolEntry{pool, *daily, *daily});
  }
  poolSegmentList_.setSegments(segments(entries, freeDefault, freeDefault));

  // The shared pool's own figure, apart from the free tiers that the counts below add to it.
  std::optional<MacPoolSegment> shared;
  for (const auto &entry : entries) {
    if (entry.pool != freeCloud || !hasFigures(entry)) continue;
    // With several shared-pool entries that have figures, the one with the most remaining wins.
    if (!shared || *entry.remaining > shared->remaining) {
      shared = MacPoolSegment{std::string(MacVendorMask::freePoolTitle), *entry.remaining, *entry.limit};
    }
  }
  if (assign(sharedPool_, std::move(shared))) Q_EMIT sharedPoolChanged();

  std::int64_t remaining = 0;
  std::int64_t limits = 0;
  bool anyRemaining = false;
  for (const auto &entry : entries) {
    if (!isFreePoolName(entry.pool)) continue;
    if (entry.remaining) {
      anyRemaining = true;
      remaining += *entry.remaining;
    }
    if (entry.limit) limits += *entry.limit;
  }
  // Totals count only free pool names. A pool with a remaining figure but no limit still adds to
  // remaining. The limit is the largest of 300, the remaining sum and the limit sum, so the meter
  // never shows more left than its limit.
  if (anyRemaining) {
    setFreeRemaining(int(std::clamp<std::int64_t>(remaining, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    setFreeLimit(int(std::clamp<std::int64_t>(std::max({freeDefault, remaining, limits}), 0, std::numeric_limits<int>::max())));
  } else {
    // When no free pool has a remaining figure, both are reset to the default.
    setFreeLimit(int(freeDefault));
    setFreeRemaining(int(freeDefault));
  }
}

// Maps each receipt id to the user prompt that preceded it. The scan starts from the previous map,
// then applies the live and parked turns, then the stored conversations. Live turns overwrite an
// entry. Stored messages only fill ids not yet present.
QCoro::Task<void> MacRouterWorkspaceModel::refreshReceiptPrompts() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  std::map<std::string, std::string> prompts = receiptPrompts_;
  const auto scan = [&prompts](const QList<MacChatTurn> &turns) {
    std::optional<std::string> lastPrompt;
    for (const auto &turn : turns) {
      if (turn.isUser) {
        lastPrompt = turn.text.toStdString();
        continue;
      }
      // A turn's receipt id comes from receiptID, or else from its attached receipt. A reply
      // before any user turn has no prompt and is skipped.
      const std::optional<QString> id = turn.receiptID ? turn.receiptID
                                        : turn.receipt ? std::optional<QString>(turn.receipt->id)
                                                       : std::nullopt;
      if (id && lastPrompt) prompts[id->toStdString()] = *lastPrompt;
    }
  };
  scan(turns_.turns());
  for (const auto &[bot, parked] : parkedTurns_) scan(parked);

  if (const std::shared_ptr<ChatStore> store = chatStore_) {
    std::vector<StoredConversation> conversations;
    bool listed = true;
    try {
      auto reading = store->conversations(currentScopeID_.toStdString(), refreshRecentsLimit);
      conversations = co_await std::move(reading);
    } catch (const std::exception &) {
      // A failed listing skips the stored pass. Prompts from the live turns are still applied.
      listed = false;
    }
    if (!guard) co_return;
    // Every read is handed to the store at once, so they run back to back on its worker; the
    // answers are taken in order.
    std::vector<QCoro::Task<std::vector<StoredMessage>>> readings;
    if (listed) {
      readings.reserve(conversations.size());
      for (const auto &conversation : conversations) readings.push_back(store->messages(conversation.id));
    }
    for (auto &reading : readings) {
      std::vector<StoredMessage> messages;
      try {
        messages = co_await std::move(reading);
      } catch (const std::exception &) {
        messages.clear();
      }
      // Every queued read is awaited even when the model has gone: none is left unawaited.
      const std::string *lastPrompt = nullptr;
      for (const auto &message : messages) {
        if (message.role == StoredMessageRole::user) {
          lastPrompt = &message.body;
        } else if (message.receiptID && lastPrompt) {
          // The live transcripts win over what is stored.
          prompts.try_emplace(*message.receiptID, *lastPrompt);
        }
      }
    }
    if (!guard) co_return;
  }
  // Emits only when the map actually changed.
  if (assign(receiptPrompts_, std::move(prompts))) Q_EMIT receiptPromptsChanged();
}

void MacRouterWorkspaceModel::refreshBots() {
  // One entry per enabled account, so a provider with two enabled accounts is passed twice.
  std::vector<ProviderID> providers;
  for (const auto &account : accounts_) {
    if (account.enabled) providers.push_back(account.provider);
  }
  setBots(MacBot::roster(providers, connectedPlans(), connectedPlanProfiles()));
  const bool activeKnown =
      std::any_of(bots_.begin(), bots_.end(), [this](const MacBot &bot) { return bot.id == activeBotID_; });
  // A plan bot chosen before a restart appears only once its tool has been detected.
  const bool awaitingPlans = !plansDetected_ && activeBotID_.rfind("plan.", 0) == 0;
  // An active bot missing from the new roster falls back to "auto". It does so through showBot
  // rather than switchBot.
  if (!activeKnown && !awaitingPlans) showBot("auto");
}

// MARK: - Setters

void MacRouterWorkspaceModel::setFreeRemaining(int value) {
  // assign reports whether the value changed, so no signal goes out for a repeated value.
  if (assign(freeRemaining_, value)) Q_EMIT freeRemainingChanged();
}

void MacRouterWorkspaceModel::setFreeLimit(int value) {
  if (assign(freeLimit_, value)) Q_EMIT freeLimitChanged();
}

// Each of the four figures emits its own signal, and only when that figure changed.
void MacRouterWorkspaceModel::setMonthFigures(double saved, double spent, int requests, int zeroCost) {
  if (assign(savedThisMonth_, saved)) Q_EMIT savedThisMonthChanged();
  if (assign(spentOnKeys_, spent)) Q_EMIT spentOnKeysChanged();
  if (assign(requestsThisMonth_, requests)) Q_EMIT requestsThisMonthChanged();
  if (assign(zeroCostRequestsThisMonth_, zeroCost)) Q_EMIT zeroCostRequestsThisMonthChanged();
}

void MacRouterWorkspaceModel::setActiveAccountIDs(std::map<ProviderID, std::string> ids) {
  if (!assign(activeAccountIDs_, std::move(ids))) return;
  // The account list is rebuilt only when the active ids change, using the accounts_ already set
  // and the current keyRefusals_.
  accountList_.setAccounts(accounts_, activeAccountIDs_, keyRefusals_);
  Q_EMIT activeAccountIDsChanged();
}

} // namespace corvane
