#pragma once

// The account session's one keyring item (service "ai.corvane.account", account "gateway.session").
// Every call runs on the store's own worker thread and is awaited, so the event-loop thread never
// waits on the keyring. The keyring never prompts: a locked or missing keyring is
// keychain(SecretStatus::unavailable).

#include "Auth/StoredSession.h"
#include "Platform/SecretItemStore.h"
#include "Vault/DeviceSecretStore.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class AccountSessionStore {
public:
  static constexpr std::string_view liveService = "ai.corvane.account";
  static constexpr std::string_view itemAccount = "gateway.session";

  /// Copies share the item store and the worker thread.
  explicit AccountSessionStore(std::shared_ptr<SecretItemStore> items,
                               std::string service = std::string(liveService));

  const std::string &service() const { return secrets_.service(); }

  /// The stored session; absent when there is no item. Throws AccountStoreError: keychain(status)
  /// when the keyring refuses, decode when the item is not a readable session (the item is kept).
  QCoro::Task<std::optional<StoredSession>> read() const;
  /// Stores the session's JSON document (see writeRaw).
  QCoro::Task<void> write(StoredSession session) const;
  /// Replaces the item's data in place (update, else add), so a refused write leaves the previous
  /// session as it was. Throws AccountStoreError::keychain(status).
  QCoro::Task<void> writeRaw(QByteArray data) const;
  /// Removes the item; a missing item is not an error. Throws AccountStoreError::keychain(status).
  QCoro::Task<void> remove() const;

private:
  DeviceSecretStore secrets_;
};

} // namespace corvane
