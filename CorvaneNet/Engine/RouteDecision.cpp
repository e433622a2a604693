#include "Engine/RouteDecision.h"

#include "Candidates/CapPreflight.h"
#include "Engine/QuotaLogic.h"
#include "Vault/CustomEndpoint.h"
#include "Models/WireDate.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace corvane {

namespace {

std::int64_t rankOf(const std::optional<ModelIndexEntry> &index) {
  if (index && index->qualityRank.hasValue()) return *index->qualityRank;
  return std::numeric_limits<std::int64_t>::max();
}

// Quality order over (rank, provider wire text, model id).
bool qualityLess(const std::optional<ModelIndexEntry> &indexA, ProviderID providerA, const std::string &modelA,
                 const std::optional<ModelIndexEntry> &indexB, ProviderID providerB, const std::string &modelB) {
  const std::int64_t rankA = rankOf(indexA);
  const std::int64_t rankB = rankOf(indexB);
  if (rankA != rankB) return rankA < rankB;
  if (providerA != providerB) return rawValue(providerA) < rawValue(providerB);
  return modelA < modelB;
}

// An own-key model while the decision sorts it: the connected model and why it is blocked.
struct Own {
  const ConnectedModel *model;
  std::optional<SkipReason> blocked;

  bool paid() const { return model->poolSource == PoolSource::byokPaid; }
  bool freeTier() const { return model->poolSource == PoolSource::byokFree; }
  bool ranked() const { return model->index && model->index->qualityRank.hasValue(); }
  bool reasons() const { return model->index && model->index->reasoning; }
  Candidate candidate() const {
    return Candidate{model->provider, model->liveID, model->poolSource, PrivacyTier::provider, model->index, blocked,
                     model->endpoint};
  }
};

bool ownByQuality(const Own &a, const Own &b) {
  return qualityLess(a.model->index, a.model->provider, a.model->liveID, b.model->index, b.model->provider,
                     b.model->liveID);
}

// What one decision reads many times, prepared once: the cap amounts and each provider's
// counters in stored order.
struct Context {
  const RouteInput &input;
  QuotaLogic::Time now;
  CapPreflight::Budget budget;
  std::array<std::vector<const QuotaCounter *>, enumCaseCount<ProviderID>()> quotas;

  explicit Context(const RouteInput &in) : input(in), now(decisionTime(in)), budget(CapPreflight::budget(in.cap)) {
    for (const auto &counter : in.quotas) {
      if (auto provider = fromRawValue<ProviderID>(counter.pool)) quotas[static_cast<std::size_t>(*provider)].push_back(&counter);
    }
  }

  static QuotaLogic::Time decisionTime(const RouteInput &input) {
    if (auto parsed = WireDate::parse(input.now)) return *parsed;
    return std::chrono::system_clock::now();
  }

  // The same lookup as `RouteDecision::quotaFor`, over the provider's own counters.
  const QuotaCounter *quotaFor(ProviderID provider, std::string_view model) const {
    const QuotaCounter *poolWide = nullptr;
    for (const QuotaCounter *counter : quotas[static_cast<std::size_t>(provider)]) {
      if (counter->providerModel && *counter->providerModel == model) return counter;
      if (!poolWide && (!counter->providerModel || counter->providerModel->empty())) poolWide = counter;
    }
    return poolWide;
  }

  // Why an own-key model must not be tried: its quota is spent, or the spend cap refuses it.
  std::optional<SkipReason> blockedReason(const ConnectedModel &model) const {
    if (const QuotaCounter *counter = quotaFor(model.provider, model.liveID)) {
      const auto current = QuotaLogic::reset(*counter, now);
      // A pool with nothing left blocks, also when its count has gone below zero.
      if (current.remaining.hasValue() && *current.remaining <= 0) return SkipReason::quotaExhausted;
    }
    const auto refusal = CapPreflight::refusal(budget, model.index, input.maxTokens, input.inputTokens);
    if (!refusal) return std::nullopt;
    return *refusal == CapDecision::Reason::priceUnknown ? SkipReason::priceUnknown : SkipReason::capBlocked;
  }
};

// The measured latency, when finite and not negative; unmeasured Groq models before every other
// unmeasured model.
double latencyKey(ProviderID provider, std::string_view model, const std::optional<std::string> &endpoint,
                  const RouteInput &input) {
  if (!input.latencyMS.empty()) {
    const auto found = input.latencyMS.find(cooldownKey(provider, model, endpoint));
    if (found != input.latencyMS.end() && std::isfinite(found->second) && found->second >= 0) return found->second;
  }
  constexpr double largest = std::numeric_limits<double>::max();
  return provider == ProviderID::groq ? largest / 2 : largest;
}

void appendFreeLegs(std::vector<Candidate> &out, const RouteInput &input) {
  if (input.privacyRequired || input.platform == Platform::server) return;
  std::vector<const FreeRouteLeg *> ordered;
  ordered.reserve(input.manifest.legs.size());
  for (const auto &leg : input.manifest.legs) ordered.push_back(&leg);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const FreeRouteLeg *a, const FreeRouteLeg *b) { return a->order < b->order; });
  for (const auto *leg : ordered) {
    out.push_back(Candidate{leg->id, leg->model, PoolSource::freeCloud, PrivacyTier::public_, std::nullopt, std::nullopt});
  }
}

template <typename Predicate>
void appendOwn(std::vector<Candidate> &out, const std::vector<Own> &from, Predicate keep) {
  for (const auto &own : from) {
    if (keep(own)) out.push_back(own.candidate());
  }
}

} // namespace

bool RouteDecision::byQuality(const Candidate &a, const Candidate &b) {
  return qualityLess(a.index, a.provider, a.model, b.index, b.provider, b.model);
}

double RouteDecision::latency(const Candidate &candidate, const RouteInput &input) {
  return latencyKey(candidate.provider, candidate.model, candidate.endpoint, input);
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

  const Context context(input);
  if (input.mode == RouteMode::manual) {
    std::vector<Candidate> picked;
    if (!input.manualModel) return picked;
    for (const auto &model : input.connectedModels) {
      if (model.provider == input.manualModel->provider && model.liveID == input.manualModel->model &&
          (!input.manualModel->endpoint || (model.endpoint && CustomEndpoint::same(*model.endpoint, *input.manualModel->endpoint)))) {
        picked.push_back(Own{&model, context.blockedReason(model)}.candidate());
      }
    }
    return picked;
  }

  // Own-key models of the free and paid key pools, in quality order, split into usable and blocked.
  std::vector<Own> usable;
  std::vector<Own> blocked;
  usable.reserve(input.connectedModels.size());
  {
    std::vector<Own> own;
    own.reserve(input.connectedModels.size());
    for (const auto &model : input.connectedModels) {
      if (model.poolSource == PoolSource::byokFree || model.poolSource == PoolSource::byokPaid) {
        own.push_back(Own{&model, context.blockedReason(model)});
      }
    }
    std::stable_sort(own.begin(), own.end(), ownByQuality);
    for (const auto &entry : own) (entry.blocked ? blocked : usable).push_back(entry);
  }

  std::vector<Candidate> result;
  result.reserve(usable.size() + blocked.size() + input.manifest.legs.size() + input.localModels.size());
  const auto all = [](const Own &) { return true; };
  if (input.mode == RouteMode::fast) {
    std::vector<std::pair<double, Own>> timed;
    timed.reserve(usable.size());
    for (const auto &own : usable) {
      timed.emplace_back(latencyKey(own.model->provider, own.model->liveID, own.model->endpoint, input), own);
    }
    // Stable: equal latencies keep the quality order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : timed) result.push_back(entry.second.candidate());
    appendOwn(result, blocked, all);
    return result;
  }
  if (input.mode == RouteMode::best) {
    appendOwn(result, usable, all);
    appendOwn(result, blocked, all);
    return result;
  }

  // "auto_save" and "orchestrate".
  if (input.difficulty == RouteInput::Difficulty::hard || input.mode == RouteMode::orchestrate) {
    // Paid keys only with a ranked index entry; free-tier keys with reasoning models first.
    appendOwn(result, usable, [](const Own &o) { return o.paid() && o.ranked(); });
    appendOwn(result, usable, [](const Own &o) { return o.freeTier() && o.reasons(); });
    appendOwn(result, usable, [](const Own &o) { return o.freeTier() && !o.reasons(); });
    appendFreeLegs(result, input);
    result.insert(result.end(), input.localModels.begin(), input.localModels.end());
  } else {
    appendOwn(result, usable, [](const Own &o) { return o.freeTier(); });
    appendFreeLegs(result, input);
    result.insert(result.end(), input.localModels.begin(), input.localModels.end());
    appendOwn(result, usable, [](const Own &o) { return o.paid(); });
  }
  appendOwn(result, blocked, all);
  return result;
}

std::vector<Candidate> RouteDecision::decide(const RouteInput &input) {
  auto candidates = decideUnfiltered(input);
  if (input.disabledProviders.empty()) return candidates;
  std::erase_if(candidates, [&](const Candidate &c) { return input.disabledProviders.count(c.provider) != 0; });
  return candidates;
}

} // namespace corvane
