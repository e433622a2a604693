#include "Engine/FailoverFSM.h"

#include "Net/Cooldown.h"
#include "Models/WireDate.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// Milliseconds since 1970, rounded to the nearest integer with halves away from zero.
std::int64_t roundedFSMMillis(FSMTime time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  constexpr std::int64_t perMS = 1'000'000;
  return ns >= 0 ? (ns + perMS / 2) / perMS : -((-ns + perMS / 2) / perMS);
}

// The first leg serving `provider`, whatever the candidate's pool.
const FreeRouteLeg *legFor(const FreeRouteManifest &manifest, ProviderID provider) {
  for (const auto &leg : manifest.legs) {
    if (leg.id == provider) return &leg;
  }
  return nullptr;
}

} // namespace

FSMEvent::FSMEvent(Kind type_, FSMTime at_, std::optional<std::int64_t> httpStatus_,
                   std::optional<std::string> errorCode_, std::optional<std::string> retryAfter_,
                   std::optional<SkipReason> reason_)
    : type(type_), at(WireDate::format(at_)), httpStatus(httpStatus_), errorCode(std::move(errorCode_)),
      retryAfter(std::move(retryAfter_)), reason(reason_) {}

FSMEvent FSMEvent::fromJSON(const JSON &json) {
  ObjectReader r(json);
  FSMEvent event;
  event.type = r.required<Kind>("type");
  event.at = r.required<std::string>("at");
  event.reason = r.optional<SkipReason>("reason");
  event.httpStatus = r.optional<std::int64_t>("http_status");
  event.errorCode = r.optional<std::string>("error_code");
  event.retryAfter = r.optional<std::string>("retry_after");
  return event;
}

JSON FSMEvent::toJSON() const {
  return ObjectWriter()
      .required("type", type)
      .required("at", at)
      .optional("reason", reason)
      .optional("http_status", httpStatus)
      .optional("error_code", errorCode)
      .optional("retry_after", retryAfter)
      .take();
}

FSMAction FSMAction::attempt(Candidate candidate, FSMTime deadline) {
  FSMAction action(Kind::attempt);
  action.candidate_ = std::move(candidate);
  action.deadline_ = deadline;
  return action;
}

FSMAction FSMAction::finished(FSMPhase phase) {
  FSMAction action(Kind::finished);
  action.phase_ = phase;
  return action;
}

bool FSMAction::operator==(const FSMAction &other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case Kind::attempt: return *candidate_ == *other.candidate_ && deadline_ == other.deadline_;
  case Kind::finished: return phase_ == other.phase_;
  case Kind::idle:
  case Kind::streaming: return true;
  }
  return false;
}

FailoverFSM::FailoverFSM(std::vector<Candidate> candidates, FreeRouteManifest manifest, Platform platform,
                         FSMTime now, std::optional<std::string> consentVersion, bool privacyRequired,
                         std::map<std::string, std::string> cooldowns)
    : manifest_(std::move(manifest)), platform_(platform), candidates_(std::move(candidates)),
      consentVersion_(std::move(consentVersion)), privacyRequired_(privacyRequired), createdAt_(now),
      cooldowns_(std::move(cooldowns)) {}

FSMAction FailoverFSM::handle(const FSMEvent &event) {
  const auto parsed = WireDate::parse(event.at);
  if (!parsed) return currentAction();
  const FSMTime now = *parsed;

  if (phase_ == FSMPhase::idle) {
    if (event.type == FSMEvent::Kind::start) {
      wallDeadline_ = std::max(createdAt_, now) + kRequestWindow;
      selectNext(event.at, now);
    } else if (event.type == FSMEvent::Kind::cancel) {
      phase_ = FSMPhase::cancelled;
    }
    return currentAction();
  }
  if (!current_) return currentAction();

  const std::int64_t latency = std::max<std::int64_t>(0, roundedFSMMillis(now) - roundedFSMMillis(current_->start));

  switch (event.type) {
  case FSMEvent::Kind::start: break;
  case FSMEvent::Kind::success: {
    auto &entry = append(current_->candidate, AttemptOutcome::ok, current_->startedAt);
    entry.httpStatus = event.httpStatus;
    entry.latencyMS = latency;
    current_.reset();
    phase_ = FSMPhase::succeeded;
    break;
  }
  case FSMEvent::Kind::error: fail(event, now, latency); break;
  case FSMEvent::Kind::cancel: {
    append(current_->candidate, AttemptOutcome::cancelled, current_->startedAt).latencyMS = latency;
    current_.reset();
    phase_ = FSMPhase::cancelled;
    break;
  }
  case FSMEvent::Kind::skip:
    if (phase_ == FSMPhase::attempt && event.reason) {
      append(current_->candidate, AttemptOutcome::skipped, current_->startedAt).skipReason = event.reason;
      --attempts_;
      selectNext(event.at, now);
    }
    break;
  case FSMEvent::Kind::firstByte:
    if (phase_ == FSMPhase::attempt) {
      if (now < current_->deadline) {
        phase_ = FSMPhase::streaming;
      } else {
        // Too late: the first byte counts as a first-byte timeout at this moment.
        const FSMEvent timeout(FSMEvent::Kind::timeoutTTFB, now);
        fail(timeout, now, latency);
      }
    }
    break;
  case FSMEvent::Kind::timeoutTTFB:
    // While streaming, a time-out means the answer stalled before any text came (empty pieces
    // only): it is a first-byte time-out like any other, and fails over.
    if (phase_ == FSMPhase::streaming) phase_ = FSMPhase::attempt;
    if (phase_ == FSMPhase::attempt) fail(event, now, latency);
    break;
  }
  return currentAction();
}

FSMAction FailoverFSM::currentAction() const {
  switch (phase_) {
  case FSMPhase::idle: return FSMAction::idle();
  case FSMPhase::attempt:
    if (current_) return FSMAction::attempt(current_->candidate, current_->deadline);
    return FSMAction::finished(FSMPhase::exhausted);
  case FSMPhase::streaming: return FSMAction::streaming();
  default: return FSMAction::finished(phase_);
  }
}

void FailoverFSM::selectNext(const std::string &at, FSMTime now) {
  if (!wallDeadline_) return;
  while (nextIndex_ < candidates_.size()) {
    if (attempts_ >= kMaxAttempts) break;
    if (!(now < *wallDeadline_)) break;
    const Candidate &candidate = candidates_[nextIndex_];
    ++nextIndex_;
    const FreeRouteLeg *leg = legFor(manifest_, candidate.provider);
    if (const auto reason = skipReason(candidate, leg, now)) {
      append(candidate, AttemptOutcome::skipped, at).skipReason = reason;
      continue;
    }
    // The leg's allowance is held to one day either way, so that the sum cannot overflow; the
    // window caps it much earlier.
    const std::int64_t allowanceMS =
        std::clamp<std::int64_t>(leg ? leg->ttfbTimeoutMS : kDefaultFirstByteMS, -86'400'000, 86'400'000);
    const FSMTime deadline = std::min(now + std::chrono::milliseconds(allowanceMS), *wallDeadline_);
    current_ = Attempt{candidate, at, now, deadline};
    ++attempts_;
    phase_ = FSMPhase::attempt;
    return;
  }
  current_.reset();
  phase_ = FSMPhase::exhausted;
}

std::optional<SkipReason> FailoverFSM::skipReason(const Candidate &candidate, const FreeRouteLeg *leg,
                                                  FSMTime now) const {
  if (candidate.poolSource == PoolSource::freeCloud) {
    if (privacyRequired_) return SkipReason::privacyRequired;
    if (!consentVersion_ || *consentVersion_ != manifest_.consentVersion) return SkipReason::consentMissing;
    if (!leg || !leg->enabled) return SkipReason::killSwitch;
    if (platform_ == Platform::server) return SkipReason::killSwitch;
    if (std::find(leg->platforms.begin(), leg->platforms.end(), platform_) == leg->platforms.end()) {
      return SkipReason::killSwitch;
    }
    if (platform_ == Platform::web && !leg->corsOK) return SkipReason::corsBlocked;
  }
  if (!cooldowns_.empty()) {
    const auto found = cooldowns_.find(cooldownKey(candidate));
    if (found != cooldowns_.end()) {
      const auto until = WireDate::parse(found->second);
      if (until && *until > now) return SkipReason::cooldown;
    }
  }
  return candidate.blocked;
}

FailoverFSM::Classification FailoverFSM::classify(const FSMEvent &event, FSMTime now) {
  if (event.type == FSMEvent::Kind::timeoutTTFB) return {"timeout_ttfb", kTimeoutCooldownSeconds};
  if (event.errorCode == "content_filter") return {"content_filter", std::nullopt};
  if (!event.httpStatus) {
    if (!event.errorCode || *event.errorCode == "network") return {"network", kTimeoutCooldownSeconds};
    return {*event.errorCode, std::nullopt};
  }
  const std::int64_t status = *event.httpStatus;
  if (status == 429) {
    const auto retryAfter = event.retryAfter ? std::optional<std::string_view>(*event.retryAfter) : std::nullopt;
    return {"rate_limited", Cooldown::retryAfterSeconds(retryAfter, now)};
  }
  if (status >= 500 && status <= 504) return {"upstream_5xx", kUpstreamCooldownSeconds};
  if (status == 401 || status == 403) return {"auth", std::nullopt};
  return {"bad_request", std::nullopt};
}

void FailoverFSM::fail(const FSMEvent &event, FSMTime now, std::int64_t latencyMS) {
  auto classification = classify(event, now);
  const bool retryable = classification.cooldownSeconds.has_value() && phase_ != FSMPhase::streaming;
  const AttemptOutcome outcome = event.type == FSMEvent::Kind::timeoutTTFB ? AttemptOutcome::timeoutTTFB
                                 : retryable                               ? AttemptOutcome::errorRetryable
                                                                           : AttemptOutcome::errorFatal;
  auto &entry = append(current_->candidate, outcome, current_->startedAt);
  entry.httpStatus = event.httpStatus;
  entry.errorCode = std::move(classification.errorCode);
  if (event.httpStatus == 429 && classification.cooldownSeconds) {
    entry.retryAfterS = static_cast<double>(*classification.cooldownSeconds);
  }
  entry.latencyMS = latencyMS;

  if (classification.cooldownSeconds) {
    cooldowns_[cooldownKey(current_->candidate)] =
        WireDate::format(now + std::chrono::seconds(*classification.cooldownSeconds));
  }
  if (retryable) {
    selectNext(event.at, now);
  } else {
    current_.reset();
    phase_ = phase_ == FSMPhase::streaming ? FSMPhase::partial : FSMPhase::failedFatal;
  }
}

FailoverTraceEntry &FailoverFSM::append(const Candidate &candidate, AttemptOutcome outcome,
                                        const std::string &startedAt) {
  FailoverTraceEntry entry;
  entry.seq = static_cast<std::int64_t>(trace_.size());
  entry.provider = candidate.provider;
  entry.model = candidate.model;
  entry.poolSource = candidate.poolSource;
  entry.outcome = outcome;
  entry.startedAt = startedAt;
  trace_.push_back(std::move(entry));
  return trace_.back();
}

} // namespace corvane
