/*
 * Implements the session store as thin wrappers over one DeviceSecretStore item. Each public
 * method hands a copy of secrets_ to a free coroutine. That coroutine calls read, store or remove
 * on the fixed item account and turns DeviceSecretError into AccountStoreError. Reads decode the
 * text into a StoredSession; writeRaw takes an already encoded document.
 */
#include "Auth/AccountSessionStore.h"

#include <utility>

namespace corvane {

namespace {

const std::string kItemAccount(AccountSessionStore::itemAccount);

/// The store's error for a failed device-secret call. Bytes that are not text are no session.
AccountStoreError storeError(const DeviceSecretError &error) {
  // Only keyring errors whose status is not decode keep their status; a decode status or any other
  // error kind becomes decode.
  if (error.kind() == DeviceSecretError::Kind::keychain && error.status() != SecretStatus::decode) {
    return AccountStoreError::keychain(error.status());
  }
  return AccountStoreError::decode();
}

// Takes the store by value, so the coroutine owns its copy while suspended.
QCoro::Task<std::optional<StoredSession>> readItem(DeviceSecretStore secrets) {
  std::optional<std::string> data;
  try {
    data = co_await secrets.read(kItemAccount);
  } catch (const DeviceSecretError &error) {
    throw storeError(error);
  }
  // A missing item is not an error and gives an absent session.
  if (!data) co_return std::nullopt;
  StoredSession session = StoredSession::decode(*data);
  co_return session;
}

QCoro::Task<void> writeItem(DeviceSecretStore secrets, QByteArray data) {
  try {
    // The device-secret store replaces in place: update, else add.
    co_await secrets.store(data.toStdString(), kItemAccount);
  } catch (const DeviceSecretError &error) {
    throw storeError(error);
  }
}

// Encodes first and reuses writeItem, so write and writeRaw store the same way.
QCoro::Task<void> writeSession(DeviceSecretStore secrets, StoredSession session) {
  QByteArray data = session.encode();
  auto write = writeItem(std::move(secrets), std::move(data));
  co_await std::move(write);
}

QCoro::Task<void> removeItem(DeviceSecretStore secrets) {
  try {
    co_await secrets.remove(kItemAccount);
  } catch (const DeviceSecretError &error) {
    throw storeError(error);
  }
}

} // namespace

AccountSessionStore::AccountSessionStore(std::shared_ptr<SecretItemStore> items, std::string service)
    : secrets_(std::move(items), std::move(service)) {}

QCoro::Task<std::optional<StoredSession>> AccountSessionStore::read() const { return readItem(secrets_); }

QCoro::Task<void> AccountSessionStore::write(StoredSession session) const {
  return writeSession(secrets_, std::move(session));
}

QCoro::Task<void> AccountSessionStore::writeRaw(QByteArray data) const { return writeItem(secrets_, std::move(data)); }

QCoro::Task<void> AccountSessionStore::remove() const { return removeItem(secrets_); }

} // namespace corvane
