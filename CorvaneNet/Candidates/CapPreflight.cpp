#include "Candidates/CapPreflight.h"

#include "Candidates/USDAtoms.h"
#include "Models/WireDate.h"

#include <limits>

namespace corvane {

namespace {

__extension__ typedef unsigned __int128 UInt128;

std::optional<std::uint64_t> price(const RequiredNullable<std::string> &text) {
  if (!text.hasValue()) return std::nullopt;
  return USDAtoms::parse(*text);
}

} // namespace

CapPreflight::Budget CapPreflight::budget(const CapPolicy &cap) {
  Budget budget;
  budget.monthly = USDAtoms::parse(cap.monthlyUSD);
  budget.spent = USDAtoms::parse(cap.spentUSD);
  budget.reserved = USDAtoms::parse(cap.reservedUSD);
  if (budget.monthly && budget.spent && budget.reserved && *budget.monthly > *budget.spent &&
      static_cast<UInt128>(*budget.spent) + *budget.reserved <= static_cast<UInt128>(*budget.monthly)) {
    budget.remaining = *budget.monthly - *budget.spent - *budget.reserved;
  }
  return budget;
}

std::optional<CapDecision::Reason> CapPreflight::refusal(const Budget &budget, const std::optional<ModelIndexEntry> &model,
                                                         std::optional<std::int64_t> maxOutputTokens,
                                                         std::int64_t inputTokens,
                                                         std::optional<std::uint64_t> *worstCaseAtoms) {
  using Reason = CapDecision::Reason;
  const auto inputPrice = model ? price(model->inputPerMTokUSD) : std::nullopt;
  const auto outputPrice = model ? price(model->outputPerMTokUSD) : std::nullopt;
  if (!inputPrice || !outputPrice) return Reason::priceUnknown;

  const std::int64_t outputTokens = maxOutputTokens.value_or(defaultMaxOutputTokens);
  if (!budget.monthly || !budget.spent || !budget.reserved || inputTokens < 0 || outputTokens < 0) {
    return Reason::wouldExceed;
  }

  // Prices are per million tokens: the cost in atoms is the sum divided by a million, rounded up.
  // Each product stays below 2^127, so the sum cannot wrap.
  const UInt128 total = static_cast<UInt128>(static_cast<std::uint64_t>(inputTokens)) * *inputPrice +
                        static_cast<UInt128>(static_cast<std::uint64_t>(outputTokens)) * *outputPrice + 999'999;
  const UInt128 worst = total / 1'000'000;
  if (worst > std::numeric_limits<std::uint64_t>::max()) return Reason::wouldExceed;
  const auto worstAtoms = static_cast<std::uint64_t>(worst);
  if (worstCaseAtoms) *worstCaseAtoms = worstAtoms;

  if (*budget.monthly == 0 && (*inputPrice != 0 || *outputPrice != 0)) return Reason::capZeroPaidModel;
  if (budget.remaining >= worstAtoms) return std::nullopt;
  return Reason::wouldExceed;
}

CapDecision CapPreflight::evaluate(const CapPolicy &cap, const std::optional<ModelIndexEntry> &model,
                                   std::optional<std::int64_t> maxOutputTokens, std::int64_t inputTokens) {
  const auto amounts = budget(cap);
  std::optional<std::uint64_t> worst;
  const auto reason = refusal(amounts, model, maxOutputTokens, inputTokens, &worst);
  return CapDecision{!reason.has_value(), reason, worst ? USDAtoms::format(*worst) : std::string("0"),
                     USDAtoms::format(amounts.remaining)};
}

CapPolicy CapPreflight::unreadableCap(std::chrono::system_clock::time_point now) {
  const std::string month = WireDate::format(now).substr(0, 7);
  return CapPolicy{"0", true, month + "-01T00:00:00.000Z", "0", "0"};
}

} // namespace corvane
