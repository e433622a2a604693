#include "Engine/ReceiptBuilder.h"

#include "Engine/USDAtoms.h"

namespace corvane {

namespace {
__extension__ typedef unsigned __int128 UInt128;
constexpr std::uint64_t kTokensPerPrice = 1'000'000;
} // namespace

std::optional<std::string> ReceiptBuilder::savedVsFlagship(std::optional<std::int64_t> inputTokens,
                                                           std::optional<std::int64_t> outputTokens,
                                                           const std::optional<std::string> &providerCostUSD,
                                                           std::string_view flagshipInputPerMTokUSD,
                                                           std::string_view flagshipOutputPerMTokUSD) {
  if (!providerCostUSD || !inputTokens || !outputTokens || *inputTokens < 0 || *outputTokens < 0) {
    return std::nullopt;
  }
  const auto inputPrice = USDAtoms::parse(flagshipInputPerMTokUSD);
  const auto outputPrice = USDAtoms::parse(flagshipOutputPerMTokUSD);
  const auto cost = USDAtoms::parse(*providerCostUSD);
  if (!inputPrice || !outputPrice || !cost) return std::nullopt;

  // Both sides scaled by a million tokens. Each product is below 2^127, so the sum fits.
  const UInt128 flagship = static_cast<UInt128>(*inputTokens) * *inputPrice +
                           static_cast<UInt128>(*outputTokens) * *outputPrice;
  const UInt128 provider = static_cast<UInt128>(*cost) * kTokensPerPrice;
  if (flagship <= provider) return std::string("0");
  const UInt128 saved = (flagship - provider + kTokensPerPrice / 2) / kTokensPerPrice;
  if (saved > UINT64_MAX) return std::nullopt;
  return USDAtoms::format(static_cast<std::uint64_t>(saved));
}

} // namespace corvane
