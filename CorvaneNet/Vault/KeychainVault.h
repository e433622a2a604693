#pragma once

// Provider API keys in the keyring, one secret item per provider (the account is the provider's
// wire text) under the service "ai.corvane.byok". Each item holds a small JSON record: the key and
// its metadata. Keys of the older service "ferrowind.byok" are moved over by
// migrateLegacyIfNeeded, which nothing calls implicitly.
//
// Nothing is cached: every call reads or writes the keyring. Calls run one at a time, in order,
// on the vault's own worker thread and are awaited from coroutines. Failures are KeychainFailure
// with the store's status, or a DecodingError for a stored record that does not decode.

#include "Crypto/KeychainFailure.h"
#include "Vault/DeviceVault.h"
#include "Models/AccountRecords.h"
#include "Models/JSONCoding.h"
#include "Platform/Clock.h"
#include "Platform/SecretItemStore.h"
#include "SQLite/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class KeychainVault final : public DeviceVault {
public:
  static constexpr std::string_view service = "ai.corvane.byok";
  static constexpr std::string_view legacyService = "ferrowind.byok";
  /// The longest key accepted, in bytes.
  static constexpr std::size_t maximumKeyBytes = 512;

  /// The JSON document stored as an item's value: {"secret": key, "metadata": meta}, the metadata
  /// left out when absent (absent or null reads as absent).
  struct Record {
    std::string secret;
    std::optional<VaultEntryMeta> metadata;

    bool operator==(const Record &) const = default;
    static Record fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  explicit KeychainVault(std::shared_ptr<SecretItemStore> items);

  /// The stored key of `provider` (a provider's wire text), absent when there is none.
  QCoro::Task<std::optional<std::string>> key(std::string provider) override;

  /// Stores `secret` for `provider`, replacing any earlier key. The secret is trimmed of white
  /// space and line ends; it must then have 1 to 512 bytes, each printable ASCII other than the
  /// space, else KeychainFailure(-50) and nothing is stored. `meta.provider` must be `provider`
  /// (else KeychainFailure(-50)). The stored metadata is `meta` with the key's last four (empty
  /// for a key under 16 characters) and the mode "device_only".
  QCoro::Task<void> store(std::string secret, std::string provider, VaultEntryMeta meta) override;

  /// Removes the key of `provider`; a missing key is not an error. The legacy service is untouched.
  QCoro::Task<void> remove(std::string provider) override;

  /// The metadata of every stored key that has metadata, ordered by provider wire text.
  QCoro::Task<std::vector<VaultEntryMeta>> list() override;

  /// Moves every key of the legacy service over and deletes it there; a key the vault already
  /// holds is only deleted from the legacy service. Returns the number of keys copied. The first
  /// failure stops the run: keys handled before it stay moved, the rest stay for a later run.
  QCoro::Task<int> migrateLegacyIfNeeded();

  /// The metadata of a migrated key: for the six providers with a default endpoint (openrouter,
  /// groq, gemini, openai, anthropic, xai) label "Corvane", that endpoint, source "paste", mode
  /// "device_only", the creation time, no validation time and status "untested"; absent for any
  /// other account.
  static std::optional<VaultEntryMeta> migratedMeta(std::string keyLast4, std::string_view provider,
                                                    WallTime created);

private:
  std::shared_ptr<SecretItemStore> items_;
  std::shared_ptr<SerialExecutor> executor_;
};

} // namespace corvane
