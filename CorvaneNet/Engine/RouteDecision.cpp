#include "Engine/RouteDecision.h"

#include "Engine/CapPreflight.h"
#include "Engine/QuotaLogic.h"
#include "Engine/WireDate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace corvane {

namespace {

std::int64_t rankOf(const Candidate &candidate) {
  if (candidate.index && candidate.index->qualityRank.hasValue()) return *candidate.index->qualityRank;
  return std::numeric_limits<std::int64_t>::max();
}

bool reasons(const Candidate &candidate) { return candidate.index && candidate.index->reasoning; }

bool isRanked(const Candidate &candidate) { return candidate.index && candidate.index->qualityRank.hasValue(); }

// The own-key candidate of one connected model, blocked when its quota is spent or the spend cap
// refuses it.
Candidate ownKeyCandidate(const ConnectedModel &model, const RouteInput &input, QuotaLogic::Time decisionTime) {
  Candidate candidate{model.provider, model.liveID, model.poolSource, PrivacyTier::provider, model.index, std::nullopt};
  if (const QuotaCounter *counter = RouteDecision::quotaFor(input, model.provider, model.liveID)) {
    const auto current = QuotaLogic::reset(*counter, decisionTime);
    // A pool with nothing left blocks, also when its count has gone below zero.
    if (current.remaining.hasValue() && *current.remaining <= 0) {
      candidate.blocked = SkipReason::quotaExhausted;
      return candidate;
    }
  }
  const auto decision = CapPreflight::evaluate(input.cap, model.index, input.maxTokens, input.inputTokens);
  if (!decision.allowed) {
    candidate.blocked = decision.reason == CapDecision::Reason::priceUnknown ? SkipReason::priceUnknown
                                                                             : SkipReason::capBlocked;
  }
  return candidate;
}

template <typename Predicate>
void appendIf(std::vector<Candidate> &out, const std::vector<Candidate> &from, Predicate keep) {
  for (const auto &candidate : from) {
    if (keep(candidate)) out.push_back(candidate);
  }
}

void appendAll(std::vector<Candidate> &out, const std::vector<Candidate> &from) {
  out.insert(out.end(), from.begin(), from.end());
}

std::vector<Candidate> freeLegs(const RouteInput &input) {
  std::vector<Candidate> legs;
  if (input.privacyRequired || input.platform == Platform::server) return legs;
  std::vector<const FreeRouteLeg *> ordered;
  ordered.reserve(input.manifest.legs.size());
  for (const auto &leg : input.manifest.legs) ordered.push_back(&leg);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const FreeRouteLeg *a, const FreeRouteLeg *b) { return a->order < b->order; });
  legs.reserve(ordered.size());
  for (const auto *leg : ordered) {
    legs.push_back(Candidate{leg->id, leg->model, PoolSource::freeCloud, PrivacyTier::public_, std::nullopt, std::nullopt});
  }
  return legs;
}

QuotaLogic::Time decisionTime(const RouteInput &input) {
  if (auto parsed = WireDate::parse(input.now)) return *parsed;
  return std::chrono::system_clock::now();
}

} // namespace

bool RouteDecision::byQuality(const Candidate &a, const Candidate &b) {
  const std::int64_t rankA = rankOf(a);
  const std::int64_t rankB = rankOf(b);
  if (rankA != rankB) return rankA < rankB;
  const std::string_view providerA = rawValue(a.provider);
  const std::string_view providerB = rawValue(b.provider);
  if (providerA != providerB) return providerA < providerB;
  return a.model < b.model;
}

double RouteDecision::latency(const Candidate &candidate, const RouteInput &input) {
  if (!input.latencyMS.empty()) {
    const auto found = input.latencyMS.find(cooldownKey(candidate));
    if (found != input.latencyMS.end() && std::isfinite(found->second) && found->second >= 0) return found->second;
  }
  constexpr double largest = std::numeric_limits<double>::max();
  return candidate.provider == ProviderID::groq ? largest / 2 : largest;
}

const QuotaCounter *RouteDecision::quotaFor(const RouteInput &input, ProviderID provider, std::string_view model) {
  const std::string_view pool = rawValue(provider);
  const QuotaCounter *poolWide = nullptr;
  for (const auto &counter : input.quotas) {
    if (counter.pool != pool) continue;
    if (counter.providerModel && *counter.providerModel == model) return &counter;
    if (!poolWide && (!counter.providerModel || counter.providerModel->empty())) poolWide = &counter;
  }
  return poolWide;
}

std::vector<Candidate> RouteDecision::decideUnfiltered(const RouteInput &input) {
  if (input.mode == RouteMode::offline) return input.localModels;

  const auto now = decisionTime(input);
  if (input.mode == RouteMode::manual) {
    std::vector<Candidate> picked;
    if (!input.manualModel) return picked;
    for (const auto &model : input.connectedModels) {
      if (model.provider == input.manualModel->provider && model.liveID == input.manualModel->model) {
        picked.push_back(ownKeyCandidate(model, input, now));
      }
    }
    return picked;
  }

  std::vector<Candidate> own;
  own.reserve(input.connectedModels.size());
  for (const auto &model : input.connectedModels) {
    if (model.poolSource == PoolSource::byokFree || model.poolSource == PoolSource::byokPaid) {
      own.push_back(ownKeyCandidate(model, input, now));
    }
  }
  std::stable_sort(own.begin(), own.end(), byQuality);
  std::vector<Candidate> usable;
  std::vector<Candidate> blocked;
  for (auto &candidate : own) (candidate.blocked ? blocked : usable).push_back(std::move(candidate));

  std::vector<Candidate> result;
  result.reserve(own.size() + input.manifest.legs.size() + input.localModels.size());
  if (input.mode == RouteMode::fast) {
    std::vector<std::pair<double, Candidate *>> timed;
    timed.reserve(usable.size());
    for (auto &candidate : usable) timed.emplace_back(latency(candidate, input), &candidate);
    // Stable: equal latencies keep the quality order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &entry : timed) result.push_back(std::move(*entry.second));
    for (auto &candidate : blocked) result.push_back(std::move(candidate));
    return result;
  }
  if (input.mode == RouteMode::best) {
    result = std::move(usable);
    for (auto &candidate : blocked) result.push_back(std::move(candidate));
    return result;
  }

  // "auto_save" and "orchestrate".
  const auto legs = freeLegs(input);
  const auto isPaid = [](const Candidate &c) { return c.poolSource == PoolSource::byokPaid; };
  const auto isFreeTier = [](const Candidate &c) { return c.poolSource == PoolSource::byokFree; };
  if (input.difficulty == RouteInput::Difficulty::hard || input.mode == RouteMode::orchestrate) {
    // Paid keys only with a ranked index entry; free-tier keys with reasoning models first.
    appendIf(result, usable, [&](const Candidate &c) { return isPaid(c) && isRanked(c); });
    appendIf(result, usable, [&](const Candidate &c) { return isFreeTier(c) && reasons(c); });
    appendIf(result, usable, [&](const Candidate &c) { return isFreeTier(c) && !reasons(c); });
    appendAll(result, legs);
    appendAll(result, input.localModels);
  } else {
    appendIf(result, usable, isFreeTier);
    appendAll(result, legs);
    appendAll(result, input.localModels);
    appendIf(result, usable, isPaid);
  }
  for (auto &candidate : blocked) result.push_back(std::move(candidate));
  return result;
}

std::vector<Candidate> RouteDecision::decide(const RouteInput &input) {
  auto candidates = decideUnfiltered(input);
  if (input.disabledProviders.empty()) return candidates;
  std::erase_if(candidates, [&](const Candidate &c) { return input.disabledProviders.count(c.provider) != 0; });
  return candidates;
}

} // namespace corvane
