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
  /// For a custom endpoint's model: the base URL of the endpoint that listed it; the attempt goes
  /// there and nowhere else.
  std::optional<std::string> endpoint = std::nullopt;

  bool operator==(const Candidate &) const = default;

  /// Keys in the order "provider", "model", "index", "blocked", "pool_source", "privacy_tier",
  /// "endpoint"; "index", "blocked" and "endpoint" are left out when absent.
  static Candidate fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The key of a provider's model in cooldowns, measured latencies and free-cloud counters: the
/// provider's wire text, a colon and the model id ("groq:llama-3.3-70b-versatile").
std::string cooldownKey(ProviderID provider, std::string_view model);
/// `cooldownKey` of a provider and model; a custom endpoint's model adds " @ " and the endpoint's
/// origin, so that one endpoint's cooldown never holds back another's model.
std::string cooldownKey(ProviderID provider, std::string_view model, const std::optional<std::string> &endpoint);
inline std::string cooldownKey(const Candidate &candidate) {
  return cooldownKey(candidate.provider, candidate.model, candidate.endpoint);
}

} // namespace corvane
