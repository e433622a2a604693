#include "Engine/QuotaLogic.h"

#include "Models/WireDate.h"

#include <limits>
#include <utility>

namespace corvane {

namespace {

bool hasPassed(const RequiredNullable<std::string> &time, QuotaLogic::Time now) {
  if (!time.hasValue()) return false;
  const auto parsed = WireDate::parse(*time);
  return parsed && *parsed <= now;
}

// The free-cloud counters of the kilo leg: the model part `identity` gives a kilo free leg.
bool isKiloFreeCounter(const QuotaCounter &counter) {
  return counter.pool == QuotaLogic::kFreeCloudPool && counter.providerModel &&
         counter.providerModel->starts_with(cooldownKey(ProviderID::kilo, ""));
}

} // namespace

std::optional<QuotaLogic::Identity> QuotaLogic::identity(const Candidate &candidate) {
  if (candidate.poolSource == PoolSource::freeCloud) {
    return Identity{std::string(kFreeCloudPool), cooldownKey(candidate)};
  }
  switch (candidate.provider) {
  case ProviderID::openrouter:
  case ProviderID::gemini: return Identity{std::string(rawValue(candidate.provider)), std::nullopt};
  case ProviderID::groq: return Identity{std::string(rawValue(candidate.provider)), candidate.model};
  default: return std::nullopt;
  }
}

QuotaCounter QuotaLogic::reset(QuotaCounter counter, Time now) {
  if (hasPassed(counter.cooldownUntil, now)) {
    counter.cooldownUntil = std::nullopt;
    counter.updatedAt = WireDate::format(now);
  }
  if (hasPassed(counter.resetsAt, now)) {
    if (counter.pool == rawValue(ProviderID::openrouter) || counter.pool == rawValue(ProviderID::gemini)) {
      counter.resetsAt = nextUTCMidnight(now);
      counter.remaining = counter.limit;
    } else if (isKiloFreeCounter(counter)) {
      counter.resetsAt = WireDate::format(now + std::chrono::hours(1));
      counter.remaining = counter.limit;
    } else {
      counter.resetsAt = std::nullopt;
      counter.remaining = std::nullopt;
    }
    counter.approx = true;
    counter.updatedAt = WireDate::format(now);
  }
  return counter;
}

QuotaCounter QuotaLogic::consume(QuotaCounter counter, Time now) {
  counter = reset(std::move(counter), now);
  if (!counter.remaining.hasValue() || *counter.remaining < 1) return counter;
  counter.remaining = *counter.remaining - 1;
  counter.approx = true;
  counter.updatedAt = WireDate::format(now);
  return counter;
}

QuotaLogic::Tank QuotaLogic::tank(const std::vector<QuotaCounter> &counters, Time now) {
  Tank tank;
  tank.pools.reserve(counters.size());
  for (const auto &stored : counters) {
    auto counter = reset(stored, now);
    if (counter.remaining.hasValue()) {
      const std::int64_t left = *counter.remaining;
      // A pool with nothing left adds nothing; the sum stops at the largest count.
      if (left > 0) {
        tank.totalRemaining = left > std::numeric_limits<std::int64_t>::max() - tank.totalRemaining
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : tank.totalRemaining + left;
      }
      if (counter.approx) tank.approx = true;
    }
    tank.pools.push_back(std::move(counter));
  }
  return tank;
}

std::string QuotaLogic::nextUTCMidnight(Time after) {
  const auto day = std::chrono::floor<std::chrono::days>(after);
  return WireDate::format(Time(day + std::chrono::days(1)));
}

} // namespace corvane
