#pragma once

// Text secrets of this computer, one secret item per (service, account), kept in the keyring
// through the secret-item store. No cache: every call goes to the store, on the store's own worker
// thread, and is awaited from a coroutine.

#include "Platform/SecretItemStore.h"
#include "SQLite/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// A failed device-secret call: a keyring status, or an empty value refused before any call.
class DeviceSecretError : public std::exception {
public:
  enum class Kind { keychain, emptyValue };

  static DeviceSecretError keychain(std::int32_t status) { return DeviceSecretError(Kind::keychain, status); }
  static DeviceSecretError emptyValue() { return DeviceSecretError(Kind::emptyValue, 0); }

  Kind kind() const noexcept { return kind_; }
  /// The keyring status of a `keychain` error (0 for `emptyValue`).
  std::int32_t status() const noexcept { return status_; }
  const char *what() const noexcept override;
  std::string userMessage() const;

  /// Equal when both are `emptyValue`, or both are `keychain` with the same status.
  bool operator==(const DeviceSecretError &other) const noexcept {
    return kind_ == other.kind_ && (kind_ == Kind::emptyValue || status_ == other.status_);
  }

private:
  DeviceSecretError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

/// A store of UTF-8 text secrets under one service. A plain value: copies share the item store and
/// the worker thread, and may be used from any thread that runs an event loop.
class DeviceSecretStore {
public:
  static constexpr std::string_view defaultService = "ai.corvane.mac";

  explicit DeviceSecretStore(std::shared_ptr<SecretItemStore> items, std::string service = std::string(defaultService));

  const std::string &service() const { return service_; }

  /// Stores `value` exactly (no trimming) under `account`, replacing what was there. Throws
  /// DeviceSecretError: emptyValue for an empty value (nothing is touched), keychain(-50) for a
  /// value that is not UTF-8 text, keychain(status) when the store fails.
  QCoro::Task<void> store(std::string value, std::string account) const;

  /// The text under `account`, absent when there is none. Throws DeviceSecretError::keychain with
  /// the store's status, or with -26275 when the stored bytes are not UTF-8 text.
  QCoro::Task<std::optional<std::string>> read(std::string account) const;

  /// The texts under `accounts`, in order, read in one turn of the worker thread; each absent when
  /// there is none. The first failure throws as `read` does.
  QCoro::Task<std::vector<std::optional<std::string>>> readAll(std::vector<std::string> accounts) const;

  /// Removes the item of `account`; a missing item is not an error. Throws
  /// DeviceSecretError::keychain(status) on any other failure.
  QCoro::Task<void> remove(std::string account) const;

private:
  std::shared_ptr<SecretItemStore> items_;
  std::shared_ptr<SerialExecutor> executor_;
  std::string service_;
};

} // namespace corvane
