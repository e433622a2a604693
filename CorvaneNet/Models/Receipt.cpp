#include "Models/Receipt.h"

#include <algorithm>

namespace corvane {

FailoverTraceEntry FailoverTraceEntry::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FailoverTraceEntry entry;
  entry.seq = r.required<std::int64_t>("seq");
  entry.provider = r.required<ProviderID>("provider");
  entry.model = r.required<std::string>("model");
  entry.poolSource = r.required<PoolSource>("pool_source");
  entry.outcome = r.required<AttemptOutcome>("outcome");
  entry.skipReason = r.optional<SkipReason>("skip_reason");
  entry.httpStatus = r.optional<std::int64_t>("http_status");
  entry.errorCode = r.optional<std::string>("error_code");
  entry.retryAfterS = r.optional<double>("retry_after_s");
  entry.latencyMS = r.optional<std::int64_t>("latency_ms");
  entry.startedAt = r.required<std::string>("started_at");
  return entry;
}

JSON FailoverTraceEntry::toJSON() const {
  return ObjectWriter()
      .required("seq", seq)
      .required("provider", provider)
      .required("model", model)
      .required("pool_source", poolSource)
      .required("outcome", outcome)
      .optional("skip_reason", skipReason)
      .optional("http_status", httpStatus)
      .optional("error_code", errorCode)
      .optional("retry_after_s", retryAfterS)
      .optional("latency_ms", latencyMS)
      .required("started_at", startedAt)
      .take();
}

std::string_view badgeTitle(ReceiptSourceKind kind) {
  switch (kind) {
  case ReceiptSourceKind::plan: return "$0.00 Plan";
  case ReceiptSourceKind::byok: return "BYOK";
  case ReceiptSourceKind::freeCloud: return "Free Cloud";
  case ReceiptSourceKind::local: return "Local";
  }
  return "BYOK";
}

std::string_view badgeText(ReceiptSourceKind kind) { return badgeTitle(kind); }

std::string accessibilityLabel(ReceiptSourceKind kind) {
  return "Cost source: " + std::string(badgeTitle(kind));
}

ReceiptV2::Usage ReceiptV2::Usage::fromJSON(const JSON &json) {
  ObjectReader r(json);
  Usage usage;
  usage.inputTokens = r.requiredNullable<std::int64_t>("input_tokens");
  usage.outputTokens = r.requiredNullable<std::int64_t>("output_tokens");
  usage.source = r.required<Source>("source");
  return usage;
}

JSON ReceiptV2::Usage::toJSON() const {
  return ObjectWriter()
      .requiredNullable("input_tokens", inputTokens)
      .requiredNullable("output_tokens", outputTokens)
      .required("source", source)
      .take();
}

ReceiptV2::KeyReference ReceiptV2::KeyReference::fromJSON(const JSON &json) {
  ObjectReader r(json);
  KeyReference ref;
  ref.vaultMode = r.required<VaultMode>("vault_mode");
  ref.keyLast4 = r.requiredNullable<std::string>("key_last4");
  return ref;
}

JSON ReceiptV2::KeyReference::toJSON() const {
  return ObjectWriter().required("vault_mode", vaultMode).requiredNullable("key_last4", keyLast4).take();
}

ReceiptV2::Signer ReceiptV2::Signer::fromJSON(const JSON &json) {
  ObjectReader r(json);
  Signer signer;
  signer.kind = r.required<Kind>("kind");
  signer.kid = r.required<std::string>("kid");
  return signer;
}

JSON ReceiptV2::Signer::toJSON() const {
  return ObjectWriter().required("kind", kind).required("kid", kid).take();
}

ReceiptV2 ReceiptV2::fromJSON(const JSON &json) {
  ObjectReader r(json);
  ReceiptV2 receipt;
  receipt.receiptVersion = r.required<std::string>("receipt_version");
  receipt.id = r.required<std::string>("id");
  receipt.kind = r.required<Kind>("kind");
  receipt.parentID = r.optional<std::string>("parent_id");
  receipt.children = r.optional<std::vector<std::string>>("children");
  receipt.status = r.required<Status>("status");
  receipt.platform = r.required<Platform>("platform");
  receipt.routeMode = r.required<RouteMode>("route_mode");
  receipt.createdAt = r.required<std::string>("created_at");
  receipt.completedAt = r.required<std::string>("completed_at");
  receipt.modelUsed = r.requiredNullable<std::string>("model_used");
  receipt.modelRequested = r.required<std::string>("model_requested");
  receipt.provider = r.requiredNullable<ProviderID>("provider");
  receipt.poolSource = r.requiredNullable<PoolSource>("pool_source");
  receipt.privacyTier = r.required<PrivacyTier>("privacy_tier");
  receipt.keyRef = r.optional<KeyReference>("key_ref");
  receipt.usage = r.required<Usage>("usage");
  receipt.providerCostUSD = r.requiredNullable<std::string>("provider_cost_usd");
  receipt.costBasis = r.required<CostBasis>("cost_basis");
  receipt.savedVsFlagshipUSD = r.requiredNullable<std::string>("saved_vs_flagship_usd");
  receipt.flagshipReference = r.required<std::string>("flagship_reference");
  receipt.latencyMS = r.required<std::int64_t>("latency_ms");
  receipt.ttfbMS = r.requiredNullable<std::int64_t>("ttfb_ms");
  receipt.failoverTrace = r.required<std::vector<FailoverTraceEntry>>("failover_trace");
  receipt.signer = r.required<Signer>("signer");
  receipt.prevHash = r.required<std::string>("prev_hash");
  receipt.sig = r.required<std::string>("sig");
  return receipt;
}

JSON ReceiptV2::toJSON() const {
  return ObjectWriter()
      .required("receipt_version", receiptVersion)
      .required("id", id)
      .required("kind", kind)
      .optional("parent_id", parentID)
      .optional("children", children)
      .required("status", status)
      .required("platform", platform)
      .required("route_mode", routeMode)
      .required("created_at", createdAt)
      .required("completed_at", completedAt)
      .requiredNullable("model_used", modelUsed)
      .required("model_requested", modelRequested)
      .requiredNullable("provider", provider)
      .requiredNullable("pool_source", poolSource)
      .required("privacy_tier", privacyTier)
      .optional("key_ref", keyRef)
      .required("usage", usage)
      .requiredNullable("provider_cost_usd", providerCostUSD)
      .required("cost_basis", costBasis)
      .requiredNullable("saved_vs_flagship_usd", savedVsFlagshipUSD)
      .required("flagship_reference", flagshipReference)
      .required("latency_ms", latencyMS)
      .requiredNullable("ttfb_ms", ttfbMS)
      .required("failover_trace", failoverTrace)
      .required("signer", signer)
      .required("prev_hash", prevHash)
      .required("sig", sig)
      .take();
}

ReceiptSourceKind ReceiptV2::sourceKind() const { return sourceKindFrom(*this); }

bool ReceiptV2::promptSent() const {
  if (status == Status::ok || status == Status::partial) return true;
  // An attempt the egress rules refused was never sent.
  return std::any_of(failoverTrace.begin(), failoverTrace.end(), [](const FailoverTraceEntry &entry) {
    return entry.outcome != AttemptOutcome::skipped && entry.errorCode != std::optional<std::string>("egress_blocked");
  });
}

bool ReceiptV2::answered() const {
  if (status == Status::ok || status == Status::partial || ttfbMS.hasValue()) return true;
  return std::any_of(failoverTrace.begin(), failoverTrace.end(),
                     [](const FailoverTraceEntry &entry) { return entry.outcome == AttemptOutcome::ok; });
}

ReceiptSourceKind sourceKindFrom(const ReceiptV2 &receipt) {
  if (receipt.platform == Platform::macos && receipt.id.starts_with("plan_")) return ReceiptSourceKind::plan;

  if (receipt.poolSource.hasValue()) {
    switch (*receipt.poolSource) {
    case PoolSource::freeCloud: return ReceiptSourceKind::freeCloud;
    case PoolSource::byokFree:
    case PoolSource::byokPaid:
    case PoolSource::referralCredit: return ReceiptSourceKind::byok;
    case PoolSource::onDevice: return ReceiptSourceKind::local;
    }
  }
  if ((receipt.provider.hasValue() && isLocalProvider(*receipt.provider)) || receipt.routeMode == RouteMode::offline) {
    return ReceiptSourceKind::local;
  }

  // ASCII lower-casing is enough: the one name that matters is ASCII.
  std::string model = receipt.modelUsed.hasValue() ? *receipt.modelUsed : receipt.modelRequested;
  for (char &c : model) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return model == "corvane-free" ? ReceiptSourceKind::freeCloud : ReceiptSourceKind::byok;
}

bool ReceiptV2::integersExact() const {
  const auto exact = [](const std::optional<std::int64_t> &value) { return !value || isExactInteger(*value); };
  if (!exact(usage.inputTokens.wrappedValue) || !exact(usage.outputTokens.wrappedValue)) return false;
  if (!isExactInteger(latencyMS) || !exact(ttfbMS.wrappedValue)) return false;
  return std::all_of(failoverTrace.begin(), failoverTrace.end(), [&](const FailoverTraceEntry &entry) {
    return isExactInteger(entry.seq) && exact(entry.httpStatus) && exact(entry.latencyMS);
  });
}

} // namespace corvane
