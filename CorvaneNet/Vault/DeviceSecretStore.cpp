#include "Vault/DeviceSecretStore.h"

#include "Vault/UTF8Text.h"

#include <utility>

namespace corvane {

// Each job is a named local moved into SerialExecutor::run: g++ 12 miscompiles a lambda temporary
// passed by value to a coroutine inside a co_await (it copies the closure bitwise, and a moved
// std::string then frees memory it does not own).

namespace {

QCoro::Task<void> storeItem(std::shared_ptr<SecretItemStore> items, std::shared_ptr<SerialExecutor> executor,
                            std::string service, std::string value, std::string account) {
  if (value.empty()) throw DeviceSecretError::emptyValue();
  if (!isValidUTF8(value)) throw DeviceSecretError::keychain(SecretStatus::param);
  auto job = [items, service = std::move(service), value = std::move(value), account = std::move(account)] {
    // Update first; add only when there is nothing to update. A duplicate from an add racing
    // another writer is reported to the caller, who may try again.
    int status = items->update(service, account, value);
    if (status == SecretStatus::itemNotFound) status = items->add(service, account, value);
    if (status != SecretStatus::success) throw DeviceSecretError::keychain(status);
  };
  co_await executor->run(std::move(job));
}

/// One item's text, on the worker thread.
std::optional<std::string> copyText(SecretItemStore &items, const std::string &service, const std::string &account) {
  std::string value;
  const int status = items.copy(service, account, value);
  if (status == SecretStatus::itemNotFound) return std::nullopt;
  if (status != SecretStatus::success) throw DeviceSecretError::keychain(status);
  if (!isValidUTF8(value)) throw DeviceSecretError::keychain(SecretStatus::decode);
  return value;
}

QCoro::Task<std::optional<std::string>> readItem(std::shared_ptr<SecretItemStore> items,
                                                 std::shared_ptr<SerialExecutor> executor, std::string service,
                                                 std::string account) {
  auto job = [items, service = std::move(service), account = std::move(account)]() -> std::optional<std::string> {
    return copyText(*items, service, account);
  };
  co_return co_await executor->run(std::move(job));
}

QCoro::Task<std::vector<std::optional<std::string>>> readItems(std::shared_ptr<SecretItemStore> items,
                                                               std::shared_ptr<SerialExecutor> executor,
                                                               std::string service, std::vector<std::string> accounts) {
  auto job = [items, service = std::move(service), accounts = std::move(accounts)] {
    std::vector<std::optional<std::string>> values;
    values.reserve(accounts.size());
    for (const auto &account : accounts) values.push_back(copyText(*items, service, account));
    return values;
  };
  co_return co_await executor->run(std::move(job));
}

QCoro::Task<void> removeItem(std::shared_ptr<SecretItemStore> items, std::shared_ptr<SerialExecutor> executor,
                             std::string service, std::string account) {
  auto job = [items, service = std::move(service), account = std::move(account)] {
    const int status = items->remove(service, account);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) {
      throw DeviceSecretError::keychain(status);
    }
  };
  co_await executor->run(std::move(job));
}

} // namespace

const char *DeviceSecretError::what() const noexcept {
  return kind_ == Kind::emptyValue ? "device secret: empty value" : "device secret: keyring failure";
}

std::string DeviceSecretError::userMessage() const {
  if (kind_ == Kind::emptyValue) return "The secret is empty.";
  if (status_ == SecretStatus::unavailable) return "The keyring is not available or is locked.";
  return "The keyring could not be used.";
}

DeviceSecretStore::DeviceSecretStore(std::shared_ptr<SecretItemStore> items, std::string service)
    : items_(std::move(items)), executor_(std::make_shared<SerialExecutor>()), service_(std::move(service)) {}

QCoro::Task<void> DeviceSecretStore::store(std::string value, std::string account) const {
  return storeItem(items_, executor_, service_, std::move(value), std::move(account));
}

QCoro::Task<std::optional<std::string>> DeviceSecretStore::read(std::string account) const {
  return readItem(items_, executor_, service_, std::move(account));
}

QCoro::Task<std::vector<std::optional<std::string>>> DeviceSecretStore::readAll(std::vector<std::string> accounts) const {
  return readItems(items_, executor_, service_, std::move(accounts));
}

QCoro::Task<void> DeviceSecretStore::remove(std::string account) const {
  return removeItem(items_, executor_, service_, std::move(account));
}

} // namespace corvane
