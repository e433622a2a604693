#include "Engine/CapPreflight.h"

#include "Engine/USDAtoms.h"

#include <limits>

namespace corvane {

namespace {

__extension__ typedef unsigned __int128 UInt128;

std::optional<std::uint64_t> price(const RequiredNullable<std::string> &text) {
  if (!text.hasValue()) return std::nullopt;
  return USDAtoms::parse(*text);
}

CapDecision refused(CapDecision::Reason reason, std::string worstCase, std::string remaining) {
  return CapDecision{false, reason, std::move(worstCase), std::move(remaining)};
}

} // namespace

CapDecision CapPreflight::evaluate(const CapPolicy &cap, const std::optional<ModelIndexEntry> &model,
                                   std::optional<std::int64_t> maxOutputTokens, std::int64_t inputTokens) {
  const auto monthly = USDAtoms::parse(cap.monthlyUSD);
  const auto spent = USDAtoms::parse(cap.spentUSD);
  const auto reserved = USDAtoms::parse(cap.reservedUSD);
  std::uint64_t remaining = 0;
  if (monthly && spent && reserved && *monthly > *spent &&
      static_cast<UInt128>(*spent) + *reserved <= static_cast<UInt128>(*monthly)) {
    remaining = *monthly - *spent - *reserved;
  }
  std::string remainingUSD = USDAtoms::format(remaining);

  const auto inputPrice = model ? price(model->inputPerMTokUSD) : std::nullopt;
  const auto outputPrice = model ? price(model->outputPerMTokUSD) : std::nullopt;
  if (!inputPrice || !outputPrice) return refused(CapDecision::Reason::priceUnknown, "0", std::move(remainingUSD));

  const std::int64_t outputTokens = maxOutputTokens.value_or(defaultMaxOutputTokens);
  if (!monthly || !spent || !reserved || inputTokens < 0 || outputTokens < 0) {
    return refused(CapDecision::Reason::wouldExceed, "0", std::move(remainingUSD));
  }

  // Prices are per million tokens: the cost in atoms is the sum divided by a million, rounded up.
  // Each product stays below 2^127, so the sum cannot wrap.
  const UInt128 total = static_cast<UInt128>(static_cast<std::uint64_t>(inputTokens)) * *inputPrice +
                        static_cast<UInt128>(static_cast<std::uint64_t>(outputTokens)) * *outputPrice + 999'999;
  const UInt128 worst = total / 1'000'000;
  if (worst > std::numeric_limits<std::uint64_t>::max()) {
    return refused(CapDecision::Reason::wouldExceed, "0", std::move(remainingUSD));
  }
  const auto worstAtoms = static_cast<std::uint64_t>(worst);
  std::string worstCaseUSD = USDAtoms::format(worstAtoms);

  if (*monthly == 0 && (*inputPrice != 0 || *outputPrice != 0)) {
    return refused(CapDecision::Reason::capZeroPaidModel, std::move(worstCaseUSD), std::move(remainingUSD));
  }
  if (remaining >= worstAtoms) return CapDecision{true, std::nullopt, std::move(worstCaseUSD), std::move(remainingUSD)};
  return refused(CapDecision::Reason::wouldExceed, std::move(worstCaseUSD), std::move(remainingUSD));
}

} // namespace corvane
