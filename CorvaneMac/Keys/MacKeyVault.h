#pragma once

// The user's provider keys on this computer, several accounts per provider. Each account is one
// keyring item (the key) and one record in "mac-accounts.json" (everything else). The vault picks
// the order in which a provider's keys are used, keeps 60-second cooldowns for keys a provider has
// just refused, puts keys a provider refused outright behind its other keys, and offers the other
// keys of the provider for a retry. It is the engine's key source.
//
// Nothing is cached: every operation reads the accounts file afresh and every change rewrites it
// whole. Operations run one at a time, in call order (each awaits keyring calls, so without that a
// read-modify-write of the file could lose another's update). Cooldowns live in memory only, and
// so do the marks of keys a provider refused outright (401, 403) until it accepts them again; a
// mark remembers a keyed fingerprint of its key, so an acceptance is recognised without the keyring.

#include "Keys/MacAccount.h"
#include "Platform/AsyncMutex.h"
#include "Platform/Clock.h"
#include "Vault/DeviceSecretStore.h"
#include "Vault/DeviceVault.h"

#include <QUrl>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class MacKeyVault final : public DeviceVault {
public:
  /// The keyring service of the provider keys.
  static constexpr std::string_view service = "ai.corvane.mac.byok";
  /// How long a refused key stays at the back of its provider's use order.
  static constexpr std::chrono::seconds cooldownLength{60};

  /// A key as it is stored: trimmed at both ends; none when that leaves it empty or white space
  /// remains inside.
  static std::optional<std::string> cleanedKey(std::string_view key);

  /// An account with its key, as read from the keyring.
  struct AccountKey {
    MacAccount account;
    std::string key;
    friend bool operator==(const AccountKey &, const AccountKey &) = default;
  };

  /// The keys a refused request may be retried with.
  struct Alternates {
    /// The account whose key the request carried, when it is one of the usable keys.
    std::optional<std::string> exhausted;
    /// The other usable keys, in use order.
    std::vector<AccountKey> alternatives;
  };

  /// `secrets` is a store of the service above; `metaURL` the accounts file; `legacyMetaURL` the
  /// older per-provider metadata imported once. Touches no file.
  MacKeyVault(DeviceSecretStore secrets, std::filesystem::path metaURL,
              std::optional<std::filesystem::path> legacyMetaURL, std::shared_ptr<Clock> clock);

  /// Every account, in file order.
  QCoro::Task<std::vector<MacAccount>> accounts();
  /// The provider's accounts, in file order.
  QCoro::Task<std::vector<MacAccount>> accounts(ProviderID provider);

  /// Stores `key` (trimmed) in a new keyring item and appends its account. The label is trimmed,
  /// defaults to "Personal" (or "Account N") and is made unique within the provider ignoring case
  /// ("Personal 2", ...). Throws DeviceSecretError::emptyValue for a key that is empty or holds
  /// white space after trimming (nothing is stored), a keyring failure (nothing is recorded), or
  /// the file's error (the new keyring item is removed again).
  QCoro::Task<MacAccount> addAccount(ProviderID provider, std::string label, std::string key, std::string baseURL);
  /// Deletes the account's keyring item and every record with its id; an unknown id does nothing.
  /// A keyring failure is thrown and the record stays.
  QCoro::Task<void> removeAccount(std::string id);
  /// Enables or disables the first record with that id; an unknown id does nothing.
  QCoro::Task<void> setEnabled(bool enabled, std::string accountID);

  /// The provider's usable keys: enabled accounts whose keyring item exists, ready ones first,
  /// then cooling ones, then those the provider refused outright, each in file order. A keyring
  /// error fails the whole call.
  QCoro::Task<std::vector<AccountKey>> orderedKeys(ProviderID provider);
  /// The account whose key is used first, absent when there is none.
  QCoro::Task<std::optional<std::string>> activeAccountID(ProviderID provider);
  /// Starts (or restarts) the account's cooldown: it lasts until `now` plus 60 seconds.
  void markExhausted(const std::string &accountID, WallTime now) noexcept;
  /// Whether a status refuses the key itself rather than a request: 401 and 403.
  static bool isRefusalStatus(std::int64_t status) noexcept { return status == 401 || status == 403; }
  /// Notes a 401 or 403 answer to a request to `url` that carried `usedKey`: the account of the
  /// provider owning `url` whose key it was is marked as refused with that status. A key marked
  /// before only has its status updated; otherwise the keyring is read, once, to find its account.
  /// Other statuses, and keys no account of that provider holds, change nothing. Never throws.
  QCoro::Task<void> noteRefused(QUrl url, std::string usedKey, std::int64_t status);
  /// Notes that the provider owning `url` accepted `usedKey`: an account marked for that key loses
  /// its mark. Compares with what was remembered of the key when it was marked, so it touches
  /// neither the accounts file nor the keyring, and costs nothing while no key is marked.
  void noteAccepted(const QUrl &url, std::string_view usedKey);
  /// The refused accounts and the status each was refused with.
  const std::map<std::string, std::int64_t> &refusals() const noexcept { return refusals_; }
  /// Called, on the owner thread, after every change of `refusals()`.
  void setRefusalsObserver(std::function<void()> observer) { refusalsObserver_ = std::move(observer); }

  /// The other usable keys of the provider that owns `url`; absent when no provider with accounts
  /// owns it or it has fewer than two usable keys. A custom endpoint is owned only by custom
  /// accounts of the same scheme, host and port, and only their keys are offered. Sets no cooldown.
  QCoro::Task<std::optional<Alternates>> alternates(QUrl url, std::optional<std::string> usedKey);

  // The engine's key source.
  /// The first usable key of the provider (a raw value); absent for an unknown provider. For
  /// "custom", only accounts of one endpoint are considered: the first that `list()` reports
  /// whose key was not refused, else the first it reports.
  QCoro::Task<std::optional<std::string>> key(std::string provider) override;
  /// Like `key`; for "custom", only accounts of `endpoint` (same scheme, host and port) are
  /// considered, whichever endpoint `list()` reports by now.
  QCoro::Task<std::optional<std::string>> keyFor(std::string provider, std::string endpoint) override;
  /// How the provider's accounts at `endpoint` stand (for "custom", accounts of that scheme, host
  /// and port; for another provider, all of its accounts): removed when there is none, paused
  /// when none is enabled, refused when the provider refused every enabled one's key, cooling when
  /// every enabled one cools, else usable. The keyring is not read.
  QCoro::Task<EndpointStanding> standing(std::string provider, std::string endpoint) override;
  /// Replaces the provider's account of the same label (ignoring case) by a new one with `secret`.
  /// Throws DeviceSecretError::emptyValue when `meta` names another provider.
  QCoro::Task<void> store(std::string secret, std::string provider, VaultEntryMeta meta) override;
  /// Removes every account of the provider in file order; an unknown raw value does nothing.
  QCoro::Task<void> remove(std::string provider) override;
  /// One enabled account of each provider, and of each custom endpoint, sorted by raw value
  /// (custom endpoints in file order): its first one whose key the provider has not refused,
  /// else its first one. The keyring is not read.
  QCoro::Task<std::vector<VaultEntryMeta>> list() override;

private:
  std::vector<MacAccount> readAccounts();
  void writeAccounts(const std::vector<MacAccount> &accounts) const;
  std::optional<std::vector<MacAccount>> importLegacy();
  std::optional<ProviderID> providerOwning(const QUrl &url, const std::vector<MacAccount> &accounts) const;

  // The bodies of the public operations; callers hold `lock_`.
  QCoro::Task<MacAccount> addAccountLocked(ProviderID provider, std::string label, std::string key, std::string baseURL);
  QCoro::Task<void> removeAccountLocked(std::string id);
  QCoro::Task<std::vector<AccountKey>> orderedKeysLocked(std::vector<MacAccount> accounts, ProviderID provider);
  /// `key` (no endpoint: the one `list()` reports) and `keyFor`.
  QCoro::Task<std::optional<std::string>> firstKey(std::string provider, std::optional<std::string> endpoint);
  /// A 64-bit fingerprint of a key under this vault's random fingerprint key.
  using KeyDigest = std::array<unsigned char, 8>;
  /// What a refusal mark remembers: the status, the refused key's fingerprint (never the key
  /// itself) and whose key it was, so that later answers find it without reading the keyring.
  struct RefusedKey {
    std::int64_t status = 0;
    KeyDigest digest{};
    ProviderID provider{};
    std::string baseURL;
  };
  /// Sets or clears an account's refusal mark and tells the observer when its status changed.
  void setRefusal(const std::string &accountID, std::optional<RefusedKey> mark);
  /// The marked account whose remembered key is `digest` and whose provider owns `url`.
  std::optional<std::string> markedAccount(const QUrl &url, const KeyDigest &digest) const;
  KeyDigest digestOf(std::string_view key) const noexcept;

  DeviceSecretStore secrets_;
  std::filesystem::path metaURL_;
  std::optional<std::filesystem::path> legacyMetaURL_;
  std::shared_ptr<Clock> clock_;
  std::map<std::string, WallTime> cooldown_;
  std::map<std::string, std::int64_t> refusals_;
  std::map<std::string, RefusedKey> refusedKeys_;
  std::array<unsigned char, 16> fingerprintKey_{};
  std::function<void()> refusalsObserver_;
  AsyncMutex lock_;
};

} // namespace corvane
