#pragma once

// Generic secret items keyed by (service, account), with binary-safe values. Calls block: stores
// that use it run them on their own worker thread. Results are status numbers as the callers
// compare them. Services and accounts are UTF-8 text without NUL characters; a backend may refuse
// anything else with SecretStatus::param. Backends: InMemorySecretItemStore (below) and the
// keyring's LibsecretSecretItemStore (Vault/).

#include "Platform/Clock.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

/// Status numbers of the secret store.
namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
inline constexpr int decode = -26275;
inline constexpr int param = -50;
/// There is no keyring service, or its collection is locked (nothing is ever prompted).
inline constexpr int unavailable = -25291;
} // namespace SecretStatus

struct SecretItemInfo {
  std::string account;
  WallTime created;
  bool operator==(const SecretItemInfo &) const = default;
};

class SecretItemStore {
public:
  virtual ~SecretItemStore() = default;

  /// Adds a new item; duplicateItem when (service, account) already exists.
  virtual int add(std::string_view service, std::string_view account, const std::string &value) = 0;
  /// Replaces the value of an existing item; itemNotFound when there is none.
  virtual int update(std::string_view service, std::string_view account, const std::string &value) = 0;
  /// Reads the value of an item into `value`; itemNotFound when there is none.
  virtual int copy(std::string_view service, std::string_view account, std::string &value) = 0;
  /// Removes an item; itemNotFound when there is none.
  virtual int remove(std::string_view service, std::string_view account) = 0;
  /// Lists the accounts of a service with their creation times (itemNotFound when there are none
  /// is not used: an empty list is success).
  virtual int list(std::string_view service, std::vector<SecretItemInfo> &items) = 0;
};

/// A thread-safe in-memory store for tests, with a hook to inject failures.
class InMemorySecretItemStore final : public SecretItemStore {
public:
  explicit InMemorySecretItemStore(std::shared_ptr<Clock> clock = nullptr) : clock_(std::move(clock)) {}

  int add(std::string_view service, std::string_view account, const std::string &value) override;
  int update(std::string_view service, std::string_view account, const std::string &value) override;
  int copy(std::string_view service, std::string_view account, std::string &value) override;
  int remove(std::string_view service, std::string_view account) override;
  int list(std::string_view service, std::vector<SecretItemInfo> &items) override;

  /// When set, every call returns this status first (0 clears it).
  void failAllWith(int status);
  /// Number of calls made, for tests that prove nothing was touched.
  int calls() const;

private:
  struct Item {
    std::string value;
    WallTime created;
  };
  mutable std::mutex mutex_;
  std::shared_ptr<Clock> clock_;
  std::map<std::pair<std::string, std::string>, Item> items_;
  int failure_ = 0;
  int calls_ = 0;
};

} // namespace corvane
