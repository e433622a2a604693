#pragma once

// The stored provider API keys: the routing engine reads a provider's key and lists the stored
// keys; the application stores and removes them. Providers are named by their wire texts. Every
// operation may fail with its implementation's errors.

#include "Models/AccountRecords.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

/// How one endpoint of a provider stands: usable, or why its keys cannot be used now.
enum class EndpointStanding {
  usable,
  /// Every enabled account's key was refused by the endpoint.
  refused,
  /// Every enabled account's key is cooling down after the endpoint refused requests.
  cooling,
  /// Accounts of the endpoint are stored, but every one is paused.
  paused,
  /// No account of the endpoint is stored.
  removed,
};

class DeviceVault {
public:
  virtual ~DeviceVault() = default;
  /// The stored key of a provider, or none.
  virtual QCoro::Task<std::optional<std::string>> key(std::string provider) = 0;
  /// The stored key of a provider for a request to `endpoint`, the base URL that `list()` gave
  /// with the provider; none when no key of that endpoint is stored. A vault that keeps one key
  /// per provider gives `key(provider)`; one that keeps keys of several endpoints of a provider
  /// never gives a key of another endpoint, whatever changed since `list()`.
  virtual QCoro::Task<std::optional<std::string>> keyFor(std::string provider, std::string /*endpoint*/) {
    return key(std::move(provider));
  }
  /// How the endpoint `endpoint` of a provider stands. A vault that keeps one key per provider
  /// knows only whether it has a key for it.
  virtual QCoro::Task<EndpointStanding> standing(std::string provider, std::string endpoint) {
    auto reading = keyFor(std::move(provider), std::move(endpoint));
    const auto found = co_await reading;
    co_return found ? EndpointStanding::usable : EndpointStanding::removed;
  }
  /// Stores `secret` as the key of `provider` with its metadata, replacing an earlier key.
  virtual QCoro::Task<void> store(std::string secret, std::string provider, VaultEntryMeta meta) = 0;
  /// Removes the key of `provider`; a missing key is not an error.
  virtual QCoro::Task<void> remove(std::string provider) = 0;
  /// The metadata of the stored keys.
  virtual QCoro::Task<std::vector<VaultEntryMeta>> list() = 0;
};

} // namespace corvane
