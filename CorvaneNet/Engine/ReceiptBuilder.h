#pragma once

#include "Models/Receipt.h"
#include "Crypto/DocumentRecords.h"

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
};

} // namespace corvane
