#pragma once

// The routing engine's view of the stored API keys: which providers have one, and the key itself.

#include "Models/AccountRecords.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

class DeviceVault {
public:
  virtual ~DeviceVault() = default;
  /// The metadata of the stored keys, at most one entry per provider.
  virtual QCoro::Task<std::vector<VaultEntryMeta>> list() = 0;
  /// The stored key of a provider (its wire text), or none.
  virtual QCoro::Task<std::optional<std::string>> key(std::string provider) = 0;
};

} // namespace corvane
