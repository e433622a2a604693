#pragma once

#include "Models/Receipt.h"
#include "Crypto/DocumentRecords.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

class ReceiptBuilder final {
public:
  ReceiptBuilder() = delete;

  /// What a request saved against the flagship reference model, as USD text: the flagship cost
  /// of the usage's token counts (prices are USD per million tokens) minus the provider cost,
  /// rounded half up to the atom; "0" when the request cost at least as much. Absent when the
  /// cost or a token count is absent, a count is negative, a price or the cost is not USD text,
  /// or the saving does not fit 64 bits. Reads only the token counts and the two prices.
  static std::optional<std::string> savedVsFlagship(const ReceiptV2::Usage &usage,
                                                    const std::optional<std::string> &providerCostUSD,
                                                    const FlagshipReference &flagship);

  /// A duration in milliseconds as a receipt carries it: rounded half away from zero, never below
  /// zero, and held within what a receipt can carry exactly (a clock that jumped by ages).
  static std::int64_t roundedMillis(double milliseconds);
  /// A reported token count, kept only when a receipt can carry it exactly; a larger one is no
  /// usable count and makes the usage unknown.
  static std::optional<std::int64_t> exactCount(std::optional<std::int64_t> count);
};

} // namespace corvane
