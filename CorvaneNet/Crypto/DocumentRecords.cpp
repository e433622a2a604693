#include "Crypto/DocumentRecords.h"

#include "Crypto/JCS.h"
#include "Crypto/ReceiptVerifier.h"

#include <functional>

namespace corvane {

FlagshipReference FlagshipReference::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FlagshipReference reference;
  reference.model = r.required<std::string>("model");
  reference.inputPerMTokUSD = r.required<std::string>("input_per_mtok_usd");
  reference.outputPerMTokUSD = r.required<std::string>("output_per_mtok_usd");
  return reference;
}

JSON FlagshipReference::toJSON() const {
  return ObjectWriter()
      .required("model", model)
      .required("input_per_mtok_usd", inputPerMTokUSD)
      .required("output_per_mtok_usd", outputPerMTokUSD)
      .take();
}

FreeRouteLeg::Limits FreeRouteLeg::Limits::fromJSON(const JSON &json) {
  ObjectReader r(json);
  Limits limits;
  limits.requestsPerHourPerIP = r.optional<std::int64_t>("requests_per_hour_per_ip");
  limits.note = r.required<std::string>("note");
  return limits;
}

JSON FreeRouteLeg::Limits::toJSON() const {
  return ObjectWriter().optional("requests_per_hour_per_ip", requestsPerHourPerIP).required("note", note).take();
}

FreeRouteLeg FreeRouteLeg::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FreeRouteLeg leg;
  leg.id = r.required<ProviderID>("id");
  leg.order = r.required<std::int64_t>("order");
  leg.enabled = r.required<bool>("enabled");
  leg.baseURL = r.required<std::string>("base_url");
  leg.browserBaseURL = r.optional<std::string>("browser_base_url");
  leg.model = r.required<std::string>("model");
  leg.corsOK = r.required<bool>("cors_ok");
  leg.platforms = r.required<std::vector<Platform>>("platforms");
  leg.limits = r.required<Limits>("limits");
  leg.ttfbTimeoutMS = r.required<std::int64_t>("ttfb_timeout_ms");
  leg.rateHeaders = r.optional<RateHeaders>("rate_headers");
  return leg;
}

JSON FreeRouteLeg::toJSON() const {
  return ObjectWriter()
      .required("id", id)
      .required("order", order)
      .required("enabled", enabled)
      .required("base_url", baseURL)
      .optional("browser_base_url", browserBaseURL)
      .required("model", model)
      .required("cors_ok", corsOK)
      .required("platforms", platforms)
      .required("limits", limits)
      .required("ttfb_timeout_ms", ttfbTimeoutMS)
      .optional("rate_headers", rateHeaders)
      .take();
}

FreeRouteManifest FreeRouteManifest::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FreeRouteManifest manifest;
  manifest.manifestVersion = r.required<std::int64_t>("manifest_version");
  manifest.generatedAt = r.required<std::string>("generated_at");
  manifest.consentVersion = r.required<std::string>("consent_version");
  manifest.flagshipReference = r.required<FlagshipReference>("flagship_reference");
  manifest.legs = r.required<std::vector<FreeRouteLeg>>("legs");
  manifest.sig = r.required<std::string>("sig");
  manifest.kid = r.required<std::string>("kid");
  return manifest;
}

JSON FreeRouteManifest::toJSON() const {
  return ObjectWriter()
      .required("manifest_version", manifestVersion)
      .required("generated_at", generatedAt)
      .required("consent_version", consentVersion)
      .required("flagship_reference", flagshipReference)
      .required("legs", legs)
      .required("sig", sig)
      .required("kid", kid)
      .take();
}

ModelIndexEntry ModelIndexEntry::fromJSON(const JSON &json) {
  ObjectReader r(json);
  ModelIndexEntry entry;
  entry.id = r.required<std::string>("id");
  entry.aliases = r.required<std::vector<std::string>>("aliases");
  entry.name = r.required<std::string>("name");
  entry.contextLength = r.requiredNullable<std::int64_t>("context_length");
  entry.inputPerMTokUSD = r.requiredNullable<std::string>("input_per_mtok_usd");
  entry.outputPerMTokUSD = r.requiredNullable<std::string>("output_per_mtok_usd");
  entry.free = r.required<bool>("free");
  entry.zdr = r.required<bool>("zdr");
  entry.reasoning = r.required<bool>("reasoning");
  entry.toolCall = r.required<bool>("tool_call");
  entry.openWeights = r.required<bool>("open_weights");
  entry.qualityRank = r.requiredNullable<std::int64_t>("quality_rank");
  entry.sources = r.required<std::vector<Source>>("sources");
  return entry;
}

JSON ModelIndexEntry::toJSON() const {
  return ObjectWriter()
      .required("id", id)
      .required("aliases", aliases)
      .required("name", name)
      .requiredNullable("context_length", contextLength)
      .requiredNullable("input_per_mtok_usd", inputPerMTokUSD)
      .requiredNullable("output_per_mtok_usd", outputPerMTokUSD)
      .required("free", free)
      .required("zdr", zdr)
      .required("reasoning", reasoning)
      .required("tool_call", toolCall)
      .required("open_weights", openWeights)
      .requiredNullable("quality_rank", qualityRank)
      .required("sources", sources)
      .take();
}

ModelIndex ModelIndex::fromJSON(const JSON &json) {
  ObjectReader r(json);
  ModelIndex index;
  index.indexVersion = r.required<std::int64_t>("index_version");
  index.generatedAt = r.required<std::string>("generated_at");
  index.entries = r.required<std::vector<ModelIndexEntry>>("entries");
  index.sig = r.required<std::string>("sig");
  index.kid = r.required<std::string>("kid");
  return index;
}

JSON ModelIndex::toJSON() const {
  return ObjectWriter()
      .required("index_version", indexVersion)
      .required("generated_at", generatedAt)
      .required("entries", entries)
      .required("sig", sig)
      .required("kid", kid)
      .take();
}

ConnectedModel ConnectedModel::fromJSON(const JSON &json) {
  ObjectReader r(json);
  ConnectedModel model;
  model.provider = r.required<ProviderID>("provider");
  model.liveID = r.required<std::string>("live_id");
  model.index = r.optional<ModelIndexEntry>("index");
  model.poolSource = r.required<PoolSource>("pool_source");
  model.priceKnown = r.required<bool>("price_known");
  model.pinned = r.required<bool>("pinned");
  model.lastUsedAt = r.requiredNullable<std::string>("last_used_at");
  model.endpoint = r.optional<std::string>("endpoint");
  return model;
}

JSON ConnectedModel::toJSON() const {
  return ObjectWriter()
      .required("provider", provider)
      .required("live_id", liveID)
      .optional("index", index)
      .required("pool_source", poolSource)
      .required("price_known", priceKnown)
      .required("pinned", pinned)
      .requiredNullable("last_used_at", lastUsedAt)
      .optional("endpoint", endpoint)
      .take();
}

bool verifyDocumentText(std::string_view receivedJSON, std::string_view signature,
                        std::string_view publicKeyRaw) noexcept {
  try {
    const auto signatureBytes = base64URLDecode(signature);
    if (!signatureBytes) return false;
    return ReceiptVerifier::verifyEd25519(JCS::canonicalize(receivedJSON, "sig"), *signatureBytes, publicKeyRaw);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> documentsPublicKey() {
  constexpr std::string_view setting = CORVANE_DOCUMENTS_PUBLIC_KEY;
  if (setting.empty()) return std::nullopt;
  auto key = base64URLDecode(setting);
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

} // namespace corvane

namespace {

void combine(std::size_t &seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void combineOptional(std::size_t &seed, const corvane::RequiredNullable<T> &value) {
  combine(seed, value.hasValue() ? 1 : 0);
  if (value.hasValue()) combine(seed, std::hash<T>{}(*value));
}

} // namespace

std::size_t std::hash<corvane::ModelIndexEntry>::operator()(const corvane::ModelIndexEntry &entry) const noexcept {
  std::size_t seed = 0;
  const std::hash<std::string> text;
  const std::hash<bool> flag;
  combine(seed, text(entry.id));
  combine(seed, entry.aliases.size());
  for (const auto &alias : entry.aliases) combine(seed, text(alias));
  combine(seed, text(entry.name));
  combineOptional(seed, entry.contextLength);
  combineOptional(seed, entry.inputPerMTokUSD);
  combineOptional(seed, entry.outputPerMTokUSD);
  combine(seed, flag(entry.free));
  combine(seed, flag(entry.zdr));
  combine(seed, flag(entry.reasoning));
  combine(seed, flag(entry.toolCall));
  combine(seed, flag(entry.openWeights));
  combineOptional(seed, entry.qualityRank);
  combine(seed, entry.sources.size());
  for (const auto source : entry.sources) combine(seed, static_cast<std::size_t>(source));
  return seed;
}
