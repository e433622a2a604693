#pragma once

// The spend-cap preflight: does the worst-case cost of a request fit into what is left of the
// monthly cap? Money in USD atoms (1e-8 USD) with 128-bit intermediates; never fails.

#include "Models/AccountRecords.h"
#include "Models/DocumentRecords.h"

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
};

} // namespace corvane
