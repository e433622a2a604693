#include "Vault/KeychainVault.h"

#include "Models/WireDate.h"
#include "Net/HostSettings.h"
#include "Platform/TextTrim.h"
#include "Vault/KeyLastFour.h"
#include "Vault/UTF8Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {

namespace {

/// One keyring service, with the item operations the vault builds on. Blocking; used on the
/// vault's worker thread only. Every status but the ones handled here becomes KeychainFailure.
struct VaultKeychain {
  struct Entry {
    std::string account;
    std::string data;
    WallTime createdAt;
  };

  SecretItemStore &items;
  std::string service;

  /// The item's value; absent when there is no item.
  std::optional<std::string> read(const std::string &account) const {
    std::string data;
    const int status = items.copy(service, account, data);
    if (status == SecretStatus::itemNotFound) return std::nullopt;
    if (status != SecretStatus::success) throw KeychainFailure(status);
    return data;
  }

  /// Replaces the item's value, or adds the item. When another writer adds it between the update
  /// and the add, the update is tried once more.
  void write(const std::string &data, const std::string &account) const {
    int status = items.update(service, account, data);
    if (status == SecretStatus::itemNotFound) {
      status = items.add(service, account, data);
      if (status == SecretStatus::duplicateItem) status = items.update(service, account, data);
    }
    if (status != SecretStatus::success) throw KeychainFailure(status);
  }

  /// Deletes the item; a missing item is fine.
  void remove(const std::string &account) const {
    const int status = items.remove(service, account);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) throw KeychainFailure(status);
  }

  /// Every item with its value, in the store's order; an item gone by the time its value is read
  /// is skipped.
  std::vector<Entry> entries() const {
    std::vector<SecretItemInfo> listed;
    const int status = items.list(service, listed);
    if (status != SecretStatus::success) throw KeychainFailure(status);
    std::vector<Entry> result;
    for (auto &info : listed) {
      auto data = read(info.account);
      if (!data) continue;
      result.push_back({std::move(info.account), std::move(*data), info.created});
    }
    return result;
  }
};

/// The key without white space and line ends at either end; it must have 1 to 512 bytes, each
/// printable ASCII other than the space.
std::string validated(std::string_view secret) {
  std::string cleaned = TextTrim::whitespaceAndNewlines(secret);
  const bool printable = std::all_of(cleaned.begin(), cleaned.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 33 && byte <= 126;
  });
  if (cleaned.empty() || cleaned.size() > KeychainVault::maximumKeyBytes || !printable) {
    throw KeychainFailure(SecretStatus::param);
  }
  return cleaned;
}

std::string encode(const KeychainVault::Record &record) { return dumpJSON(record.toJSON()); }

KeychainVault::Record decode(const std::string &data) { return KeychainVault::Record::fromJSON(parseJSON(data)); }

VaultKeychain current(SecretItemStore &items) { return {items, std::string(KeychainVault::service)}; }
VaultKeychain legacy(SecretItemStore &items) { return {items, std::string(KeychainVault::legacyService)}; }

// Each job is a named local moved into SerialExecutor::run (see the note there on g++ 12).

QCoro::Task<std::optional<std::string>> readKey(std::shared_ptr<SecretItemStore> items,
                                                std::shared_ptr<SerialExecutor> executor, std::string provider) {
  auto job = [items, provider = std::move(provider)]() -> std::optional<std::string> {
    const auto data = current(*items).read(provider);
    if (!data) return std::nullopt;
    return decode(*data).secret;
  };
  co_return co_await executor->run(std::move(job));
}

QCoro::Task<void> storeKey(std::shared_ptr<SecretItemStore> items, std::shared_ptr<SerialExecutor> executor,
                           std::string secret, std::string provider, VaultEntryMeta meta) {
  // Everything is checked before the keyring is touched.
  const std::string cleaned = validated(secret);
  if (rawValue(meta.provider) != provider) throw KeychainFailure(SecretStatus::param);
  meta.keyLast4 = keyLastFour(cleaned);
  meta.mode = VaultMode::deviceOnly;
  auto job = [items, provider = std::move(provider), data = encode({cleaned, std::move(meta)})] {
    current(*items).write(data, provider);
  };
  co_await executor->run(std::move(job));
}

QCoro::Task<void> removeKey(std::shared_ptr<SecretItemStore> items, std::shared_ptr<SerialExecutor> executor,
                            std::string provider) {
  auto job = [items, provider = std::move(provider)] { current(*items).remove(provider); };
  co_await executor->run(std::move(job));
}

QCoro::Task<std::vector<VaultEntryMeta>> listKeys(std::shared_ptr<SecretItemStore> items,
                                                  std::shared_ptr<SerialExecutor> executor) {
  auto job = [items] {
    std::vector<VaultEntryMeta> metas;
    for (const auto &entry : current(*items).entries()) {
      auto record = decode(entry.data);
      if (record.metadata) metas.push_back(std::move(*record.metadata));
    }
    std::stable_sort(metas.begin(), metas.end(), [](const VaultEntryMeta &a, const VaultEntryMeta &b) {
      return rawValue(a.provider) < rawValue(b.provider);
    });
    return metas;
  };
  co_return co_await executor->run(std::move(job));
}

QCoro::Task<int> migrateKeys(std::shared_ptr<SecretItemStore> items, std::shared_ptr<SerialExecutor> executor) {
  auto job = [items] {
    const VaultKeychain from = legacy(*items);
    const VaultKeychain to = current(*items);
    int copied = 0;
    for (const auto &entry : from.entries()) {
      if (!to.read(entry.account)) {
        if (!isValidUTF8(entry.data)) throw KeychainFailure(SecretStatus::decode);
        const std::string cleaned = validated(entry.data);
        auto meta = KeychainVault::migratedMeta(keyLastFour(cleaned), entry.account, entry.createdAt);
        to.write(encode({cleaned, std::move(meta)}), entry.account);
        ++copied;
      }
      from.remove(entry.account);
    }
    return copied;
  };
  co_return co_await executor->run(std::move(job));
}

} // namespace

KeychainVault::Record KeychainVault::Record::fromJSON(const JSON &json) {
  ObjectReader reader(json);
  Record record;
  record.secret = reader.required<std::string>("secret");
  record.metadata = reader.optional<VaultEntryMeta>("metadata");
  return record;
}

JSON KeychainVault::Record::toJSON() const {
  return ObjectWriter().required("secret", secret).optional("metadata", metadata).take();
}

KeychainVault::KeychainVault(std::shared_ptr<SecretItemStore> items)
    : items_(std::move(items)), executor_(std::make_shared<SerialExecutor>()) {}

QCoro::Task<std::optional<std::string>> KeychainVault::key(std::string provider) {
  return readKey(items_, executor_, std::move(provider));
}

QCoro::Task<void> KeychainVault::store(std::string secret, std::string provider, VaultEntryMeta meta) {
  return storeKey(items_, executor_, std::move(secret), std::move(provider), std::move(meta));
}

QCoro::Task<void> KeychainVault::remove(std::string provider) {
  return removeKey(items_, executor_, std::move(provider));
}

QCoro::Task<std::vector<VaultEntryMeta>> KeychainVault::list() { return listKeys(items_, executor_); }

QCoro::Task<int> KeychainVault::migrateLegacyIfNeeded() { return migrateKeys(items_, executor_); }

std::optional<VaultEntryMeta> KeychainVault::migratedMeta(std::string keyLast4, std::string_view provider,
                                                          WallTime created) {
  static constexpr std::array<ProviderID, 6> withDefaultEndpoint = {
      ProviderID::openrouter, ProviderID::groq, ProviderID::gemini,
      ProviderID::openai,     ProviderID::anthropic, ProviderID::xai};
  const auto id = fromRawValue<ProviderID>(provider);
  if (!id || std::find(withDefaultEndpoint.begin(), withDefaultEndpoint.end(), *id) == withDefaultEndpoint.end()) {
    return std::nullopt;
  }
  VaultEntryMeta meta;
  meta.provider = *id;
  meta.label = "Corvane";
  meta.keyLast4 = std::move(keyLast4);
  // A build that leaves the provider's host empty has no endpoint to record.
  const auto base = HostSettings::providerBaseURL(*id);
  meta.baseURL = base ? base->toString().toStdString() : std::string();
  meta.source = VaultEntryMeta::Source::paste;
  meta.mode = VaultMode::deviceOnly;
  meta.createdAt = WireDate::format(created);
  meta.status = VaultEntryMeta::Status::untested;
  return meta;
}

} // namespace corvane
