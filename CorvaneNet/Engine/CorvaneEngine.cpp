#include "Engine/CorvaneEngine.h"

#include "Crypto/ReceiptVerifier.h"
#include "Crypto/ULID.h"
#include "Engine/AnswerBounds.h"
#include "Candidates/AttemptCost.h"
#include "Candidates/CapPreflight.h"
#include "Engine/FirstByteRace.h"
#include "Engine/ModelIndexClient.h"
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
#include "Net/RateHeaders.h"
#include "Platform/EventLoop.h"
#include "Platform/Deadline.h"
#include "Platform/Graphemes.h"
#include "Platform/TaskGroup.h"
#include "Vault/CustomEndpoint.h"
#include "Vault/KeyLastFour.h"

#include <cmath>

namespace corvane {

// An answer read outside the engine (an agent bot) is held to the same bounds.
static_assert(CorvaneEngine::maxAnswerBytes == AnswerBounds::maxBytes);

namespace {

constexpr std::size_t kMaxReportedModelCharacters = 200;

std::string wireNow(const Clock &clock) { return WireDate::format(clock.now()); }

double secondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

std::int64_t roundedMillis(double milliseconds) {
  const double rounded = std::round(milliseconds); // halves away from zero
  if (rounded < 0) return 0;
  // Held within what a receipt can carry exactly (a clock that jumped by ages).
  constexpr auto largest = static_cast<double>(ReceiptV2::maxExactInteger);
  return rounded >= largest ? ReceiptV2::maxExactInteger : static_cast<std::int64_t>(rounded);
}

/// A reported token count, kept only when a receipt can carry it exactly; a larger one is no
/// usable count and makes the usage unknown.
std::optional<std::int64_t> exactCount(std::optional<std::int64_t> count) {
  if (count && !ReceiptV2::isExactInteger(*count)) return std::nullopt;
  return count;
}

/// The shortest run of a key that, found in a provider's text, counts as the key itself.
constexpr std::size_t kKeyRunBytes = 12;

/// Whether `text` holds `key`, or any run of 12 of its characters: a provider that echoes the key
/// it was sent (as a model name, or among its listed models) must not carry it into the ledger.
bool revealsKey(std::string_view text, const std::optional<std::string> &key) {
  if (!key || key->empty() || text.empty()) return false;
  const std::string_view secret(*key);
  const std::size_t run = std::min(kKeyRunBytes, secret.size());
  if (text.size() < run) return false;
  for (std::size_t start = 0; start + run <= secret.size(); ++start) {
    if (text.find(secret.substr(start, run)) != std::string_view::npos) return true;
  }
  return false;
}

/// The reported model of a provider, kept only when it is short and holds nothing secret-like,
/// nor the key the request was sent with.
std::optional<std::string> acceptedReportedModel(const std::optional<std::string> &model,
                                                 const std::optional<std::string> &key) {
  if (!model) return std::nullopt;
  if (Graphemes::count(*model) > kMaxReportedModelCharacters) return std::nullopt;
  if (!PrivacyGuard::check(*model).ok) return std::nullopt;
  if (revealsKey(*model, key)) return std::nullopt;
  return model;
}

std::optional<QUrl> parsedURL(const std::string &text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (text.empty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  return url;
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

// MARK: - One routed chat

/// The working state of one `executeChat` call and its steps.
struct ChatRun {
  std::shared_ptr<CorvaneEngine> engine;
  ChatRequest request;
  std::optional<std::string> parentID;
  CorvaneEngine::EventSink onEvent;
  CancelToken token;

  WallTime startTime;
  std::string requestID;
  AttemptCost::TokenBudget budget;
  bool secretLike = false;
  bool privacyRequired = false;
  std::optional<std::string> consentVersion;
  CapPolicy setupCap;
  /// The connected models read at set-up.
  std::vector<ConnectedModel> connected;
  /// Whether the request got past its set-up to a route.
  bool routed = false;
  std::unique_ptr<FailoverFSM> fsm;
  std::size_t emittedTrace = 0;

  std::optional<Candidate> currentCandidate;
  std::optional<std::string> key;
  std::optional<ReceiptV2::KeyReference> keyReference;
  std::optional<std::string> reservationID;
  WallTime attemptStart;
  WallTime attemptDeadline;

  std::optional<std::int64_t> ttfbMS;
  std::string finalText;
  std::optional<std::uint64_t> runningCostAtoms = 0;
  ReceiptV2::Usage attemptUsage{{}, {}, ReceiptV2::Usage::Source::unknown};
  std::optional<std::string> attemptModel;
  /// Clients used by this run; kept until it ends, since their streams may still be winding down.
  std::vector<std::shared_ptr<ChatProvider>> providersInUse;
  /// The stream that `onEvent` feeds, when its consumer's pace should hold back the reading.
  std::optional<AsyncStream<ChatEvent>::Continuation> pacing;

  Clock &clock() const { return *engine->deps_.clock; }

  FSMEvent event(FSMEvent::Kind kind) const { return FSMEvent(kind, clock().now()); }

  void announceTrace() {
    const auto &trace = fsm->trace();
    for (; emittedTrace < trace.size(); ++emittedTrace) onEvent(ChatEvent::attempt(trace[emittedTrace]));
  }

  void start() {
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

  CapPolicy defaultCap() const { return CapPreflight::unreadableCap(startTime); }

  QCoro::Task<CorvaneEngine::ChatOutcome> run(std::optional<std::vector<Candidate>> overrideCandidates) {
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

  /// One attempt from its start to the action that follows its end.
  QCoro::Task<FSMAction> attempt(Candidate candidate, WallTime deadline) {
    attemptDeadline = deadline;
    reservationID.reset();
    ChatRequest attemptRequest = request;

    // A custom endpoint's model goes to the endpoint that listed it, and its key is read for that
    // endpoint alone: neither ever goes to another endpoint.
    std::optional<std::string> endpoint;
    if (candidate.provider == ProviderID::custom) {
      endpoint = candidate.endpoint;
      if (!endpoint) endpoint = co_await unboundEndpoint(candidate.model);
    }
    const bool endpointless = candidate.provider == ProviderID::custom && !endpoint;
    const std::optional<QUrl> customBaseURL = endpoint ? parsedURL(*endpoint) : std::nullopt;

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

  /// The endpoint of a custom model that names none (a free-pool leg, a candidate made
  /// elsewhere): the endpoint that listed a model of that id, else the first custom endpoint the
  /// vault lists now.
  QCoro::Task<std::optional<std::string>> unboundEndpoint(std::string model) {
    for (const auto &row : connected) {
      if (row.provider == ProviderID::custom && row.liveID == model && row.endpoint) co_return row.endpoint;
    }
    std::vector<VaultEntryMeta> entries;
    try {
      entries = co_await engine->deps_.vault->list();
    } catch (...) {
      entries.clear();
    }
    for (const auto &entry : entries) {
      if (entry.provider == ProviderID::custom) co_return entry.baseURL;
    }
    co_return std::nullopt;
  }

  FSMEvent skip(SkipReason reason) const {
    FSMEvent e = event(FSMEvent::Kind::skip);
    e.reason = reason;
    return e;
  }

  /// `customBaseURL`: the endpoint of a custom candidate, the one its key was read for.
  QCoro::Task<FSMAction> cloudAttempt(Candidate candidate, ChatRequest attemptRequest,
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

  QCoro::Task<FSMAction> localAttempt(Candidate candidate) {
    auto &deps = engine->deps_;
    if (!deps.offline) {
      co_return co_await endAttempt(candidate, std::make_exception_ptr(ProviderError::decoding("offline_unavailable")),
                                    std::nullopt);
    }
    auto stream = deps.offline->streamChat(candidate.model, request.messages, budget.output);
    co_return co_await readDeltas(candidate, std::move(stream), std::nullopt, nullptr);
  }

  /// Reads an attempt's chunks; a provider stream carries its response head and usage.
  QCoro::Task<FSMAction> readDeltas(Candidate candidate, AsyncStream<std::string> deltas,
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
        ttfbMS = roundedMillis(elapsedMS);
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
      const auto input = exactCount(report.input);
      const auto output = exactCount(report.output);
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

  /// Turns an attempt's failure into its one machine event, then settles the attempt.
  QCoro::Task<FSMAction> endAttempt(Candidate candidate, std::exception_ptr failure,
                                    std::optional<HTTPResponseHead> response, bool local = false,
                                    bool keepUsage = false, bool neverSent = false) {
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

  /// The bookkeeping after every attempt: settle the reservation, add the cost, copy the
  /// cooldown, save the quota counter.
  QCoro::Task<FSMAction> settleAttempt(Candidate candidate, FSMAction next, std::optional<HTTPResponseHead> response,
                                       bool refusedBeforeAnswer) {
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

  ReceiptV2::Status status() const {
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

  QCoro::Task<CorvaneEngine::ChatOutcome> complete() {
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
    receipt.latencyMS = roundedMillis(secondsBetween(startTime, completedAt) * 1000.0);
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

  /// The custom endpoint a model picked by hand is bound to, when it is one.
  std::optional<std::string> boundEndpoint() const {
    if (request.mode != RouteMode::manual || !request.manualModel) return std::nullopt;
    if (request.manualModel->provider != rawValue(ProviderID::custom)) return std::nullopt;
    return request.manualModel->endpoint;
  }
};

// MARK: - Engine

std::shared_ptr<CorvaneEngine> CorvaneEngine::create(Dependencies dependencies) {
  return std::shared_ptr<CorvaneEngine>(new CorvaneEngine(std::move(dependencies)));
}

CorvaneEngine::CorvaneEngine(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = SystemClock::shared();
  setManifest(deps_.manifest);
}

void CorvaneEngine::setManifest(FreeRouteManifest manifest) {
  routable_ = manifest;
  for (auto &leg : routable_.legs) {
    // A custom endpoint's address comes from the vault at attempt time, not from the build.
    if (leg.id != ProviderID::custom && !ProviderRegistry::baseURL(leg.id)) leg.enabled = false;
  }
  deps_.manifest = std::move(manifest);
}

void CorvaneEngine::setIndex(std::vector<ModelIndexEntry> entries) {
  deps_.index = std::move(entries);
  cachedModels_.clear();
}

AsyncStream<ChatEvent> CorvaneEngine::chat(ChatRequest request) {
  auto self = shared_from_this();
  return spawnStream<ChatEvent>(
      [self, request = std::move(request)](AsyncStream<ChatEvent>::Continuation out,
                                           CancelToken token) -> QCoro::Task<void> {
        return [](std::shared_ptr<CorvaneEngine> engine, ChatRequest request, AsyncStream<ChatEvent>::Continuation out,
                  CancelToken token) -> QCoro::Task<void> {
          // The request starts on the loop's next turn, so chat() hands back its stream at once;
          // a cancellation in between still ends with a receipt.
          const NextLoopTurn nextTurn;
          co_await nextTurn;
          CorvaneEngine::EventSink sink = [out](const ChatEvent &event) { out.yield(event); };
          co_await engine->executeChat(std::move(request), std::nullopt, std::nullopt, std::move(sink), token, out);
        }(self, request, out, token);
      });
}

QCoro::Task<CorvaneEngine::ChatOutcome> CorvaneEngine::executeChat(ChatRequest request,
                                                                   std::optional<std::string> parentID,
                                                                   std::optional<std::vector<Candidate>> overrideCandidates,
                                                                   EventSink onEvent, CancelToken token,
                                                                   std::optional<AsyncStream<ChatEvent>::Continuation> pacing) {
  auto run = std::make_unique<ChatRun>();
  run->pacing = std::move(pacing);
  run->engine = shared_from_this();
  run->request = std::move(request);
  run->parentID = std::move(parentID);
  run->onEvent = onEvent ? std::move(onEvent) : [](const ChatEvent &) {};
  run->token = token;
  co_return co_await run->run(std::move(overrideCandidates));
}

QCoro::Task<QuotaLogic::Tank> CorvaneEngine::tank() {
  std::vector<QuotaCounter> counters;
  try {
    counters = co_await deps_.ledger->quotas();
  } catch (...) {
    counters.clear();
  }
  co_return QuotaLogic::tank(counters, deps_.clock->now());
}

QCoro::Task<void> CorvaneEngine::saveQuota(Candidate candidate, std::optional<HTTPResponseHead> response,
                                           FSMPhase phase, std::optional<std::string> cooldownUntil) {
  const auto identity = QuotaLogic::identity(candidate);
  if (!identity || (!response && !cooldownUntil)) co_return;
  // The counter's read and write are one step: an overlapping save waits, then starts from what
  // this one stored.
  const AsyncMutexGuard held = co_await quotaLock_.lock();
  const WallTime now = deps_.clock->now();
  std::optional<QuotaCounter> stored;
  try {
    stored = co_await deps_.ledger->quota(identity->pool, identity->model);
  } catch (...) {
    stored.reset();
  }
  std::optional<std::int64_t> hourlyLimit;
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
      const auto hours = std::chrono::floor<std::chrono::hours>(now.time_since_epoch()).count() + 1;
      counter.resetsAt = RequiredNullable<std::string>(WireDate::format(WallTime(std::chrono::hours(hours))));
    }
    counter.updatedAt = WireDate::format(now);
  }
  if (response) {
    const bool answered = response->statusCode >= 200 && response->statusCode <= 299;
    if (answered && (phase == FSMPhase::succeeded || phase == FSMPhase::partial)) {
      counter = QuotaLogic::consume(counter, now);
    }
    if (candidate.provider == ProviderID::groq) {
      const RateHeaders headers(*response, now);
      if (headers.remainingRequests) {
        counter.remaining = RequiredNullable<std::int64_t>(headers.remainingRequests);
        if (headers.requestLimit) counter.limit = RequiredNullable<std::int64_t>(headers.requestLimit);
        if (headers.resetsAt) counter.resetsAt = RequiredNullable<std::string>(WireDate::format(*headers.resetsAt));
        counter.approx = false;
        counter.updatedAt = WireDate::format(now);
      }
    }
  }
  if (cooldownUntil) counter.cooldownUntil = RequiredNullable<std::string>(cooldownUntil);
  try {
    co_await deps_.ledger->put(counter);
  } catch (...) {
  }
}

std::string CorvaneEngine::userMessage(const ReceiptV2 &receipt, const std::vector<FailoverTraceEntry> &trace,
                                       bool secretLike, RouteMode mode) {
  if (receipt.status == ReceiptV2::Status::cancelled) return "Message cancelled";
  if (receipt.status == ReceiptV2::Status::partial) return "The response stopped. You can continue with another model.";
  if (secretLike) return "This looks private \u2014 send with your own key or Offline instead";
  if (!trace.empty()) {
    const auto &last = trace.back();
    if (last.skipReason == SkipReason::consentMissing) return "Accept the free cloud terms to send this message.";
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
  const auto found = cooldowns_.find(cooldownKey(provider, model));
  if (found == cooldowns_.end()) return std::nullopt;
  return found->second;
}

// MARK: - Connected models

QCoro::Task<void> CorvaneEngine::discoverInto(std::shared_ptr<CorvaneEngine> engine,
                                              std::shared_ptr<std::vector<Discovery>> results, std::size_t slot,
                                              VaultEntryMeta entry,
                                              std::shared_ptr<const std::vector<ConnectedModel>> previous,
                                              CancelToken token) {
  auto discovery = co_await engine->discoverModels(std::move(entry), *previous, token);
  (*results)[slot] = std::move(discovery);
}

namespace {

/// Whether two key metadata name the same stored account.
bool sameAccount(const VaultEntryMeta &a, const VaultEntryMeta &b) {
  return a.provider == b.provider && a.label == b.label && a.baseURL == b.baseURL && a.keyLast4 == b.keyLast4 &&
         a.createdAt == b.createdAt;
}

} // namespace

std::string CorvaneEngine::discoverySlot(const VaultEntryMeta &entry) {
  return CustomEndpoint::listingSlot(entry.provider, entry.baseURL);
}

QCoro::Task<std::vector<ConnectedModel>> CorvaneEngine::connectedModels(CancelToken token) {
  std::vector<VaultEntryMeta> entries;
  try {
    entries = co_await deps_.vault->list();
  } catch (...) {
    co_return std::vector<ConnectedModel>{};
  }
  // Every cached list, expired ones included, as this call found the cache.
  auto previous = std::make_shared<std::vector<ConnectedModel>>();
  for (const auto &[provider, cached] : cachedModels_) {
    previous->insert(previous->end(), cached.models.begin(), cached.models.end());
  }
  const WallTime now = deps_.clock->now();
  // One slot per key, filled from the cache or by a listing; all listings run at once.
  auto results = std::make_shared<std::vector<Discovery>>(entries.size());
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    if (auto it = cachedModels_.find(discoverySlot(entries[slot])); it != cachedModels_.end() &&
                                                                     it->second.expires > now &&
                                                                     sameAccount(it->second.account, entries[slot])) {
      (*results)[slot] = Discovery{it->second.models, true};
    } else {
      slots.push_back(slot);
    }
  }
  // The accounts listed so far: a provider is listed through each of its accounts at most once.
  std::vector<VaultEntryMeta> tried(entries);
  auto self = shared_from_this();
  while (!slots.empty()) {
    TaskGroup group(static_cast<int>(slots.size()), token);
    for (const std::size_t slot : slots) {
      group.spawn([self, results, slot, entry = entries[slot], previous](CancelToken child) {
        return discoverInto(self, results, slot, entry, previous, child);
      });
    }
    try {
      co_await group.wait();
    } catch (...) {
      // Cancelled: the providers listed so far stand; the others contribute nothing.
    }
    if (token.isCancelled()) break;
    // A provider may have refused the key a listing carried; the vault then names another
    // account of that provider, if it has one, and the provider is listed again through it.
    std::erase_if(slots, [&](std::size_t slot) { return (*results)[slot].listed; });
    if (slots.empty()) break;
    std::vector<VaultEntryMeta> relisted;
    try {
      relisted = co_await deps_.vault->list();
    } catch (...) {
      break;
    }
    std::erase_if(slots, [&](std::size_t slot) {
      const auto next = std::find_if(relisted.begin(), relisted.end(), [&](const VaultEntryMeta &entry) {
        return discoverySlot(entry) == discoverySlot(entries[slot]);
      });
      if (next == relisted.end() || std::any_of(tried.begin(), tried.end(), [&](const VaultEntryMeta &earlier) {
            return sameAccount(earlier, *next);
          })) {
        return true;
      }
      entries[slot] = *next;
      tried.push_back(*next);
      return false;
    });
  }
  std::vector<ConnectedModel> result;
  for (auto &discovery : *results) result.insert(result.end(), discovery.models.begin(), discovery.models.end());
  co_return result;
}

QCoro::Task<CorvaneEngine::Discovery> CorvaneEngine::discoverModels(VaultEntryMeta entry,
                                                                    std::vector<ConnectedModel> previous,
                                                                    CancelToken token) {
  const ProviderID provider = entry.provider;
  // A custom key is read for the endpoint it is listed with, and goes to that endpoint only; the
  // endpoint's models are its own, known and reused apart from any other endpoint's.
  std::optional<QUrl> customBaseURL;
  std::optional<std::string> endpoint;
  if (provider == ProviderID::custom) {
    customBaseURL = parsedURL(entry.baseURL);
    endpoint = entry.baseURL;
    const std::string server = CustomEndpoint::identity(entry.baseURL);
    std::erase_if(previous, [&server](const ConnectedModel &model) {
      return model.provider == ProviderID::custom &&
             (!model.endpoint || CustomEndpoint::identity(*model.endpoint) != server);
    });
  }
  std::optional<std::string> key;
  try {
    std::string providerName(rawValue(provider));
    if (provider == ProviderID::custom) {
      key = co_await deps_.vault->keyFor(providerName, entry.baseURL);
    } else {
      key = co_await deps_.vault->key(providerName);
    }
  } catch (...) {
    key.reset();
  }
  if (!key) co_return Discovery{};
  ProviderRegistry registry(deps_.transport);
  auto client = registry.provider(provider, customBaseURL);
  if (!client) co_return Discovery{};

  auto cache = [this, entry, endpoint](std::vector<ConnectedModel> models) {
    for (auto &model : models) model.endpoint = endpoint;
    cachedModels_[discoverySlot(entry)] = CachedModels{deps_.clock->now() + modelCacheTTL, models, entry};
    return models;
  };

  // The listing runs against its own deadline: a provider that answers slowly, or drips its list,
  // counts as one whose listing failed.
  std::optional<std::vector<std::string>> listed;
  try {
    std::function<QCoro::Task<std::vector<std::string>>(CancelToken)> list = [client, key](CancelToken listToken) {
      return client->listModels(key, listToken);
    };
    auto outcome = co_await raceDeadline<std::vector<std::string>>(std::move(list), *deps_.clock,
                                                                   deps_.discoveryTimeout, token);
    listed = std::move(outcome.value);
  } catch (...) {
    listed.reset();
  }
  if (token.isCancelled()) co_return Discovery{};
  if (listed) {
    auto ids = std::move(*listed);
    // A listed id that holds the key it was listed with would carry the key into requests and
    // receipts.
    std::erase_if(ids, [&key](const std::string &id) { return revealsKey(id, key); });
    if (ids.empty() && deps_.inferUnindexedModelPricing) ids = ModelIndexClient::curatedModelIDs(provider, deps_.index);
    co_return Discovery{
        cache(ModelIndexClient::connectModels(provider, ids, deps_.index, previous, deps_.inferUnindexedModelPricing)),
        true};
  }
  std::vector<ConnectedModel> lastKnown;
  for (const auto &model : previous) {
    if (model.provider == provider) lastKnown.push_back(model);
  }
  if (!lastKnown.empty()) co_return Discovery{std::move(lastKnown), false};
  // The index's curated models of the custom provider are no list of this endpoint: a model it
  // never listed is not offered for it.
  if (!deps_.inferUnindexedModelPricing || provider == ProviderID::custom) co_return Discovery{};
  const auto curated = ModelIndexClient::curatedModelIDs(provider, deps_.index);
  if (curated.empty()) co_return Discovery{};
  co_return Discovery{
      cache(ModelIndexClient::connectModels(provider, curated, deps_.index, previous, deps_.inferUnindexedModelPricing)),
      false};
}

} // namespace corvane
