#include "Engine/ParentReceipt.h"

#include "Candidates/USDAtoms.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ReceiptBuilder.h"
#include "Models/WireDate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

std::optional<std::string> CorvaneEngine::aggregateCost(const std::vector<ReceiptV2> &children) {
  if (children.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto &child : children) {
    if (!child.providerCostUSD.hasValue()) return std::nullopt;
    const auto atoms = USDAtoms::parse(*child.providerCostUSD);
    if (!atoms) return std::nullopt;
    // A sum beyond 64 bits of atoms is no known cost, not a wrapped-around small one.
    if (*atoms > std::numeric_limits<std::uint64_t>::max() - total) return std::nullopt;
    total += *atoms;
  }
  return USDAtoms::format(total);
}

ReceiptV2::Usage CorvaneEngine::aggregateUsage(const std::vector<ReceiptV2> &children) {
  const ReceiptV2::Usage unknown{std::nullopt, std::nullopt, ReceiptV2::Usage::Source::unknown};
  if (children.empty()) return unknown;
  std::int64_t input = 0;
  std::int64_t output = 0;
  for (const auto &child : children) {
    const auto &usage = child.usage;
    if (usage.source != ReceiptV2::Usage::Source::reported || !usage.inputTokens.hasValue() ||
        !usage.outputTokens.hasValue()) {
      return unknown;
    }
    if (__builtin_add_overflow(input, *usage.inputTokens, &input) ||
        __builtin_add_overflow(output, *usage.outputTokens, &output) || !ReceiptV2::isExactInteger(input) ||
        !ReceiptV2::isExactInteger(output)) {
      return unknown;
    }
  }
  return ReceiptV2::Usage{input, output, ReceiptV2::Usage::Source::reported};
}

PrivacyTier ParentReceipt::weakestTier(const std::vector<ReceiptV2> &children) {
  // The enumeration is declared from the weakest tier to the strongest.
  PrivacyTier weakest = PrivacyTier::onDevice;
  for (const auto &child : children) {
    if (static_cast<int>(child.privacyTier) < static_cast<int>(weakest)) weakest = child.privacyTier;
  }
  return weakest;
}

std::vector<FailoverTraceEntry> ParentReceipt::mergedTrace(const std::vector<ReceiptV2> &children) {
  std::vector<FailoverTraceEntry> merged;
  for (const auto &child : children) {
    for (auto entry : child.failoverTrace) {
      entry.seq = static_cast<std::int64_t>(merged.size());
      merged.push_back(std::move(entry));
    }
  }
  return merged;
}

ReceiptV2 ParentReceipt::build(const Inputs &inputs, Platform platform, const FreeRouteManifest &manifest,
                               const std::string &signerKid) {
  const auto &planner = inputs.plannerCandidate;
  std::optional<FlagshipReference> plannerPriced;
  if (planner && planner->index && planner->index->inputPerMTokUSD.hasValue() &&
      planner->index->outputPerMTokUSD.hasValue()) {
    plannerPriced =
        FlagshipReference{planner->model, *planner->index->inputPerMTokUSD, *planner->index->outputPerMTokUSD};
  }

  ReceiptV2 receipt;
  receipt.receiptVersion = "cv.v2";
  receipt.id = inputs.parentID;
  receipt.kind = ReceiptV2::Kind::orchestrated;
  receipt.parentID = std::nullopt;
  std::vector<std::string> childIDs;
  childIDs.reserve(inputs.children.size());
  for (const auto &child : inputs.children) childIDs.push_back(child.id);
  receipt.children = std::move(childIDs);
  receipt.status = inputs.status;
  receipt.platform = platform;
  receipt.routeMode = RouteMode::orchestrate;
  receipt.createdAt = WireDate::format(inputs.startTime);
  receipt.completedAt = WireDate::format(inputs.endTime);
  receipt.modelUsed = inputs.children.empty() ? RequiredNullable<std::string>()
                                              : inputs.children.front().modelUsed;
  receipt.modelRequested = planner ? planner->model : "auto";
  if (planner) {
    receipt.provider = RequiredNullable<ProviderID>(planner->provider);
    receipt.poolSource = RequiredNullable<PoolSource>(planner->poolSource);
  }
  receipt.privacyTier = weakestTier(inputs.children);
  receipt.keyRef = std::nullopt;
  receipt.usage = CorvaneEngine::aggregateUsage(inputs.children);
  receipt.providerCostUSD = RequiredNullable<std::string>(CorvaneEngine::aggregateCost(inputs.children));
  if (!receipt.providerCostUSD.hasValue()) {
    receipt.costBasis = ReceiptV2::CostBasis::unknown;
  } else if (*receipt.providerCostUSD == "0") {
    receipt.costBasis = ReceiptV2::CostBasis::free;
  } else {
    receipt.costBasis = ReceiptV2::CostBasis::listPrice;
  }
  if (plannerPriced) {
    receipt.savedVsFlagshipUSD = RequiredNullable<std::string>(
        ReceiptBuilder::savedVsFlagship(receipt.usage, receipt.providerCostUSD.wrappedValue, *plannerPriced));
    receipt.flagshipReference = plannerPriced->model;
  } else {
    receipt.flagshipReference = manifest.flagshipReference.model;
  }
  const double millis = std::chrono::duration<double, std::milli>(inputs.endTime - inputs.startTime).count();
  const double rounded = std::round(millis); // halves away from zero
  receipt.latencyMS = rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
  receipt.ttfbMS = std::nullopt;
  receipt.failoverTrace = mergedTrace(inputs.children);
  receipt.signer = ReceiptV2::Signer{
      platform == Platform::server ? ReceiptV2::Signer::Kind::server : ReceiptV2::Signer::Kind::device, signerKid};
  receipt.prevHash = std::string(ReceiptVerifier::genesisHash);
  receipt.sig = "";
  return receipt;
}

} // namespace corvane
