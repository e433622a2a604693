// One routed chat: its set-up and route, each attempt from its key and reservation through the
// provider's stream to the bookkeeping after it, and the receipt that ends every request.

#include "Engine/ChatRun.h"

#include "Crypto/ReceiptVerifier.h"
#include "Crypto/ULID.h"
#include "Engine/AnswerBounds.h"
#include "Candidates/CapPreflight.h"
#include "Engine/ConnectedModelCatalog.h"
#include "Engine/FirstByteRace.h"
#include "Engine/PrivacyGuard.h"
#include "Engine/ReceiptBuilder.h"
#include "Engine/ReceiptChain.h"
#include "Engine/RouteDecision.h"
#include "Candidates/USDAtoms.h"
#include "Models/WireDate.h"
#include "Ledger/USDMicros.h"
#include "Net/ChatProvider.h"
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Net/ProviderRegistry.h"
#include "Platform/Graphemes.h"
#include "Vault/KeyLastFour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane {

namespace {

constexpr std::size_t kMaxReportedModelCharacters = 200;

std::string wireNow(const Clock &clock) { return WireDate::format(clock.now()); }

double secondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

/// The reported model of a provider, kept only when it is short and holds nothing secret-like,
/// nor the key the request was sent with.
std::optional<std::string> acceptedReportedModel(const std::optional<std::string> &model,
                                                 const std::optional<std::string> &key) {
  if (!model) return std::nullopt;
  if (Graphemes::count(*model) > kMaxReportedModelCharacters) return std::nullopt;
  if (!PrivacyGuard::check(*model).ok) return std::nullopt;
  if (key && PrivacyGuard::revealsKey(*model, *key)) return std::nullopt;
  return model;
}

/// Opens a provider stream under the attempt's own token, which the first-byte race cancelling
/// its token (the timer won, or the chat was cancelled) cancels as well.
QCoro::Task<ProviderStream> openProviderStream(std::shared_ptr<ChatProvider> provider, ChatRequest request,
                                               std::string model, std::optional<std::string> key,
                                               std::shared_ptr<CancelSource> attempt, CancelToken raceToken) {
  const CancelRegistration raceCancelled = raceToken.onCancel([attempt] { attempt->cancel(); });
  co_return co_await provider->stream(std::move(request), std::move(model), std::move(key), attempt->token());
}

} // namespace

void ChatRun::announceTrace() {
  const auto &trace = fsm->trace();
  for (; emittedTrace < trace.size(); ++emittedTrace) onEvent(ChatEvent::attempt(trace[emittedTrace]));
}

void ChatRun::start() {
  startTime = clock().now();
  requestID = "rcpt_" + ULID::generate(startTime);
  budget = AttemptCost::tokenBudget(request);
  std::string joined;
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += request.messages[i].content;
  }
  secretLike = PrivacyGuard::hasSecretLikeText(joined);
  privacyRequired = request.isPrivate || secretLike;
  fsm = std::make_unique<FailoverFSM>(std::vector<Candidate>{}, engine->routable_, engine->deps_.platform,
                                      startTime, std::nullopt, privacyRequired, std::map<std::string, std::string>{});
}

CapPolicy ChatRun::defaultCap() const { return CapPreflight::unreadableCap(startTime); }

QCoro::Task<CorvaneEngine::ChatOutcome> ChatRun::run(std::optional<std::vector<Candidate>> overrideCandidates) {
  start();
  if (request.messages.empty() || token.isCancelled() || budget.output < 1) {
    if (token.isCancelled()) fsm->handle(event(FSMEvent::Kind::cancel));
    co_return co_await complete();
  }

  auto &deps = engine->deps_;
  // The reads the route needs are independent: all start at once (a task runs until its first
  // suspension), so the ledger's worker takes them back to back while the vault lists its keys.
  auto consentRead = deps.ledger->consent();
  auto quotasRead = deps.ledger->quotas();
  auto capRead = deps.ledger->cap();
  auto connectedRead = engine->connectedModels(token);
  std::optional<QCoro::Task<std::vector<Candidate>>> localRead;
  if (deps.offline) localRead.emplace(deps.offline->localCandidates());
  try {
    auto consent = co_await consentRead;
    if (consent.freeCloud.hasValue()) consentVersion = consent.freeCloud->version;
  } catch (...) {
  }
  std::vector<QuotaCounter> stored;
  try {
    stored = co_await quotasRead;
  } catch (...) {
    stored.clear();
  }
  try {
    setupCap = co_await capRead;
  } catch (...) {
    setupCap = defaultCap();
  }
  connected = co_await connectedRead;
  std::vector<QuotaCounter> quotas = stored;
  for (auto &counter : quotas) counter = QuotaLogic::reset(counter, clock().now());
  std::vector<Candidate> localCandidates;
  if (localRead) localCandidates = co_await std::move(*localRead);

  std::vector<Candidate> candidates;
  if (overrideCandidates) {
    candidates = std::move(*overrideCandidates);
  } else {
    RouteInput input;
    input.mode = request.mode;
    input.platform = deps.platform;
    input.manifest = deps.manifest;
    input.connectedModels = connected;
    input.localModels = localCandidates;
    input.quotas = quotas;
    input.cap = setupCap;
    input.now = wireNow(clock());
    input.difficulty = (budget.input > 1250 || request.mode == RouteMode::orchestrate) ? RouteInput::Difficulty::hard
                                                                                       : RouteInput::Difficulty::easy;
    input.privacyRequired = privacyRequired;
    input.inputTokens = budget.input;
    input.maxTokens = budget.output;
    if (request.manualModel) {
      if (auto provider = fromRawValue<ProviderID>(request.manualModel->provider)) {
        input.manualModel = RouteInput::ManualPick{*provider, request.manualModel->model,
                                                   *provider == ProviderID::custom ? request.manualModel->endpoint
                                                                                   : std::nullopt};
      }
    }
    input.latencyMS = engine->measuredLatencyMS_;
    input.disabledProviders = request.disabledProviders;
    candidates = RouteDecision::decide(input);
  }
  std::erase_if(candidates, [&](const Candidate &c) { return request.disabledProviders.contains(c.provider); });

  // Each candidate's stored cooldown, from the counters read above.
  auto cooldowns = engine->cooldowns_;
  for (const auto &candidate : candidates) {
    const auto identity = QuotaLogic::identity(candidate);
    if (!identity) continue;
    const auto counter = std::find_if(stored.begin(), stored.end(), [&](const QuotaCounter &c) {
      return c.pool == identity->pool && c.providerModel.value_or(std::string()) == identity->model.value_or(std::string());
    });
    if (counter != stored.end() && counter->cooldownUntil.hasValue()) {
      cooldowns[cooldownKey(candidate)] = *counter->cooldownUntil;
    }
  }

  fsm = std::make_unique<FailoverFSM>(candidates, engine->routable_, deps.platform, clock().now(), consentVersion,
                                      privacyRequired, cooldowns);
  routed = true;
  emittedTrace = 0;
  FSMAction action = fsm->handle(event(token.isCancelled() ? FSMEvent::Kind::cancel : FSMEvent::Kind::start));

  while (action.kind() == FSMAction::Kind::attempt) {
    announceTrace();
    if (token.isCancelled()) {
      fsm->handle(event(FSMEvent::Kind::cancel));
      break;
    }
    action = co_await attempt(action.candidate(), action.deadline());
  }
  co_return co_await complete();
}

QCoro::Task<FSMAction> ChatRun::attempt(Candidate candidate, WallTime deadline) {
  attemptDeadline = deadline;
  reservationID.reset();
  ChatRequest attemptRequest = request;

  // A custom endpoint's model goes to the endpoint that listed it, and its key is read for that
  // endpoint alone: neither ever goes to another endpoint.
  const std::optional<std::string> endpoint = co_await engine->catalog_->endpointFor(candidate, connected);
  const bool endpointless = candidate.provider == ProviderID::custom && !endpoint;
  const std::optional<QUrl> customBaseURL = endpoint ? ConnectedModelCatalog::endpointURL(*endpoint) : std::nullopt;

  if (candidate.poolSource == PoolSource::byokFree || candidate.poolSource == PoolSource::byokPaid ||
      candidate.poolSource == PoolSource::referralCredit) {
    auto &deps = engine->deps_;
    // The key and the current cap are read at once, from the vault and the ledger.
    std::string providerName(rawValue(candidate.provider));
    auto capRead = deps.ledger->cap();
    std::optional<std::string> storedKey;
    // A custom model without an endpoint gets no key: it has nowhere it may go.
    if (!endpointless) {
      auto keyRead = endpoint ? deps.vault->keyFor(providerName, *endpoint) : deps.vault->key(providerName);
      try {
        storedKey = co_await keyRead;
      } catch (...) {
        storedKey.reset();
      }
    }
    CapPolicy cap = setupCap;
    try {
      cap = co_await capRead;
    } catch (...) {
      cap = setupCap;
    }
    const auto decision = CapPreflight::evaluate(cap, candidate.index, budget.output, budget.input);
    if (!storedKey || storedKey->empty()) {
      co_return fsm->handle(skip(SkipReason::noKey));
    }
    if (!decision.allowed) {
      co_return fsm->handle(skip(decision.reason == CapDecision::Reason::priceUnknown ? SkipReason::priceUnknown
                                                                                       : SkipReason::capBlocked));
    }
    if (decision.worstCaseUSD != "0") {
      std::optional<std::int64_t> micros;
      try {
        micros = USDMicros::parse(decision.worstCaseUSD);
      } catch (...) {
        micros.reset();
      }
      if (micros) {
        try {
          reservationID = co_await deps.ledger->reserve(*micros);
        } catch (...) {
          co_return fsm->handle(skip(SkipReason::capBlocked));
        }
        // The reservation assumed the output budget: hold the provider to it.
        if (!attemptRequest.maxTokens) attemptRequest.maxTokens = budget.output;
      }
    }
    // Only an attempt that got past its checks replaces the key reference of an earlier one.
    key = storedKey;
    std::string lastFour = keyLastFour(*storedKey);
    keyReference = ReceiptV2::KeyReference{
        deps.vaultMode, lastFour.empty() ? RequiredNullable<std::string>() : RequiredNullable<std::string>(lastFour)};
  } else {
    key.reset();
    keyReference.reset();
  }

  currentCandidate = candidate;
  attemptStart = clock().now();
  if (candidate.poolSource == PoolSource::onDevice) {
    co_return co_await localAttempt(candidate);
  }
  co_return co_await cloudAttempt(candidate, std::move(attemptRequest), customBaseURL);
}

FSMEvent ChatRun::skip(SkipReason reason) const {
  FSMEvent e = event(FSMEvent::Kind::skip);
  e.reason = reason;
  return e;
}

QCoro::Task<FSMAction> ChatRun::cloudAttempt(Candidate candidate, ChatRequest attemptRequest,
                                             std::optional<QUrl> customBaseURL) {
  auto &deps = engine->deps_;
  ProviderRegistry registry(deps.transport);
  std::shared_ptr<ChatProvider> provider = registry.provider(candidate.provider, customBaseURL);
  if (provider) providersInUse.push_back(provider);
  if (!provider) {
    // Nothing was sent, so a reservation held for this attempt is released at zero.
    co_return co_await endAttempt(candidate, std::make_exception_ptr(ProviderError::decoding("unsupported_provider")),
                                  std::nullopt, false, false, true);
  }
  const double seconds = std::max(secondsBetween(clock().now(), attemptDeadline), 0.05);
  // The stream's cancellation, kept until the stream has been read: the race's own token ends
  // with the race, so the chat's token reaches the provider's reply through this one, also
  // while the answer streams.
  auto attemptSource = std::make_shared<CancelSource>(token);
  std::optional<ProviderStream> opened;
  std::exception_ptr openFailure;
  try {
    auto model = candidate.model;
    auto attemptKey = key;
    // Bound to a local first: g++ 12 destroys a capturing lambda written inside a co_await
    // expression twice.
    std::function<QCoro::Task<ProviderStream>(CancelToken)> open =
        [provider, attemptRequest, model, attemptKey, attemptSource](CancelToken raceToken) {
          return openProviderStream(provider, attemptRequest, model, attemptKey, attemptSource, raceToken);
        };
    opened = co_await withFirstByteTimeout<ProviderStream>(seconds, std::move(open), clock(), token);
  } catch (...) {
    openFailure = std::current_exception();
  }
  if (openFailure) co_return co_await endAttempt(candidate, openFailure, std::nullopt);
  co_return co_await readDeltas(candidate, std::move(opened->deltas), opened->response, opened->usageSource);
}

QCoro::Task<FSMAction> ChatRun::localAttempt(Candidate candidate) {
  auto &deps = engine->deps_;
  if (!deps.offline) {
    co_return co_await endAttempt(candidate, std::make_exception_ptr(ProviderError::decoding("offline_unavailable")),
                                  std::nullopt);
  }
  auto stream = deps.offline->streamChat(candidate.model, request.messages, budget.output);
  co_return co_await readDeltas(candidate, std::move(stream), std::nullopt, nullptr);
}

QCoro::Task<FSMAction> ChatRun::readDeltas(Candidate candidate, AsyncStream<std::string> deltas,
                                           std::optional<HTTPResponseHead> response,
                                           std::shared_ptr<UsageAccumulator> usage) {
  const bool local = !response.has_value();
  const std::string key = cooldownKey(candidate);
  std::string attemptText;
  bool gotFirstChunk = false;
  std::exception_ptr failure;
  // A local model's stream has no request token: cancelling the chat stops reading it at once
  // (which also tells its producer), instead of waiting for a chunk that may take long.
  CancelRegistration stopLocalRead;
  if (local) stopLocalRead = token.onCancel([&deltas] { deltas.cancel(); });
  // A cloud answer that brings no text for the idle time-out has stalled. Whichever way reading
  // ends, the watch ends with it and never touches the stream again.
  std::optional<AnswerBounds::StallWatch> watch;
  if (!local) watch.emplace(deltas, engine->deps_.clock, engine->deps_.streamIdleTimeout);
  bool gotText = false;
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await deltas.next();
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    // A stream that ended while the chat was being cancelled still ended normally: its usage
    // is kept and the normal end reports the cancellation.
    if (!chunk) {
      if (!token.isCancelled() && watch && watch->stalled()) {
        // Without text the attempt timed out and fails over; with text it ends as partial.
        failure = AnswerBounds::stallFailure(gotText);
      }
      break;
    }
    if (!AnswerBounds::fits(attemptText.size(), chunk->size())) {
      failure = std::make_exception_ptr(ProviderError::decoding("response_too_large"));
      break;
    }
    if (token.isCancelled()) {
      failure = std::make_exception_ptr(ProviderError::cancelled());
      break;
    }
    if (!gotFirstChunk) {
      const WallTime now = clock().now();
      if (now >= attemptDeadline) {
        failure = std::make_exception_ptr(ProviderError::ttfbTimeout());
        break;
      }
      const FSMAction answer = fsm->handle(event(FSMEvent::Kind::firstByte));
      if (answer.kind() != FSMAction::Kind::streaming) {
        // The machine already recorded a first-byte timeout for this attempt and moved on.
        deltas.cancel();
        attemptUsage = {{}, {}, ReceiptV2::Usage::Source::unknown};
        attemptModel = local ? std::optional<std::string>(candidate.model) : std::nullopt;
        co_return co_await settleAttempt(candidate, answer, response, false);
      }
      const double elapsedMS = secondsBetween(attemptStart, clock().now()) * 1000.0;
      if (!local) engine->measuredLatencyMS_[key] = elapsedMS;
      ttfbMS = ReceiptBuilder::roundedMillis(elapsedMS);
    }
    onEvent(ChatEvent::delta(*chunk));
    AnswerBounds::append(attemptText, *chunk);
    gotFirstChunk = true;
    if (!chunk->empty()) {
      gotText = true;
      if (watch) watch->progress();
    }
    if (pacing && pacing->buffered() >= CorvaneEngine::maxPendingEvents) {
      if (watch) watch->pause();
      auto room = pacing->room(CorvaneEngine::maxPendingEvents);
      co_await room;
      if (watch) watch->resume();
    }
  }
  watch.reset();

  if (failure) {
    deltas.cancel();
    co_return co_await endAttempt(candidate, failure, response, local);
  }

  // The stream ended normally.
  if (local) {
    attemptUsage = {{}, {}, ReceiptV2::Usage::Source::unknown};
    attemptModel = candidate.model;
  } else {
    const UsageReport report = usage ? usage->report() : UsageReport{};
    const auto input = ReceiptBuilder::exactCount(report.input);
    const auto output = ReceiptBuilder::exactCount(report.output);
    const bool both = input.has_value() && output.has_value();
    attemptUsage = ReceiptV2::Usage{RequiredNullable<std::int64_t>(input), RequiredNullable<std::int64_t>(output),
                                    both ? ReceiptV2::Usage::Source::reported : ReceiptV2::Usage::Source::unknown};
    attemptModel = acceptedReportedModel(report.reportedModel, this->key);
  }
  if (gotFirstChunk || token.isCancelled()) {
    FSMEvent end = event(token.isCancelled() ? FSMEvent::Kind::cancel : FSMEvent::Kind::success);
    if (!token.isCancelled()) end.httpStatus = local ? 200 : response->statusCode;
    const FSMAction next = fsm->handle(end);
    if (fsm->phase() == FSMPhase::succeeded) finalText = std::move(attemptText);
    co_return co_await settleAttempt(candidate, next, response, false);
  }
  auto empty = local ? std::make_exception_ptr(ProviderError::decoding("empty_response"))
                     : std::make_exception_ptr(ProviderError::network(URLError::cannotParseResponse));
  co_return co_await endAttempt(candidate, empty, response, local, /*keepUsage=*/true);
}

QCoro::Task<FSMAction> ChatRun::endAttempt(Candidate candidate, std::exception_ptr failure,
                                           std::optional<HTTPResponseHead> response, bool local, bool keepUsage,
                                           bool neverSent) {
  if (!keepUsage) {
    attemptUsage = {{}, {}, ReceiptV2::Usage::Source::unknown};
    attemptModel = local ? std::optional<std::string>(candidate.model) : std::nullopt;
  }
  FSMEvent end = event(FSMEvent::Kind::error);
  bool httpFailureBeforeHead = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ProviderError &error) {
    switch (error.kind()) {
    case ProviderError::Kind::cancelled: end.type = FSMEvent::Kind::cancel; break;
    case ProviderError::Kind::ttfbTimeout: end.type = FSMEvent::Kind::timeoutTTFB; break;
    case ProviderError::Kind::http:
      end.httpStatus = error.status();
      end.errorCode = error.code().value_or("http_error");
      if (error.retryAfter()) {
        end.retryAfter = std::to_string(static_cast<std::int64_t>(std::ceil(*error.retryAfter())));
      }
      httpFailureBeforeHead = !response.has_value();
      break;
    case ProviderError::Kind::network: end.errorCode = "network"; break;
    case ProviderError::Kind::decoding: end.errorCode = error.code().value_or("invalid_response"); break;
    }
  } catch (const CancelledError &) {
    end.type = FSMEvent::Kind::cancel;
  } catch (...) {
    end.errorCode = "network";
  }
  if (token.isCancelled()) {
    end.type = FSMEvent::Kind::cancel;
    end.httpStatus.reset();
    end.errorCode.reset();
    end.retryAfter.reset();
  }
  const FSMAction next = fsm->handle(end);
  co_return co_await settleAttempt(candidate, next, response, httpFailureBeforeHead || neverSent);
}

QCoro::Task<FSMAction> ChatRun::settleAttempt(Candidate candidate, FSMAction next,
                                              std::optional<HTTPResponseHead> response, bool refusedBeforeAnswer) {
  auto &deps = engine->deps_;
  const auto cost = AttemptCost::knownCost(candidate, attemptUsage);
  if (reservationID) {
    std::optional<std::int64_t> actual;
    if (refusedBeforeAnswer) {
      // The provider refused before answering: nothing was spent.
      actual = 0;
    } else if (cost) {
      try {
        actual = USDMicros::parse(*cost);
      } catch (...) {
        actual.reset();
      }
    }
    const std::string id = *reservationID;
    reservationID.reset();
    try {
      co_await deps.ledger->settle(id, actual);
    } catch (...) {
    }
  }
  if (runningCostAtoms) {
    const auto atoms = cost ? USDAtoms::parse(*cost) : std::nullopt;
    if (atoms && *runningCostAtoms <= UINT64_MAX - *atoms) {
      *runningCostAtoms += *atoms;
    } else {
      runningCostAtoms.reset();
    }
  }
  const std::string key = cooldownKey(candidate);
  std::optional<std::string> cooldownUntil;
  if (auto it = fsm->cooldowns().find(key); it != fsm->cooldowns().end()) {
    cooldownUntil = it->second;
    engine->cooldowns_[key] = it->second;
  }
  co_await engine->saveQuota(candidate, response, fsm->phase(), cooldownUntil);
  co_return next;
}

ReceiptV2::Status ChatRun::status() const {
  switch (fsm->phase()) {
  case FSMPhase::succeeded: return ReceiptV2::Status::ok;
  case FSMPhase::partial: return ReceiptV2::Status::partial;
  case FSMPhase::cancelled:
  case FSMPhase::attempt:
  case FSMPhase::streaming: return ReceiptV2::Status::cancelled;
  case FSMPhase::idle:
  case FSMPhase::exhausted:
  case FSMPhase::failedFatal: return token.isCancelled() ? ReceiptV2::Status::cancelled : ReceiptV2::Status::failed;
  }
  return ReceiptV2::Status::failed;
}

QCoro::Task<CorvaneEngine::ChatOutcome> ChatRun::complete() {
  auto &deps = engine->deps_;
  const auto finalStatus = status();
  const WallTime completedAt = clock().now();

  ReceiptV2 receipt;
  receipt.receiptVersion = "cv.v2";
  receipt.id = requestID;
  receipt.kind = parentID ? ReceiptV2::Kind::orchestratedChild : ReceiptV2::Kind::single;
  receipt.parentID = parentID;
  receipt.status = finalStatus;
  receipt.platform = deps.platform;
  receipt.routeMode = request.mode;
  receipt.createdAt = WireDate::format(startTime);
  receipt.completedAt = WireDate::format(completedAt);
  receipt.modelUsed = RequiredNullable<std::string>(attemptModel);
  if (request.manualModel) {
    receipt.modelRequested = request.manualModel->model;
  } else {
    receipt.modelRequested = currentCandidate ? currentCandidate->model : "auto";
  }
  if (currentCandidate) {
    receipt.provider = RequiredNullable<ProviderID>(currentCandidate->provider);
    receipt.poolSource = RequiredNullable<PoolSource>(currentCandidate->poolSource);
    receipt.privacyTier = currentCandidate->privacyTier;
  } else {
    receipt.privacyTier = PrivacyTier::onDevice;
  }
  receipt.keyRef = keyReference;
  receipt.usage = attemptUsage;
  if (currentCandidate && runningCostAtoms) {
    const std::string cost = USDAtoms::format(*runningCostAtoms);
    receipt.providerCostUSD = RequiredNullable<std::string>(cost);
    receipt.costBasis = cost == "0" ? ReceiptV2::CostBasis::free : ReceiptV2::CostBasis::listPrice;
  } else {
    receipt.costBasis = ReceiptV2::CostBasis::unknown;
  }
  const auto &flagship = deps.manifest.flagshipReference;
  receipt.savedVsFlagshipUSD = RequiredNullable<std::string>(
      ReceiptBuilder::savedVsFlagship(attemptUsage, receipt.providerCostUSD.wrappedValue, flagship));
  receipt.flagshipReference = flagship.model;
  receipt.latencyMS = ReceiptBuilder::roundedMillis(secondsBetween(startTime, completedAt) * 1000.0);
  receipt.ttfbMS = RequiredNullable<std::int64_t>(ttfbMS);
  receipt.failoverTrace = fsm->trace();
  receipt.signer = ReceiptV2::Signer{
      deps.platform == Platform::server ? ReceiptV2::Signer::Kind::server : ReceiptV2::Signer::Kind::device,
      deps.signer->kid()};
  receipt.prevHash = std::string(ReceiptVerifier::genesisHash);
  receipt.sig = "";

  const ChainedReceipt chained = co_await appendToChain(std::move(receipt), deps.ledger, deps.signer);

  announceTrace();
  CorvaneEngine::ChatOutcome outcome{finalStatus == ReceiptV2::Status::ok ? finalText : std::string(),
                                     chained.receipt, chained.stored};
  if (finalStatus == ReceiptV2::Status::ok) {
    onEvent(ChatEvent::done(chained.receipt, chained.stored));
  } else {
    std::string message = CorvaneEngine::userMessage(chained.receipt, fsm->trace(), secretLike, request.mode);
    if (auto endpoint = boundEndpoint(); endpoint && routed && finalStatus == ReceiptV2::Status::failed && !secretLike) {
      EndpointStanding standing = EndpointStanding::usable;
      try {
        standing = co_await deps.vault->standing(std::string(rawValue(ProviderID::custom)), *endpoint);
      } catch (...) {
        standing = EndpointStanding::usable;
      }
      message = CorvaneEngine::endpointMessage(*endpoint, standing, fsm->trace());
    }
    onEvent(ChatEvent::error(chained.receipt, std::move(message), chained.stored));
  }
  co_return outcome;
}

std::optional<std::string> ChatRun::boundEndpoint() const {
  if (request.mode != RouteMode::manual || !request.manualModel) return std::nullopt;
  if (request.manualModel->provider != rawValue(ProviderID::custom)) return std::nullopt;
  return request.manualModel->endpoint;
}

} // namespace corvane
