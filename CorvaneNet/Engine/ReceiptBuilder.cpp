#include "Engine/ReceiptBuilder.h"

#include "Candidates/USDAtoms.h"

#include <cmath>
#include <cstdint>

namespace corvane {

namespace {
__extension__ typedef unsigned __int128 UInt128;
constexpr std::uint64_t kTokensPerPrice = 1'000'000;
} // namespace

std::optional<std::string> ReceiptBuilder::savedVsFlagship(const ReceiptV2::Usage &usage,
                                                           const std::optional<std::string> &providerCostUSD,
                                                           const FlagshipReference &flagship) {
  const auto &inputTokens = usage.inputTokens.wrappedValue;
  const auto &outputTokens = usage.outputTokens.wrappedValue;
  if (!providerCostUSD || !inputTokens || !outputTokens || *inputTokens < 0 || *outputTokens < 0) {
    return std::nullopt;
  }
  const auto inputPrice = USDAtoms::parse(flagship.inputPerMTokUSD);
  const auto outputPrice = USDAtoms::parse(flagship.outputPerMTokUSD);
  const auto cost = USDAtoms::parse(*providerCostUSD);
  if (!inputPrice || !outputPrice || !cost) return std::nullopt;

  // Both sides scaled by a million tokens. Each product is below 2^127, so the sum fits.
  const UInt128 flagshipCost = static_cast<UInt128>(*inputTokens) * *inputPrice +
                               static_cast<UInt128>(*outputTokens) * *outputPrice;
  const UInt128 providerCost = static_cast<UInt128>(*cost) * kTokensPerPrice;
  if (flagshipCost <= providerCost) return std::string("0");
  const UInt128 saved = (flagshipCost - providerCost + kTokensPerPrice / 2) / kTokensPerPrice;
  if (saved > UINT64_MAX) return std::nullopt;
  return USDAtoms::format(static_cast<std::uint64_t>(saved));
}

std::int64_t ReceiptBuilder::roundedMillis(double milliseconds) {
  const double rounded = std::round(milliseconds); // halves away from zero
  if (rounded < 0) return 0;
  constexpr auto largest = static_cast<double>(ReceiptV2::maxExactInteger);
  return rounded >= largest ? ReceiptV2::maxExactInteger : static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> ReceiptBuilder::exactCount(std::optional<std::int64_t> count) {
  if (count && !ReceiptV2::isExactInteger(*count)) return std::nullopt;
  return count;
}

} // namespace corvane
