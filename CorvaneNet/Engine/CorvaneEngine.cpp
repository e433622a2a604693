// The routing engine's entry points: construction and its documents, the chat stream, the quota
// tank and counters, and the texts of a request that did not end ok. A chat's own steps are
// `ChatRun`'s; the connected models are the catalog's.

#include "Engine/CorvaneEngine.h"

#include "Engine/AnswerBounds.h"
#include "Engine/ChatRun.h"
#include "Engine/ConnectedModelCatalog.h"
#include "Models/WireDate.h"
#include "Net/ProviderRegistry.h"
#include "Net/RateHeaders.h"
#include "Platform/EventLoop.h"

namespace corvane {

// An answer read outside the engine (an agent bot) is held to the same bounds.
static_assert(CorvaneEngine::maxAnswerBytes == AnswerBounds::maxBytes);

// Made through a shared pointer because `chat` and `executeChat` call `shared_from_this`, which
// needs an owning shared pointer to exist already.
std::shared_ptr<CorvaneEngine> CorvaneEngine::create(Dependencies dependencies) {
  return std::shared_ptr<CorvaneEngine>(new CorvaneEngine(std::move(dependencies)));
}

CorvaneEngine::CorvaneEngine(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // The default clock is set before the catalog is built, since the catalog is handed
  // `deps_.clock` and would otherwise get none.
  if (!deps_.clock) deps_.clock = SystemClock::shared();
  setManifest(deps_.manifest);
  // The index is the catalog's alone from here on.
  catalog_ = ConnectedModelCatalog::create({deps_.transport, deps_.vault, deps_.clock, std::move(deps_.index),
                                            deps_.inferUnindexedModelPricing, deps_.discoveryTimeout});
  // A moved-from vector is valid but unspecified; clearing it leaves `deps_.index` plainly empty,
  // so nothing in the engine reads a stale index.
  deps_.index.clear();
}

void CorvaneEngine::setManifest(FreeRouteManifest manifest) {
  // `routable_` is the filtered copy used for routing. `deps_.manifest` keeps the legs as given,
  // which `saveQuota` reads for the kilo hourly limit.
  routable_ = manifest;
  // Only `routable_` is changed. For example, a non-custom leg whose provider has no known base
  // URL stays enabled in `deps_.manifest` but is disabled here.
  for (auto &leg : routable_.legs) {
    // A custom endpoint's address comes from the vault at attempt time, not from the build.
    if (leg.id != ProviderID::custom && !ProviderRegistry::baseURL(leg.id)) leg.enabled = false;
  }
  // The argument is moved only after `routable_` has copied it.
  deps_.manifest = std::move(manifest);
}

void CorvaneEngine::setIndex(std::vector<ModelIndexEntry> entries) { catalog_->setIndex(std::move(entries)); }

QCoro::Task<std::vector<ConnectedModel>> CorvaneEngine::connectedModels(CancelToken token) {
  // Every listing the engine asks for is served from the cache for `modelCacheTTL`.
  return catalog_->list(modelCacheTTL, std::move(token));
}

AsyncStream<ChatEvent> CorvaneEngine::chat(ChatRequest request) {
  // The captured pointer keeps the engine alive for as long as the stream's task runs, even if the
  // caller drops its own pointer.
  auto self = shared_from_this();
  return spawnStream<ChatEvent>(
      [self, request = std::move(request)](AsyncStream<ChatEvent>::Continuation out,
                                           CancelToken token) -> QCoro::Task<void> {
        // The coroutine body takes its inputs as parameters rather than captures. The lambda
        // object is a temporary that dies at the end of this statement, while parameters are
        // copied into the coroutine frame.
        return [](std::shared_ptr<CorvaneEngine> engine, ChatRequest request, AsyncStream<ChatEvent>::Continuation out,
                  CancelToken token) -> QCoro::Task<void> {
          // The request starts on the loop's next turn, so chat() hands back its stream at once;
          // a cancellation in between still ends with a receipt.
          const NextLoopTurn nextTurn;
          co_await nextTurn;
          CorvaneEngine::EventSink sink = [out](const ChatEvent &event) { out.yield(event); };
          // `out` also goes in as the pacing stream, so the consumer's reading pace can hold back
          // how fast the provider stream is read.
          co_await engine->executeChat(std::move(request), std::nullopt, std::nullopt, std::move(sink), token, out);
        }(self, request, out, token);
      });
}

QCoro::Task<CorvaneEngine::ChatOutcome> CorvaneEngine::executeChat(ChatRequest request,
                                                                   std::optional<std::string> parentID,
                                                                   std::optional<std::vector<Candidate>> overrideCandidates,
                                                                   EventSink onEvent, CancelToken token,
                                                                   std::optional<AsyncStream<ChatEvent>::Continuation> pacing) {
  // The run is owned by this coroutine's frame, so its state lasts exactly until `run` completes.
  auto run = std::make_unique<ChatRun>();
  run->pacing = std::move(pacing);
  run->engine = shared_from_this();
  run->request = std::move(request);
  run->parentID = std::move(parentID);
  // A missing sink becomes a no-op, so the run's steps can call `onEvent` without checking it
  // first.
  run->onEvent = onEvent ? std::move(onEvent) : [](const ChatEvent &) {};
  run->token = token;
  co_return co_await run->run(std::move(overrideCandidates));
}

QCoro::Task<QuotaLogic::Tank> CorvaneEngine::tank() {
  std::vector<QuotaCounter> counters;
  try {
    // A ledger that cannot be read counts as one with no counters, and the tank is then computed
    // from none.
    counters = co_await deps_.ledger->quotas();
  } catch (...) {
    counters.clear();
  }
  co_return QuotaLogic::tank(counters, deps_.clock->now());
}

QCoro::Task<void> CorvaneEngine::saveQuota(Candidate candidate, std::optional<HTTPResponseHead> response,
                                           FSMPhase phase, std::optional<std::string> cooldownUntil) {
  const auto identity = QuotaLogic::identity(candidate);
  // Without a quota identity, or with neither a response nor a cooldown to record, the ledger is
  // left untouched.
  if (!identity || (!response && !cooldownUntil)) co_return;
  // The counter's read and write are one step: an overlapping save waits, then starts from what
  // this one stored.
  const AsyncMutexGuard held = co_await quotaLock_.lock();
  const WallTime now = deps_.clock->now();
  std::optional<QuotaCounter> stored;
  try {
    stored = co_await deps_.ledger->quota(identity->pool, identity->model);
  } catch (...) {
    // A failed read is treated like a missing counter, so a fresh counter is built and written
    // over whatever the ledger held.
    stored.reset();
  }
  std::optional<std::int64_t> hourlyLimit;
  // Only kilo gets a starting hourly limit. Every other provider's new counter starts with a null
  // remaining and limit.
  if (candidate.provider == ProviderID::kilo) {
    for (const auto &leg : deps_.manifest.legs) {
      if (leg.id == ProviderID::kilo) {
        hourlyLimit = leg.limits.requestsPerHourPerIP;
        break;
      }
    }
  }
  QuotaCounter counter;
  if (stored) {
    counter = *stored;
  } else {
    counter.pool = identity->pool;
    counter.providerModel = identity->model;
    counter.remaining = RequiredNullable<std::int64_t>(hourlyLimit);
    counter.limit = RequiredNullable<std::int64_t>(hourlyLimit);
    counter.approx = true;
    if (hourlyLimit) {
      // The count is hours since the epoch plus one, which is the next whole hour. For example, a
      // `now` of 10:20 floors to 10:00, so the counter resets at 11:00.
      const auto hours = std::chrono::floor<std::chrono::hours>(now.time_since_epoch()).count() + 1;
      counter.resetsAt = RequiredNullable<std::string>(WireDate::format(WallTime(std::chrono::hours(hours))));
    }
    counter.updatedAt = WireDate::format(now);
  }
  if (response) {
    const bool answered = response->statusCode >= 200 && response->statusCode <= 299;
    // Only a 2xx reply whose attempt ended succeeded or partial uses up one request.
    if (answered && (phase == FSMPhase::succeeded || phase == FSMPhase::partial)) {
      counter = QuotaLogic::consume(counter, now);
    }
    if (candidate.provider == ProviderID::groq) {
      const RateHeaders headers(*response, now);
      // Groq's headers replace the approximate count only when they give a remaining figure. The
      // limit and reset time are changed only when the headers carry them too.
      if (headers.remainingRequests) {
        counter.remaining = RequiredNullable<std::int64_t>(headers.remainingRequests);
        if (headers.requestLimit) counter.limit = RequiredNullable<std::int64_t>(headers.requestLimit);
        if (headers.resetsAt) counter.resetsAt = RequiredNullable<std::string>(WireDate::format(*headers.resetsAt));
        counter.approx = false;
        counter.updatedAt = WireDate::format(now);
      }
    }
  }
  // A cooldown is written after the header handling, so it stands whatever the response said.
  if (cooldownUntil) counter.cooldownUntil = RequiredNullable<std::string>(cooldownUntil);
  // A failed write is dropped. The attempt's outcome does not depend on the counter being saved.
  try {
    co_await deps_.ledger->put(counter);
  } catch (...) {
  }
}

std::string CorvaneEngine::userMessage(const ReceiptV2 &receipt, const std::vector<FailoverTraceEntry> &trace,
                                       bool secretLike, RouteMode mode) {
  // The checks run in a fixed order and the first match wins. A cancelled or partial receipt is
  // described that way even when the request looked secret.
  if (receipt.status == ReceiptV2::Status::cancelled) return "Message cancelled";
  if (receipt.status == ReceiptV2::Status::partial) return "The response stopped. You can continue with another model.";
  if (secretLike) return "This looks private \u2014 send with your own key or Offline instead";
  if (!trace.empty()) {
    const auto &last = trace.back();
    if (last.skipReason == SkipReason::consentMissing) return "Accept the free cloud terms to send this message.";
    // An auth failure on the free cloud pool falls through to the generic text, since the user has
    // no key of their own there to reconnect.
    if (last.errorCode == std::optional<std::string>("auth") && last.poolSource != PoolSource::freeCloud) {
      return "Key rejected \u2014 reconnect";
    }
  }
  if (mode == RouteMode::best && trace.empty()) return "Connect a key for Best";
  return "No model could answer. Add a key or try again later.";
}

std::string CorvaneEngine::endpointMessage(const std::string &endpoint, EndpointStanding standing,
                                           const std::vector<FailoverTraceEntry> &trace) {
  const std::string name = "The endpoint " + endpoint;
  const FailoverTraceEntry *last = trace.empty() ? nullptr : &trace.back();
  const auto lastCode = last ? last->errorCode : std::nullopt;
  // The endpoint's standing is checked before the last trace entry, so a removed or paused
  // endpoint is reported that way even if its last attempt failed on auth.
  if (standing == EndpointStanding::removed) {
    return name + " is no longer connected \u2014 add its key again or choose another model.";
  }
  if (standing == EndpointStanding::paused) {
    return name + " is paused \u2014 turn its key back on in Connections or choose another model.";
  }
  if (standing == EndpointStanding::refused || lastCode == std::optional<std::string>("auth")) {
    return name + " refused its key \u2014 check the key in Connections or choose another model.";
  }
  if (standing == EndpointStanding::cooling || lastCode == std::optional<std::string>("rate_limited") ||
      (last && last->skipReason == SkipReason::cooldown)) {
    return name + " is cooling down after a failed reply \u2014 try again shortly or choose another model.";
  }
  return name + " could not answer \u2014 try again later or choose another model.";
}

std::optional<std::string> CorvaneEngine::cooldownUntil(ProviderID provider, std::string_view model) const {
  // Cooldowns are looked up by provider and model together; a pair with no entry has no cooldown.
  const auto found = cooldowns_.find(cooldownKey(provider, model));
  if (found == cooldowns_.end()) return std::nullopt;
  return found->second;
}

} // namespace corvane
