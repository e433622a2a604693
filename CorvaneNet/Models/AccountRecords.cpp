#include "Models/AccountRecords.h"

namespace corvane {

VaultEntryMeta VaultEntryMeta::fromJSON(const JSON &json) {
  ObjectReader r(json);
  VaultEntryMeta meta;
  meta.provider = r.required<ProviderID>("provider");
  meta.label = r.required<std::string>("label");
  meta.keyLast4 = r.required<std::string>("key_last4");
  meta.baseURL = r.required<std::string>("base_url");
  meta.source = r.required<Source>("source");
  meta.mode = r.required<VaultMode>("mode");
  meta.createdAt = r.required<std::string>("created_at");
  meta.lastValidatedAt = r.requiredNullable<std::string>("last_validated_at");
  meta.status = r.required<Status>("status");
  return meta;
}

JSON VaultEntryMeta::toJSON() const {
  return ObjectWriter()
      .required("provider", provider)
      .required("label", label)
      .required("key_last4", keyLast4)
      .required("base_url", baseURL)
      .required("source", source)
      .required("mode", mode)
      .required("created_at", createdAt)
      .requiredNullable("last_validated_at", lastValidatedAt)
      .required("status", status)
      .take();
}

CapPolicy CapPolicy::fromJSON(const JSON &json) {
  ObjectReader r(json);
  CapPolicy policy;
  policy.monthlyUSD = r.required<std::string>("monthly_usd");
  policy.hardStop = r.required<bool>("hard_stop");
  policy.periodStart = r.required<std::string>("period_start");
  policy.spentUSD = r.required<std::string>("spent_usd");
  policy.reservedUSD = r.required<std::string>("reserved_usd");
  return policy;
}

JSON CapPolicy::toJSON() const {
  return ObjectWriter()
      .required("monthly_usd", monthlyUSD)
      .required("hard_stop", hardStop)
      .required("period_start", periodStart)
      .required("spent_usd", spentUSD)
      .required("reserved_usd", reservedUSD)
      .take();
}

CapDecision CapDecision::fromJSON(const JSON &json) {
  ObjectReader r(json);
  CapDecision decision;
  decision.allowed = r.required<bool>("allowed");
  decision.reason = r.optional<Reason>("reason");
  decision.worstCaseUSD = r.required<std::string>("worst_case_usd");
  decision.remainingUSD = r.required<std::string>("remaining_usd");
  return decision;
}

JSON CapDecision::toJSON() const {
  return ObjectWriter()
      .required("allowed", allowed)
      .optional("reason", reason)
      .required("worst_case_usd", worstCaseUSD)
      .required("remaining_usd", remainingUSD)
      .take();
}

ConsentState::FreeCloud ConsentState::FreeCloud::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FreeCloud consent;
  consent.version = r.required<std::string>("version");
  consent.acceptedAt = r.required<std::string>("accepted_at");
  return consent;
}

JSON ConsentState::FreeCloud::toJSON() const {
  return ObjectWriter().required("version", version).required("accepted_at", acceptedAt).take();
}

ConsentState ConsentState::fromJSON(const JSON &json) {
  ObjectReader r(json);
  ConsentState state;
  state.freeCloud = r.requiredNullable<FreeCloud>("free_cloud");
  state.receiptsSync = r.required<bool>("receipts_sync");
  return state;
}

JSON ConsentState::toJSON() const {
  return ObjectWriter().requiredNullable("free_cloud", freeCloud).required("receipts_sync", receiptsSync).take();
}

QuotaCounter QuotaCounter::fromJSON(const JSON &json) {
  ObjectReader r(json);
  QuotaCounter counter;
  counter.pool = r.required<std::string>("pool");
  counter.providerModel = r.optional<std::string>("provider_model");
  counter.remaining = r.requiredNullable<std::int64_t>("remaining");
  counter.limit = r.requiredNullable<std::int64_t>("limit");
  counter.approx = r.required<bool>("approx");
  counter.resetsAt = r.requiredNullable<std::string>("resets_at");
  counter.cooldownUntil = r.requiredNullable<std::string>("cooldown_until");
  counter.updatedAt = r.required<std::string>("updated_at");
  return counter;
}

JSON QuotaCounter::toJSON() const {
  return ObjectWriter()
      .required("pool", pool)
      .optional("provider_model", providerModel)
      .requiredNullable("remaining", remaining)
      .requiredNullable("limit", limit)
      .required("approx", approx)
      .requiredNullable("resets_at", resetsAt)
      .requiredNullable("cooldown_until", cooldownUntil)
      .required("updated_at", updatedAt)
      .take();
}

} // namespace corvane
