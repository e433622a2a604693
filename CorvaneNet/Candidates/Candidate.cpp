#include "Candidates/Candidate.h"

#include "Vault/CustomEndpoint.h"

namespace corvane {

Candidate Candidate::fromJSON(const JSON &json) {
  ObjectReader r(json);
  Candidate candidate;
  candidate.provider = r.required<ProviderID>("provider");
  candidate.model = r.required<std::string>("model");
  candidate.index = r.optional<ModelIndexEntry>("index");
  candidate.blocked = r.optional<SkipReason>("blocked");
  candidate.poolSource = r.required<PoolSource>("pool_source");
  candidate.privacyTier = r.required<PrivacyTier>("privacy_tier");
  candidate.endpoint = r.optional<std::string>("endpoint");
  return candidate;
}

JSON Candidate::toJSON() const {
  return ObjectWriter()
      .required("provider", provider)
      .required("model", model)
      .optional("index", index)
      .optional("blocked", blocked)
      .required("pool_source", poolSource)
      .required("privacy_tier", privacyTier)
      .optional("endpoint", endpoint)
      .take();
}

std::string cooldownKey(ProviderID provider, std::string_view model) {
  const std::string_view raw = rawValue(provider);
  std::string key;
  key.reserve(raw.size() + 1 + model.size());
  key.append(raw).append(1, ':').append(model);
  return key;
}

std::string cooldownKey(ProviderID provider, std::string_view model, const std::optional<std::string> &endpoint) {
  std::string key = cooldownKey(provider, model);
  if (provider == ProviderID::custom && endpoint) key += " @ " + CustomEndpoint::identity(*endpoint);
  return key;
}

} // namespace corvane
