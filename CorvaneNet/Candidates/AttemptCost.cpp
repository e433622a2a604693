#include "Candidates/AttemptCost.h"

#include "Candidates/CapPreflight.h"
#include "Candidates/USDAtoms.h"

#include <limits>

namespace corvane {

namespace {
__extension__ typedef unsigned __int128 UInt128;
} // namespace

std::optional<std::string> AttemptCost::knownCost(const Candidate &candidate, const ReceiptV2::Usage &usage) {
  if (candidate.poolSource == PoolSource::freeCloud || candidate.poolSource == PoolSource::onDevice) return "0";
  if (!candidate.index || !candidate.index->inputPerMTokUSD.hasValue() || !candidate.index->outputPerMTokUSD.hasValue()) {
    return std::nullopt;
  }
  const auto inputPrice = USDAtoms::parse(*candidate.index->inputPerMTokUSD);
  const auto outputPrice = USDAtoms::parse(*candidate.index->outputPerMTokUSD);
  if (!inputPrice || !outputPrice) return std::nullopt;
  if (*inputPrice == 0 && *outputPrice == 0) return "0";
  if (usage.source != ReceiptV2::Usage::Source::reported || !usage.inputTokens.hasValue() ||
      !usage.outputTokens.hasValue() || *usage.inputTokens < 0 || *usage.outputTokens < 0) {
    return std::nullopt;
  }
  // Prices are per million tokens; half an atom and more rounds up. Each product stays below
  // 2^127, so the sum cannot wrap.
  const UInt128 total = static_cast<UInt128>(static_cast<std::uint64_t>(*usage.inputTokens)) * *inputPrice +
                        static_cast<UInt128>(static_cast<std::uint64_t>(*usage.outputTokens)) * *outputPrice + 500'000;
  const UInt128 atoms = total / 1'000'000;
  if (atoms > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return USDAtoms::format(static_cast<std::uint64_t>(atoms));
}

AttemptCost::TokenBudget AttemptCost::tokenBudget(const ChatRequest &request) {
  std::int64_t input = 128;
  for (const auto &message : request.messages) input += 32 + static_cast<std::int64_t>(message.content.size());
  return TokenBudget{input, request.maxTokens.value_or(CapPreflight::defaultMaxOutputTokens)};
}

} // namespace corvane
