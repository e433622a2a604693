#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class ReceiptBuilder final {
public:
  ReceiptBuilder() = delete;

  /// What a request saved against the flagship reference model, as USD text: the flagship cost
  /// of the token counts (prices are USD per million tokens) minus the provider cost, rounded
  /// half up to the atom; "0" when the request cost at least as much. Absent when the cost or a
  /// token count is absent, a count is negative, a price or the cost is not USD text, or the
  /// saving does not fit 64 bits.
  static std::optional<std::string> savedVsFlagship(std::optional<std::int64_t> inputTokens,
                                                    std::optional<std::int64_t> outputTokens,
                                                    const std::optional<std::string> &providerCostUSD,
                                                    std::string_view flagshipInputPerMTokUSD,
                                                    std::string_view flagshipOutputPerMTokUSD);
};

} // namespace corvane
