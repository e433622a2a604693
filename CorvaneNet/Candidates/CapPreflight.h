#pragma once

// The spend-cap preflight: does the worst-case cost of a request fit into what is left of the
// monthly cap? Money in USD atoms (1e-8 USD) with 128-bit intermediates; never fails.

#include "Models/AccountRecords.h"
#include "Crypto/DocumentRecords.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

class CapPreflight final {
public:
  CapPreflight() = delete;

  /// The output tokens assumed when a request sets no limit.
  static constexpr std::int64_t defaultMaxOutputTokens = 4096;

  /// - No model or an unreadable price: refused, `priceUnknown`, worst case "0".
  /// - Unreadable cap amounts, negative token counts, or a worst case beyond 64 bits: refused,
  ///   `wouldExceed`, worst case "0".
  /// - A zero cap against a model with a price above zero: refused, `capZeroPaidModel`.
  /// - Otherwise allowed exactly when the remaining amount covers the worst case (the exact cost
  ///   of the input and output budgets, rounded up to the atom).
  /// `remainingUSD` is monthly − spent − reserved, or 0 when that is not a positive amount.
  static CapDecision evaluate(const CapPolicy &cap, const std::optional<ModelIndexEntry> &model,
                              std::optional<std::int64_t> maxOutputTokens, std::int64_t inputTokens);

  /// The policy assumed when the ledger's cap cannot be read: a blocking cap of zero for the
  /// month of `now`, so only routes that cost nothing can be afforded.
  static CapPolicy unreadableCap(std::chrono::system_clock::time_point now);

  /// The cap amounts read once, for deciding many models against one cap.
  struct Budget {
    std::optional<std::uint64_t> monthly;
    std::optional<std::uint64_t> spent;
    std::optional<std::uint64_t> reserved;
    /// What is left of the cap, in atoms.
    std::uint64_t remaining = 0;
  };
  static Budget budget(const CapPolicy &cap);

  /// `evaluate`'s verdict without the texts: none when allowed, else the reason. `worstCaseAtoms`
  /// receives the worst case when it could be computed.
  static std::optional<CapDecision::Reason> refusal(const Budget &budget, const std::optional<ModelIndexEntry> &model,
                                                    std::optional<std::int64_t> maxOutputTokens,
                                                    std::int64_t inputTokens,
                                                    std::optional<std::uint64_t> *worstCaseAtoms = nullptr);
};

} // namespace corvane
