/*
 * Keeps provider key accounts as one keyring item per key plus one record in a JSON accounts file,
 * and serves the keys in use order. Every public operation takes `lock_`, reads the file afresh
 * through `readAccounts` and, for a change, rewrites it whole. The `...Locked` bodies expect the
 * lock to be held already, so `store` and `remove` can run several of them under one hold.
 * `orderedKeysLocked` is where keys are read and ranked: ready first, then cooling ones from
 * `cooldown_`, then refused ones from `refusedKeys_`. Refusal marks are set by `noteRefused` and
 * cleared by `noteAccepted` through keyed fingerprints, and `setRefusal` keeps `refusals_` and
 * `refusedKeys_` in step and notifies the observer.
 */
#include "Keys/MacKeyVault.h"

#include "Models/WireDate.h"
#include "Net/ProviderRegistry.h"
#include "Platform/AtomicFile.h"
#include "Platform/QtText.h"
#include "Platform/StorageFolder.h"
#include "Platform/TextTrim.h"
#include "Vault/CustomEndpoint.h"
#include "Vault/KeyLastFour.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace corvane {

namespace {

// `KeyDigest` has 8 bytes and `fingerprintKey_` has 16, so these sizes must match what
// crypto_shorthash writes and reads.
static_assert(crypto_shorthash_BYTES == 8 && crypto_shorthash_KEYBYTES == 16);

// Lower-cases through Qt, so labels outside ASCII also compare without regard to case when
// uniqueness within a provider is checked.
std::string lowerCased(std::string_view text) { return qtText(text).toLower().toStdString(); }

bool containsWhitespace(std::string_view text) {
  // Works on code points rather than bytes, so a multi-byte white space character inside a key is
  // caught as well.
  const auto codePoints = qtText(text).toUcs4();
  return std::any_of(codePoints.begin(), codePoints.end(),
                     [](char32_t c) { return TextTrim::isWhitespaceOrNewline(c); });
}

/// The origin an endpoint is reached at (see CustomEndpoint::origin).
std::optional<std::string> originOf(const QUrl &url) { return CustomEndpoint::origin(url); }
// Does the same for a stored baseURL string. Callers treat an absent origin as never matching.
std::optional<std::string> originOf(const std::string &baseURL) { return CustomEndpoint::origin(baseURL); }

std::string newAccountID() {
  // Takes the first ten of the random UUID's 32 lower-case hexadecimal digits, once braces and
  // hyphens are stripped.
  QString hex = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
  return "acct_" + hex.left(10).toStdString();
}

std::vector<MacAccount> ofProvider(const std::vector<MacAccount> &accounts, ProviderID provider) {
  std::vector<MacAccount> result;
  std::copy_if(accounts.begin(), accounts.end(), std::back_inserter(result),
               [provider](const MacAccount &account) { return account.provider == provider; });
  return result;
}

/// `MacKeyVault::cleanedKey`, refusing what it refuses.
std::string requiredKey(std::string_view key) {
  // Applies the same test as `cleanedKey`, but an unusable key throws emptyValue instead of
  // returning absent, so callers can use it as a guard before touching anything.
  std::optional<std::string> cleaned = MacKeyVault::cleanedKey(key);
  if (!cleaned) throw DeviceSecretError::emptyValue();
  return std::move(*cleaned);
}

/// The account that stands for each provider, and for each custom endpoint (every endpoint is
/// listed through its own key), in file order: its first enabled account whose key the provider
/// has not refused, else its first enabled account. A refused key so never hides another account
/// of its provider or endpoint.
std::vector<MacAccount> listedAccounts(const std::vector<MacAccount> &accounts,
                                       const std::map<std::string, std::int64_t> &refusals) {
  std::vector<MacAccount> listed;
  std::map<std::string, std::size_t> taken; // slot → its place in `listed`
  std::set<std::string> usable;             // slots whose listed account is not refused
  for (const auto &account : accounts) {
    const std::string slot = CustomEndpoint::listingSlot(account.provider, account.baseURL);
    // An account is skipped when it is disabled, or when its slot already holds an unrefused
    // account. A slot whose first account was refused stays open, so a later unrefused account
    // replaces it in the same position. Example: slot order A (refused), B, C lists A first, then
    // B replaces A and marks the slot usable, so C is never considered.
    if (!account.enabled || usable.contains(slot)) continue;
    const bool refused = refusals.contains(account.id);
    if (const auto found = taken.find(slot); found != taken.end()) {
      // A second refused account never displaces the first, so when every account of a slot is
      // refused, the first enabled one stands in.
      if (refused) continue;
      listed[found->second] = account;
    } else {
      taken.emplace(slot, listed.size());
      listed.push_back(account);
    }
    if (!refused) usable.insert(slot);
  }
  return listed;
}

} // namespace

std::optional<std::string> MacKeyVault::cleanedKey(std::string_view key) {
  std::string trimmed = TextTrim::whitespaceAndNewlines(key);
  // Trims first and then refuses any white space left inside. " ab12 " becomes "ab12", while "ab
  // 12" or white space alone gives none.
  if (trimmed.empty() || containsWhitespace(trimmed)) return std::nullopt;
  return trimmed;
}

MacKeyVault::MacKeyVault(DeviceSecretStore secrets, std::filesystem::path metaURL,
                         std::optional<std::filesystem::path> legacyMetaURL, std::shared_ptr<Clock> clock)
    : secrets_(std::move(secrets)), metaURL_(std::move(metaURL)), legacyMetaURL_(std::move(legacyMetaURL)),
      clock_(std::move(clock)) {
  // A keyed hash is cheap enough for every accepted answer, and without the vault's random key a
  // fingerprint tells nothing about the provider key it was made from. (sodium_init is thread-safe
  // and idempotent; should it fail, the all-zero key still tells keys apart.)
  if (sodium_init() >= 0) randombytes_buf(fingerprintKey_.data(), fingerprintKey_.size());
}

MacKeyVault::KeyDigest MacKeyVault::digestOf(std::string_view key) const noexcept {
  KeyDigest digest{};
  // Keyed with `fingerprintKey_`, so equal keys always give equal digests within this vault
  // instance, but the digests mean nothing to another instance.
  crypto_shorthash(digest.data(), reinterpret_cast<const unsigned char *>(key.data()), key.size(),
                   fingerprintKey_.data());
  return digest;
}

// MARK: - The accounts file

std::vector<MacAccount> MacKeyVault::readAccounts() {
  // Only a file that does not exist is replaced by the import: one that exists but cannot be read
  // or decoded is reported and left alone, so the accounts it records are never overwritten.
  const auto bytes = readFileIfExists(metaURL_);
  if (bytes) return decodeJSONText<std::vector<MacAccount>>(*bytes);
  auto imported = importLegacy();
  if (!imported) return {};
  // The import is written straight away, so the next read finds the file and the older metadata is
  // not read again.
  writeAccounts(*imported);
  return std::move(*imported);
}

std::optional<std::vector<MacAccount>> MacKeyVault::importLegacy() {
  if (!legacyMetaURL_) return std::nullopt;
  std::vector<VaultEntryMeta> entries;
  try {
    const auto bytes = readFileIfExists(*legacyMetaURL_);
    if (!bytes) return std::nullopt;
    entries = decodeJSONText<std::vector<VaultEntryMeta>>(*bytes);
  } catch (const std::exception &) {
    return std::nullopt; // an unusable older file counts as no accounts
  }
  std::vector<MacAccount> accounts;
  accounts.reserve(entries.size());
  for (auto &entry : entries) {
    const std::string raw(rawValue(entry.provider));
    // Each older entry becomes one enabled account labelled "Personal". Its keyring item is named
    // from the provider alone, unlike new accounts, whose item names also carry the account id.
    accounts.push_back(MacAccount{"legacy_" + raw, entry.provider, "Personal", std::move(entry.keyLast4), true,
                                  std::move(entry.createdAt), std::move(entry.baseURL), "byok." + raw});
  }
  return accounts;
}

void MacKeyVault::writeAccounts(const std::vector<MacAccount> &accounts) const {
  // The folder is created before the atomic write, so the write has a directory to put its file
  // in.
  StorageFolder::createPrivate(metaURL_.parent_path());
  // The temporary file is created 0600, so the file never exists with wider permissions.
  writeFileAtomically(metaURL_, dumpJSON(encodeJSON(accounts)));
}

// MARK: - Accounts

QCoro::Task<std::vector<MacAccount>> MacKeyVault::accounts() {
  auto guard = co_await lock_.lock();
  co_return readAccounts();
}

QCoro::Task<std::vector<MacAccount>> MacKeyVault::accounts(ProviderID provider) {
  auto guard = co_await lock_.lock();
  co_return ofProvider(readAccounts(), provider);
}

QCoro::Task<MacAccount> MacKeyVault::addAccount(ProviderID provider, std::string label, std::string key,
                                                std::string baseURL) {
  auto guard = co_await lock_.lock();
  // Runs the body that assumes the lock while `guard` is held. The guard lives until this
  // coroutine returns, so the whole add, keyring write included, is one locked step.
  auto adding = addAccountLocked(provider, std::move(label), std::move(key), std::move(baseURL));
  MacAccount account = co_await adding;
  co_return account;
}

QCoro::Task<MacAccount> MacKeyVault::addAccountLocked(ProviderID provider, std::string label, std::string key,
                                                      std::string baseURL) {
  // The key is checked before the file or the keyring is touched, so an unusable key leaves no
  // trace.
  const std::string trimmedKey = requiredKey(key);
  std::vector<MacAccount> accounts = readAccounts();

  std::set<std::string> taken;
  for (const auto &account : accounts) {
    if (account.provider == provider) taken.insert(lowerCased(account.label));
  }
  std::string base = TextTrim::whitespaceAndNewlines(label);
  // Example: with existing labels "Personal" and "Work", an empty label gives base "Account 3". A
  // label "personal" with "Personal" taken gives "personal 2", then "personal 3" if that is taken
  // too.
  if (base.empty()) base = taken.empty() ? "Personal" : "Account " + std::to_string(taken.size() + 1);
  std::string unique = base;
  for (int number = 2; taken.contains(lowerCased(unique)); ++number) unique = base + " " + std::to_string(number);

  const std::string id = newAccountID();
  // The item name joins the provider's raw value and the fresh id, so each new account gets its
  // own keyring item.
  const std::string keychainAccount = "byok." + std::string(rawValue(provider)) + "." + id;
  auto storing = secrets_.store(trimmedKey, keychainAccount);
  co_await storing;

  MacAccount account{id,   provider, std::move(unique), keyLastFour(trimmedKey), true, WireDate::format(clock_->now()),
                     std::move(baseURL), keychainAccount};
  accounts.push_back(account);
  // The write error is caught and kept rather than handled inside the catch block, because a
  // coroutine cannot co_await in a handler. The keyring item is removed afterwards and the
  // original error rethrown.
  std::exception_ptr writeFailure;
  try {
    writeAccounts(accounts);
  } catch (...) {
    writeFailure = std::current_exception();
  }
  if (writeFailure) {
    // No record names the new item: take it out again rather than leave a key nobody can see.
    try {
      // A failing removal is ignored, so the caller sees the write error rather than the
      // cleanup's.
      auto removing = secrets_.remove(keychainAccount);
      co_await removing;
    } catch (const DeviceSecretError &) {
    }
    std::rethrow_exception(writeFailure);
  }
  co_return account;
}

QCoro::Task<void> MacKeyVault::removeAccount(std::string id) {
  auto guard = co_await lock_.lock();
  auto removing = removeAccountLocked(std::move(id));
  co_await removing;
}

QCoro::Task<void> MacKeyVault::removeAccountLocked(std::string id) {
  std::vector<MacAccount> accounts = readAccounts();
  const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const MacAccount &a) { return a.id == id; });
  if (found == accounts.end()) co_return;
  const std::string keychainAccount = found->keychainAccount;
  // The keyring item goes first: if its removal throws, nothing below runs, and the record,
  // cooldown and mark all stay.
  auto removing = secrets_.remove(keychainAccount);
  co_await removing;
  cooldown_.erase(id);
  std::erase_if(accounts, [&](const MacAccount &a) { return a.id == id; });
  writeAccounts(accounts);
  // The mark is cleared only after the file is rewritten, so the observer hears of the change once
  // the record is gone.
  setRefusal(id, std::nullopt);
}

QCoro::Task<void> MacKeyVault::setEnabled(bool enabled, std::string accountID) {
  auto guard = co_await lock_.lock();
  // Cooldowns and refusal marks are left alone here, so an account that is disabled and then
  // enabled again keeps its place in the use order.
  std::vector<MacAccount> accounts = readAccounts();
  const auto found =
      std::find_if(accounts.begin(), accounts.end(), [&](const MacAccount &a) { return a.id == accountID; });
  if (found == accounts.end()) co_return;
  found->enabled = enabled;
  writeAccounts(accounts);
}

// MARK: - Use order and cooldowns

QCoro::Task<std::vector<MacKeyVault::AccountKey>> MacKeyVault::orderedKeys(ProviderID provider) {
  auto guard = co_await lock_.lock();
  auto ordering = orderedKeysLocked(readAccounts(), provider);
  std::vector<AccountKey> keys = co_await ordering;
  co_return keys;
}

QCoro::Task<std::vector<MacKeyVault::AccountKey>> MacKeyVault::orderedKeysLocked(std::vector<MacAccount> accounts,
                                                                                ProviderID provider) {
  const WallTime now = clock_->now();
  // `accounts` is taken by value so callers can pass a list already narrowed to one custom
  // endpoint, as `alternates` and `firstKey` do.
  std::erase_if(accounts, [provider](const MacAccount &account) { return account.provider != provider || !account.enabled; });
  std::vector<std::string> items;
  items.reserve(accounts.size());
  for (const auto &account : accounts) items.push_back(account.keychainAccount);
  // One keyring read covers all the items. `keys` is indexed in step with `accounts`, and an
  // absent entry means a missing item.
  auto reading = secrets_.readAll(std::move(items));
  auto keys = co_await reading;
  std::vector<AccountKey> ready;
  std::vector<AccountKey> cooling;
  std::vector<AccountKey> refused;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!keys[i]) continue; // the item was removed outside the application
    // A marked key replaced outside the application: the mark now stands for the key in use.
    const auto marked = refusedKeys_.find(accounts[i].id);
    if (marked != refusedKeys_.end()) marked->second.digest = digestOf(*keys[i]);
    const auto until = cooldown_.find(accounts[i].id);
    // A mark outranks a cooldown, and a cooldown that has run out counts as ready while its entry
    // stays. Example: A cooling until now + 30 s, B marked and C free give the order C, A, B.
    auto &list = marked != refusedKeys_.end()                        ? refused
                 : until != cooldown_.end() && until->second > now ? cooling
                                                                   : ready;
    list.push_back(AccountKey{std::move(accounts[i]), std::move(*keys[i])});
  }
  // A key the provider refused outright is tried only after every other one.
  for (auto *behind : {&cooling, &refused}) {
    ready.insert(ready.end(), std::make_move_iterator(behind->begin()), std::make_move_iterator(behind->end()));
  }
  co_return ready;
}

QCoro::Task<std::optional<std::string>> MacKeyVault::activeAccountID(ProviderID provider) {
  auto guard = co_await lock_.lock();
  auto ordering = orderedKeysLocked(readAccounts(), provider);
  const auto keys = co_await ordering;
  // Takes the first of the use order, so a cooling or refused account is reported when no ready
  // one exists.
  if (keys.empty()) co_return std::nullopt;
  std::string id = keys.front().account.id;
  co_return id;
}

void MacKeyVault::markExhausted(const std::string &accountID, WallTime now) noexcept {
  // Expired entries are never erased; `orderedKeysLocked` and `standing` compare them with the
  // current time instead.
  cooldown_.insert_or_assign(accountID, now + cooldownLength);
}

std::optional<ProviderID> MacKeyVault::providerOwning(const QUrl &url, const std::vector<MacAccount> &accounts) const {
  const QString host = url.host().toLower();
  const auto origin = originOf(url);
  // Only providers that have accounts can own a URL, so a URL of a provider without accounts gives
  // none.
  std::set<ProviderID> providers;
  for (const auto &account : accounts) providers.insert(account.provider);
  for (const ProviderID provider : providers) { // declaration order: a fixed order
    if (provider == ProviderID::custom) {
      // The custom provider owns `url` only when some custom account's base URL has the same
      // origin. Other providers match by host alone, ignoring scheme and port.
      const bool owned = origin && std::any_of(accounts.begin(), accounts.end(), [&](const MacAccount &account) {
                           if (account.provider != ProviderID::custom) return false;
                           const auto endpoint = originOf(account.baseURL);
                           return endpoint && *endpoint == *origin;
                         });
      if (owned) return provider;
      continue;
    }
    const auto base = ProviderRegistry::baseURL(provider);
    if (base && base->host().toLower() == host) return provider;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<MacKeyVault::Alternates>> MacKeyVault::alternates(QUrl url,
                                                                           std::optional<std::string> usedKey) {
  auto guard = co_await lock_.lock();
  std::vector<MacAccount> accounts = readAccounts();
  const auto provider = providerOwning(url, accounts);
  if (!provider) co_return std::nullopt;
  if (*provider == ProviderID::custom) {
    // A custom endpoint's keys go to that endpoint only.
    const auto origin = originOf(url);
    std::erase_if(accounts, [&](const MacAccount &account) {
      const auto endpoint = originOf(account.baseURL);
      // `origin` is present here, because the custom provider owns a URL only when the URL has an
      // origin.
      return !endpoint || *endpoint != *origin;
    });
  }
  auto ordering = orderedKeysLocked(std::move(accounts), *provider);
  auto keys = co_await ordering;
  // With fewer than two usable keys there is nothing to switch to. Cooling and refused keys still
  // count toward the two.
  if (keys.size() < 2) co_return std::nullopt;
  Alternates result;
  if (usedKey) {
    // Matches on the exact key text. A key that is not among the usable ones leaves `exhausted`
    // empty, and every usable key is offered.
    const auto used = std::find_if(keys.begin(), keys.end(), [&](const AccountKey &pair) { return pair.key == *usedKey; });
    if (used != keys.end()) result.exhausted = used->account.id;
  }
  for (auto &pair : keys) {
    if (!result.exhausted || pair.account.id != *result.exhausted) result.alternatives.push_back(std::move(pair));
  }
  co_return result;
}

// MARK: - Refused keys

QCoro::Task<void> MacKeyVault::noteRefused(QUrl url, std::string usedKey, std::int64_t status) {
  // The cheap rejections come first, before any lock, so ordinary answers cost almost nothing.
  if (usedKey.empty() || !isRefusalStatus(status)) co_return;
  const KeyDigest digest = digestOf(usedKey);
  // A key already marked is found by fingerprint without the lock or the keyring. Only its status
  // changes, so a 401 followed by a 403 notifies the observer a second time.
  if (const auto marked = markedAccount(url, digest)) {
    // `at` finds the entry because `markedAccount` returns only ids taken from `refusedKeys_`. A
    // copy is taken because `setRefusal` assigns over the stored mark.
    RefusedKey mark = refusedKeys_.at(*marked);
    mark.status = status;
    setRefusal(*marked, std::move(mark));
    co_return;
  }
  try {
    auto guard = co_await lock_.lock();
    std::vector<MacAccount> accounts = readAccounts();
    const auto provider = providerOwning(url, accounts);
    if (!provider) co_return;
    const auto origin = originOf(url);
    // Paused accounts too: a request may have left just before its account was paused.
    std::erase_if(accounts, [&](const MacAccount &account) {
      if (account.provider != *provider) return true;
      if (*provider != ProviderID::custom) return false;
      const auto endpoint = originOf(account.baseURL);
      // For a custom URL, only accounts at the URL's origin are searched, so a key shared by two
      // endpoints marks only the account whose endpoint was called.
      return !endpoint || !origin || *endpoint != *origin;
    });
    std::vector<std::string> items;
    items.reserve(accounts.size());
    for (const auto &account : accounts) items.push_back(account.keychainAccount);
    auto reading = secrets_.readAll(std::move(items));
    const auto keys = co_await reading;
    for (std::size_t i = 0; i < accounts.size() && i < keys.size(); ++i) {
      // Only the first account holding the key is marked.
      if (keys[i] && *keys[i] == usedKey) {
        // Marked while the lock is held, so a removal of the account waiting for it comes after.
        setRefusal(accounts[i].id, RefusedKey{status, digest, accounts[i].provider, accounts[i].baseURL});
        break;
      }
    }
  } catch (...) {
    // An unreadable file or keyring leaves the marks as they are.
  }
}

void MacKeyVault::noteAccepted(const QUrl &url, std::string_view usedKey) {
  // Nearly every answer is an acceptance while no key is marked: that costs one test.
  if (refusedKeys_.empty() || usedKey.empty()) return;
  const KeyDigest digest = digestOf(usedKey);
  while (const auto marked = markedAccount(url, digest)) setRefusal(*marked, std::nullopt);
}

std::optional<std::string> MacKeyVault::markedAccount(const QUrl &url, const KeyDigest &digest) const {
  for (const auto &[id, mark] : refusedKeys_) {
    if (mark.digest != digest) continue;
    // Custom marks match on the origin of the remembered baseURL, other marks on host, in the same
    // way `providerOwning` matches.
    if (mark.provider == ProviderID::custom) {
      const auto endpoint = originOf(mark.baseURL);
      const auto origin = originOf(url);
      if (endpoint && origin && *endpoint == *origin) return id;
    } else if (const auto base = ProviderRegistry::baseURL(mark.provider);
               base && base->host().compare(url.host(), Qt::CaseInsensitive) == 0) {
      return id;
    }
  }
  return std::nullopt;
}

void MacKeyVault::setRefusal(const std::string &accountID, std::optional<RefusedKey> mark) {
  const auto found = refusals_.find(accountID);
  if (mark) {
    // Example: marking an account already refused with 401 with 401 again updates its fingerprint
    // but does not notify; marking it with 403 notifies.
    const bool unchanged = found != refusals_.end() && found->second == mark->status;
    refusals_.insert_or_assign(accountID, mark->status);
    refusedKeys_.insert_or_assign(accountID, std::move(*mark));
    if (unchanged) return;
  } else {
    refusedKeys_.erase(accountID);
    // Clearing an account that has no mark notifies nobody, so removals of unmarked accounts stay
    // quiet.
    if (found == refusals_.end()) return;
    refusals_.erase(found);
  }
  if (refusalsObserver_) refusalsObserver_();
}

// MARK: - The engine's key source

QCoro::Task<std::optional<std::string>> MacKeyVault::key(std::string provider) {
  auto reading = firstKey(std::move(provider), std::nullopt);
  co_return co_await reading;
}

QCoro::Task<std::optional<std::string>> MacKeyVault::keyFor(std::string provider, std::string endpoint) {
  auto reading = firstKey(std::move(provider), std::move(endpoint));
  co_return co_await reading;
}

QCoro::Task<std::optional<std::string>> MacKeyVault::firstKey(std::string provider,
                                                              std::optional<std::string> endpoint) {
  const auto id = fromRawValue<ProviderID>(provider);
  // An unknown raw value yields no key rather than an error.
  if (!id) co_return std::nullopt;
  auto guard = co_await lock_.lock();
  std::vector<MacAccount> accounts = readAccounts();
  if (*id == ProviderID::custom) {
    // The key goes to one endpoint: only accounts of that endpoint may supply it.
    if (!endpoint) {
      // The first listed endpoint whose key was not refused, else the first listed one.
      const auto listed = listedAccounts(accounts, refusals_);
      std::optional<std::string> first;
      for (const auto &account : listed) {
        if (account.provider != ProviderID::custom) continue;
        // Walks the listing in its own order. Example: listed endpoints X (refused) then Y picks
        // Y; with only X listed it falls back to X.
        if (!first) first = account.baseURL;
        if (!refusals_.contains(account.id)) {
          endpoint = account.baseURL;
          break;
        }
      }
      if (!endpoint) endpoint = first;
      if (!endpoint) co_return std::nullopt;
    }
    // `CustomEndpoint::same` decides which records belong to the chosen endpoint before they are
    // ranked.
    std::erase_if(accounts, [&](const MacAccount &account) { return !CustomEndpoint::same(account.baseURL, *endpoint); });
  }
  auto ordering = orderedKeysLocked(std::move(accounts), *id);
  auto keys = co_await ordering;
  if (keys.empty()) co_return std::nullopt;
  std::string first = keys.front().key;
  co_return first;
}

QCoro::Task<EndpointStanding> MacKeyVault::standing(std::string provider, std::string endpoint) {
  const auto id = fromRawValue<ProviderID>(provider);
  if (!id) co_return EndpointStanding::removed;
  auto guard = co_await lock_.lock();
  std::vector<MacAccount> accounts = ofProvider(readAccounts(), *id);
  if (*id == ProviderID::custom) {
    std::erase_if(accounts, [&](const MacAccount &account) { return !CustomEndpoint::same(account.baseURL, endpoint); });
  }
  // The checks narrow step by step. Example: two enabled accounts, one refused and the other
  // cooling, give cooling; if the other were disabled instead, the result is refused.
  if (accounts.empty()) co_return EndpointStanding::removed;
  std::erase_if(accounts, [](const MacAccount &account) { return !account.enabled; });
  if (accounts.empty()) co_return EndpointStanding::paused;
  const auto refused = [this](const MacAccount &account) { return refusals_.contains(account.id); };
  std::erase_if(accounts, refused);
  if (accounts.empty()) co_return EndpointStanding::refused;
  // No keyring read happens here, so an enabled account whose item has gone still counts as
  // usable.
  const WallTime now = clock_->now();
  const auto cooling = [&](const MacAccount &account) {
    const auto found = cooldown_.find(account.id);
    return found != cooldown_.end() && found->second > now;
  };
  if (std::all_of(accounts.begin(), accounts.end(), cooling)) co_return EndpointStanding::cooling;
  co_return EndpointStanding::usable;
}

QCoro::Task<void> MacKeyVault::store(std::string secret, std::string provider, VaultEntryMeta meta) {
  // Rejects a mismatched provider before taking the lock, so such a call changes nothing.
  if (rawValue(meta.provider) != provider) throw DeviceSecretError::emptyValue();
  // Refuse an unusable key before the account it would replace is removed.
  requiredKey(secret);
  auto guard = co_await lock_.lock();
  const std::string label = lowerCased(meta.label);
  const auto accounts = readAccounts();
  const auto same = std::find_if(accounts.begin(), accounts.end(), [&](const MacAccount &account) {
    return account.provider == meta.provider && lowerCased(account.label) == label;
  });
  // The removal and the add run under one hold of the lock, so no other operation sees the
  // provider between them.
  if (same != accounts.end()) {
    const std::string id = same->id;
    auto removing = removeAccountLocked(id);
    co_await removing;
  }
  auto adding = addAccountLocked(meta.provider, meta.label, std::move(secret), meta.baseURL);
  co_await adding;
}

QCoro::Task<void> MacKeyVault::remove(std::string provider) {
  const auto id = fromRawValue<ProviderID>(provider);
  if (!id) co_return;
  auto guard = co_await lock_.lock();
  // The list is read once before the loop, and each removal rereads and rewrites the file. A
  // keyring failure stops the loop, and the accounts removed before it stay removed.
  for (const auto &account : ofProvider(readAccounts(), *id)) {
    const std::string accountID = account.id;
    auto removing = removeAccountLocked(accountID);
    co_await removing;
  }
}

QCoro::Task<std::vector<VaultEntryMeta>> MacKeyVault::list() {
  auto guard = co_await lock_.lock();
  std::vector<VaultEntryMeta> entries;
  // Fields that the accounts file does not hold are filled with fixed values: pasted, device-only
  // and untested.
  for (auto &account : listedAccounts(readAccounts(), refusals_)) {
    entries.push_back(VaultEntryMeta{account.provider, std::move(account.label), std::move(account.keyLast4),
                                     std::move(account.baseURL), VaultEntryMeta::Source::paste,
                                     VaultMode::deviceOnly, std::move(account.createdAt), std::nullopt,
                                     VaultEntryMeta::Status::untested});
  }
  // A stable sort keeps the listing order within one raw value, so custom endpoints stay in file
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const VaultEntryMeta &a, const VaultEntryMeta &b) {
    return rawValue(a.provider) < rawValue(b.provider);
  });
  co_return entries;
}

} // namespace corvane
