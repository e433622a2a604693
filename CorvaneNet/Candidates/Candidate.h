#pragma once

// One route candidate: who serves which model, whose quota or credit pays, how private the route
// is, the model's index entry when known, and a reason decided before failover why it must not be
// tried. Built by the route decision, the local-model router and delegation.

#include "Crypto/DocumentRecords.h"
#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct Candidate {
  ProviderID provider{};
  std::string model;
  PoolSource poolSource{};
  PrivacyTier privacyTier{};
  std::optional<ModelIndexEntry> index = std::nullopt;
  std::optional<SkipReason> blocked = std::nullopt;

  bool operator==(const Candidate &) const = default;

  /// Keys in the order "provider", "model", "index", "blocked", "pool_source", "privacy_tier";
  /// "index" and "blocked" are left out when absent.
  static Candidate fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The key of a provider's model in cooldowns, measured latencies and free-cloud counters: the
/// provider's wire text, a colon and the model id ("groq:llama-3.3-70b-versatile").
std::string cooldownKey(ProviderID provider, std::string_view model);
inline std::string cooldownKey(const Candidate &candidate) {
  return cooldownKey(candidate.provider, candidate.model);
}

} // namespace corvane
