#pragma once

// The receipt of a whole planner/worker run: it lists the run's child receipts, sums their cost
// and token usage, takes the weakest privacy tier among them and merges their failover traces.
// Built here unsigned and unlinked; the engine links, signs and appends it through the receipt
// chain after every child.

#include "Models/Receipt.h"
#include "Candidates/Candidate.h"
#include "Crypto/DocumentRecords.h"
#include "Models/WireEnums.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class ParentReceipt final {
public:
  ParentReceipt() = delete;

  /// What the run hands over at its end.
  struct Inputs {
    std::string parentID;
    std::chrono::system_clock::time_point startTime;
    std::chrono::system_clock::time_point endTime;
    /// The child receipts in the order they joined the run.
    std::vector<ReceiptV2> children;
    /// The candidate whose planner call returned text, when there was one.
    std::optional<Candidate> plannerCandidate;
    ReceiptV2::Status status{};
  };

  /// The parent record with `prevHash` the genesis hash and `sig` "". Savings are measured against
  /// the planner's own prices when its index entry has both, else against the manifest's
  /// flagship (and then left null).
  static ReceiptV2 build(const Inputs &inputs, Platform platform, const FreeRouteManifest &manifest,
                         const std::string &signerKid);

  /// The lowest tier among the children (public < provider < zdr < on-device); on-device when
  /// there are none.
  static PrivacyTier weakestTier(const std::vector<ReceiptV2> &children);

  /// The children's traces one after another, each entry renumbered by its position from 0.
  static std::vector<FailoverTraceEntry> mergedTrace(const std::vector<ReceiptV2> &children);
};

} // namespace corvane
