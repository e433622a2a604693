#include "Platform/SecretItemStore.h"

namespace corvane {

namespace {
std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}
} // namespace

int InMemorySecretItemStore::add(std::string_view service, std::string_view account, const std::string &value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_ != 0) return failure_;
  const auto now = clock_ ? clock_->now() : std::chrono::system_clock::now();
  const bool inserted = items_.try_emplace(key(service, account), Item{value, now}).second;
  return inserted ? SecretStatus::success : SecretStatus::duplicateItem;
}

int InMemorySecretItemStore::update(std::string_view service, std::string_view account, const std::string &value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_ != 0) return failure_;
  auto it = items_.find(key(service, account));
  if (it == items_.end()) return SecretStatus::itemNotFound;
  it->second.value = value;
  return SecretStatus::success;
}

int InMemorySecretItemStore::copy(std::string_view service, std::string_view account, std::string &value) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_ != 0) return failure_;
  auto it = items_.find(key(service, account));
  if (it == items_.end()) return SecretStatus::itemNotFound;
  value = it->second.value;
  return SecretStatus::success;
}

int InMemorySecretItemStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_ != 0) return failure_;
  return items_.erase(key(service, account)) > 0 ? SecretStatus::success : SecretStatus::itemNotFound;
}

int InMemorySecretItemStore::list(std::string_view service, std::vector<SecretItemInfo> &items) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_ != 0) return failure_;
  items.clear();
  for (const auto &[itemKey, item] : items_) {
    if (itemKey.first == service) items.push_back({itemKey.second, item.created});
  }
  return SecretStatus::success;
}

void InMemorySecretItemStore::failAllWith(int status) {
  std::lock_guard lock(mutex_);
  failure_ = status;
}

int InMemorySecretItemStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

} // namespace corvane
