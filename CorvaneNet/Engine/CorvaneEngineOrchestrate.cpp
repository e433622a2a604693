// The planner/worker run of the routing engine: a planner model splits a goal into subtasks,
// worker models answer them in dependency order, a synthesis call combines the answers and checks
// them, and one revision stage re-runs what came back empty or unmet. Every model call is an
// ordinary routed chat with its own child receipt; the run ends with one parent receipt stored
// after all of them.

#include "Engine/CorvaneEngine.h"

#include "Crypto/ULID.h"
#include "Candidates/AttemptCost.h"
#include "Engine/ParentReceipt.h"
#include "Engine/PrivacyGuard.h"
#include "Engine/ReceiptChain.h"
#include "Engine/RouteDecision.h"
#include "Candidates/CapPreflight.h"
#include "Models/WireDate.h"
#include "Orchestration/Orchestration.h"
#include "Platform/EventLoop.h"
#include "Platform/TextTrim.h"

#include <algorithm>

namespace corvane {

namespace {

constexpr std::string_view kNoModelMessage = "No available model could complete orchestration.";
constexpr std::string_view kCancelledMessage = "Orchestration cancelled";
constexpr std::string_view kRevisedHeading = "\n\nRevised worker output \u2014 ";
constexpr std::string_view kUnverifiedPrefix = "Acceptance still needs verification for: ";

/// The receipts of one scheduling stage, added as each worker call returns. Calls run on the
/// event loop and add between their awaits, so appends never interleave.
class ChildReceiptCollector {
public:
  void add(ReceiptV2 receipt) { items_.push_back(std::move(receipt)); }
  const std::vector<ReceiptV2> &items() const { return items_; }

private:
  std::vector<ReceiptV2> items_;
};

} // namespace

/// The working state of one `executeOrchestrate` call and its steps.
struct OrchestrateRun {
  std::shared_ptr<CorvaneEngine> engine;
  std::string goal;
  CorvaneEngine::EventSink onEvent;
  CorvaneEngine::PlanSink onPlan;
  CancelToken token;

  WallTime startTime;
  std::string parentID;
  std::vector<ReceiptV2> children;
  std::optional<Candidate> plannerCandidate;
  bool secretLike = false;
  ChatRequest plannerRequest;

  std::vector<ConnectedModel> connected;
  CapPolicy cap;
  std::vector<QuotaCounter> quotas;
  std::optional<std::string> consentVersion;
  std::vector<Candidate> localCandidates;

  std::vector<Candidate> plannerCandidates;
  std::vector<Candidate> workerCandidates;
  std::vector<Orchestration::WorkerPool> pools;
  OrchestratePlan plan;
  std::vector<Orchestration::SubtaskOutput> workerOutputs;
  std::string finalText;
  std::optional<ReceiptV2::Status> status;
  std::string userMessage;

  Clock &clock() const { return *engine->deps_.clock; }

  QCoro::Task<void> run() {
    co_await work();
    co_await finish();
  }

  /// Steps 1 to 11; returning means the run goes on to its finish.
  QCoro::Task<void> work() {
    startTime = clock().now();
    parentID = "rcpt_" + ULID::generate(startTime);
    if (TextTrim::whitespaceAndNewlines(goal).empty() || token.isCancelled()) co_return;
    secretLike = PrivacyGuard::hasSecretLikeText(goal);
    plannerRequest = Orchestration::plannerRequest(goal, secretLike);

    co_await readContext();

    // The planner.
    plannerCandidates.clear();
    for (auto &candidate : RouteDecision::decide(routeInput(RouteMode::orchestrate, RouteInput::Difficulty::hard))) {
      if (available(candidate) && Orchestration::plannerFits(cap, candidate, plannerRequest)) {
        plannerCandidates.push_back(std::move(candidate));
      }
    }
    if (plannerCandidates.empty()) co_return;
    CorvaneEngine::EventSink attemptsOnly = [sink = onEvent](const ChatEvent &event) {
      if (event.kind() == ChatEvent::Kind::attempt) sink(event);
    };
    const auto planned =
        co_await engine->executeChat(plannerRequest, parentID, plannerCandidates, std::move(attemptsOnly), token);
    children.push_back(planned.receipt);
    if (planned.output.empty()) co_return;
    plannerCandidate = plannerCandidates.front();
    if (planned.receipt.provider.hasValue()) {
      for (const auto &candidate : plannerCandidates) {
        if (candidate.provider == *planned.receipt.provider && candidate.model == planned.receipt.modelRequested) {
          plannerCandidate = candidate;
          break;
        }
      }
    }

    // The plan, carrying the goal as the caller wrote it.
    try {
      plan = Orchestration::parsePlan(planned.output);
    } catch (...) {
      co_return;
    }
    plan.goal = goal;
    if (onPlan) onPlan(plan);

    // Worker pools.
    workerCandidates.clear();
    for (auto &candidate : RouteDecision::decide(routeInput(RouteMode::autoSave, RouteInput::Difficulty::easy))) {
      const bool workerPool = candidate.poolSource == PoolSource::freeCloud ||
                              candidate.poolSource == PoolSource::byokFree ||
                              candidate.poolSource == PoolSource::onDevice;
      if (workerPool && available(candidate)) workerCandidates.push_back(std::move(candidate));
    }
    std::stable_sort(workerCandidates.begin(), workerCandidates.end(), [](const Candidate &a, const Candidate &b) {
      return Orchestration::workerRank(a) < Orchestration::workerRank(b);
    });
    co_await buildPools();

    // The worker stage.
    {
      auto collector = std::make_shared<ChildReceiptCollector>();
      Orchestration::Execute execute = [this, collector](OrchestrateSubtask subtask, Candidate chosen,
                                                         std::vector<Orchestration::SubtaskOutput> dependencies,
                                                         CancelToken callToken) {
        return workerCall(std::move(subtask), std::move(chosen), std::move(dependencies), collector,
                          std::move(callToken));
      };
      std::optional<std::vector<Orchestration::SubtaskOutput>> scheduled;
      try {
        scheduled = co_await Orchestration::scheduleWorkers(plan.subtasks, pools, secretLike, std::move(execute),
                                                            token);
      } catch (...) {
        scheduled.reset();
      }
      // Receipts of calls that did run belong to the run even when scheduling was stopped.
      children.insert(children.end(), collector->items().begin(), collector->items().end());
      if (!scheduled) co_return;
      workerOutputs = std::move(*scheduled);
    }

    // Synthesis.
    if (token.isCancelled()) co_return;
    bool privateSynthesis = secretLike;
    for (const auto &subtask : plan.subtasks) privateSynthesis = privateSynthesis || subtask.requiresPrivate;
    const ChatRequest synthesisRequest = Orchestration::synthesisRequest(plan, workerOutputs, privateSynthesis);
    if (AttemptCost::tokenBudget(synthesisRequest).input > Orchestration::synthesisInputBound) co_return;
    std::vector<Candidate> synthesisCandidates{*plannerCandidate};
    for (const auto &candidate : plannerCandidates) {
      if (candidate != *plannerCandidate) synthesisCandidates.push_back(candidate);
    }
    const auto synthesised =
        co_await engine->executeChat(synthesisRequest, parentID, std::move(synthesisCandidates), nullptr, token);
    children.push_back(synthesised.receipt);
    if (synthesised.output.empty()) co_return;
    Orchestration::SynthesisResult result;
    try {
      result = Orchestration::parseSynthesis(synthesised.output, plan);
    } catch (...) {
      co_return;
    }
    finalText = result.finalText;

    std::vector<OrchestrateSubtask> toRevise;
    for (const auto &subtask : plan.subtasks) {
      const bool empty = std::any_of(workerOutputs.begin(), workerOutputs.end(), [&](const auto &output) {
        return output.subtask.id == subtask.id && output.text.empty();
      });
      const bool unmet = std::any_of(result.unmet.begin(), result.unmet.end(),
                                     [&](const OrchestrateSubtask &u) { return u.id == subtask.id; });
      if (empty || unmet) toRevise.push_back(subtask);
    }
    if (toRevise.empty()) {
      if (!finalText.empty()) onEvent(ChatEvent::delta(finalText));
      status = ReceiptV2::Status::ok;
      co_return;
    }

    // One revision stage: the subtasks run again side by side, each with its worker-stage inputs.
    std::vector<OrchestrateSubtask> tasks = toRevise;
    for (auto &task : tasks) task.dependsOn.clear();
    auto collector = std::make_shared<ChildReceiptCollector>();
    Orchestration::Execute revise = [this, collector](OrchestrateSubtask task, Candidate chosen,
                                                      std::vector<Orchestration::SubtaskOutput>,
                                                      CancelToken callToken) {
      OrchestrateSubtask subtask = std::move(task);
      for (const auto &planned : plan.subtasks) {
        if (planned.id == subtask.id) {
          subtask = planned;
          break;
        }
      }
      std::vector<Orchestration::SubtaskOutput> dependencies;
      for (const auto &output : workerOutputs) {
        if (std::find(subtask.dependsOn.begin(), subtask.dependsOn.end(), output.subtask.id) !=
            subtask.dependsOn.end()) {
          dependencies.push_back(output);
        }
      }
      return workerCall(std::move(subtask), std::move(chosen), std::move(dependencies), collector,
                        std::move(callToken));
    };
    std::optional<std::vector<Orchestration::SubtaskOutput>> revised;
    try {
      revised = co_await Orchestration::scheduleWorkers(std::move(tasks), pools, secretLike, std::move(revise), token);
    } catch (...) {
      revised.reset();
    }
    children.insert(children.end(), collector->items().begin(), collector->items().end());
    if (!revised) {
      finalText.clear();
      co_return;
    }
    for (const auto &output : *revised) {
      if (output.text.empty()) continue;
      finalText += kRevisedHeading;
      finalText += output.subtask.title;
      finalText += '\n';
      finalText += output.text;
    }
    if (!finalText.empty()) onEvent(ChatEvent::delta(finalText));
    status = ReceiptV2::Status::partial;
    userMessage = std::string(kUnverifiedPrefix);
    for (std::size_t i = 0; i < toRevise.size(); ++i) {
      if (i > 0) userMessage += ", ";
      userMessage += toRevise[i].title;
    }
    userMessage += '.';
  }

  /// Connected models, cap, quota counters, consent and local models, read once for both routes.
  QCoro::Task<void> readContext() {
    auto &deps = engine->deps_;
    connected = co_await engine->connectedModels();
    try {
      cap = co_await deps.ledger->cap();
    } catch (...) {
      // Without a readable cap only routes that cost nothing can be afforded.
      cap = CapPreflight::unreadableCap(startTime);
    }
    try {
      quotas = co_await deps.ledger->quotas();
    } catch (...) {
      quotas.clear();
    }
    for (auto &counter : quotas) counter = QuotaLogic::reset(counter, clock().now());
    consentVersion.reset();
    try {
      const auto consent = co_await deps.ledger->consent();
      if (consent.freeCloud.hasValue()) consentVersion = consent.freeCloud->version;
    } catch (...) {
      consentVersion.reset();
    }
    localCandidates.clear();
    if (deps.offline) localCandidates = co_await deps.offline->localCandidates();
  }

  RouteInput routeInput(RouteMode mode, RouteInput::Difficulty difficulty) const {
    const auto &deps = engine->deps_;
    RouteInput input;
    input.mode = mode;
    input.platform = deps.platform;
    input.manifest = deps.manifest;
    input.connectedModels = connected;
    input.localModels = localCandidates;
    input.quotas = quotas;
    input.cap = cap;
    input.now = WireDate::format(clock().now());
    input.difficulty = difficulty;
    input.privacyRequired = secretLike;
    input.inputTokens = AttemptCost::tokenBudget(plannerRequest).input;
    input.maxTokens = plannerRequest.maxTokens;
    return input;
  }

  /// Whether a candidate may be used at all: not blocked, and a free-cloud one only on an enabled
  /// leg of this platform whose terms the user accepted (never Pollinations).
  bool available(const Candidate &candidate) const {
    if (candidate.blocked) return false;
    if (candidate.poolSource != PoolSource::freeCloud) return true;
    if (candidate.provider == ProviderID::pollinations) return false;
    const auto &deps = engine->deps_;
    for (const auto &leg : engine->routableManifest().legs) {
      if (leg.id != candidate.provider) continue;
      const bool platformServed =
          std::find(leg.platforms.begin(), leg.platforms.end(), deps.platform) != leg.platforms.end();
      return leg.enabled && consentVersion == deps.manifest.consentVersion && platformServed &&
             (deps.platform != Platform::web || leg.corsOK);
    }
    return false;
  }

  /// One pool per worker candidate. A pool's count comes from its stored counter, brought up to
  /// date first so that an allowance renewed since it was written counts; a running cooldown
  /// leaves nothing.
  QCoro::Task<void> buildPools() {
    pools.clear();
    for (const auto &candidate : workerCandidates) {
      Orchestration::WorkerPool pool{candidate, std::nullopt};
      if (const auto identity = QuotaLogic::identity(candidate)) {
        std::optional<QuotaCounter> stored;
        try {
          stored = co_await engine->deps_.ledger->quota(identity->pool, identity->model);
        } catch (...) {
          stored.reset();
        }
        if (stored) {
          const WallTime now = clock().now();
          const QuotaCounter counter = QuotaLogic::reset(*stored, now);
          const auto cooldownEnd =
              counter.cooldownUntil.hasValue() ? WireDate::parse(*counter.cooldownUntil) : std::nullopt;
          pool.remaining = (cooldownEnd && *cooldownEnd > now) ? std::optional<std::int64_t>(0)
                                                                : counter.remaining.wrappedValue;
        }
      }
      pools.push_back(std::move(pool));
    }
  }

  /// The failover order of one worker call: the chosen candidate, then the other worker
  /// candidates; never the shared free pool for private work.
  std::vector<Candidate> subtaskCandidates(const OrchestrateSubtask &subtask, const Candidate &chosen) const {
    const bool privateWork = secretLike || subtask.requiresPrivate;
    std::vector<Candidate> result{chosen};
    for (const auto &candidate : workerCandidates) {
      if (candidate == chosen) continue;
      if (privateWork && candidate.poolSource == PoolSource::freeCloud) continue;
      result.push_back(candidate);
    }
    return result;
  }

  /// One worker call; its receipt goes to the stage's collector, its text (empty when it failed)
  /// back to the scheduler.
  QCoro::Task<std::string> workerCall(OrchestrateSubtask subtask, Candidate chosen,
                                      std::vector<Orchestration::SubtaskOutput> dependencies,
                                      std::shared_ptr<ChildReceiptCollector> collector, CancelToken callToken) {
    ChatRequest request = Orchestration::workerRequest(subtask, dependencies, secretLike);
    auto candidates = subtaskCandidates(subtask, chosen);
    auto outcome = co_await engine->executeChat(std::move(request), parentID, std::move(candidates), nullptr,
                                                std::move(callToken));
    collector->add(outcome.receipt);
    std::string text = std::move(outcome.output);
    co_return text;
  }

  /// Settles the status, stores the parent receipt after every child and sends the one terminal event.
  QCoro::Task<void> finish() {
    if (token.isCancelled()) {
      status = ReceiptV2::Status::cancelled;
      userMessage = std::string(kCancelledMessage);
    } else if (!status) {
      status = children.empty() ? ReceiptV2::Status::failed : ReceiptV2::Status::partial;
      userMessage = std::string(kNoModelMessage);
    }
    auto &deps = engine->deps_;
    ParentReceipt::Inputs inputs{parentID, startTime, clock().now(), children, plannerCandidate, *status};
    ReceiptV2 parent = ParentReceipt::build(inputs, deps.platform, deps.manifest, deps.signer->kid());
    const ChainedReceipt chained = co_await appendToChain(std::move(parent), deps.ledger, deps.signer);
    if (*status == ReceiptV2::Status::ok) {
      onEvent(ChatEvent::done(chained.receipt, chained.stored));
    } else {
      onEvent(ChatEvent::error(chained.receipt, userMessage, chained.stored));
    }
  }
};

QCoro::Task<void> CorvaneEngine::executeOrchestrate(std::string goal, EventSink onEvent, PlanSink onPlan,
                                                    CancelToken token) {
  auto run = std::make_unique<OrchestrateRun>();
  run->engine = shared_from_this();
  run->goal = std::move(goal);
  run->onEvent = onEvent ? std::move(onEvent) : [](const ChatEvent &) {};
  run->onPlan = std::move(onPlan);
  run->token = std::move(token);
  co_await run->run();
}

AsyncStream<ChatEvent> CorvaneEngine::orchestrate(std::string goal) {
  auto self = shared_from_this();
  return spawnStream<ChatEvent>(
      [self, goal = std::move(goal)](AsyncStream<ChatEvent>::Continuation out, CancelToken token) -> QCoro::Task<void> {
        return [](std::shared_ptr<CorvaneEngine> engine, std::string goal, AsyncStream<ChatEvent>::Continuation out,
                  CancelToken token) -> QCoro::Task<void> {
          // The run starts on the loop's next turn, so the stream is handed back at once; a
          // cancellation in between still ends with a parent receipt.
          const NextLoopTurn nextTurn;
          co_await nextTurn;
          EventSink sink = [out](const ChatEvent &event) { out.yield(event); };
          co_await engine->executeOrchestrate(std::move(goal), std::move(sink), nullptr, std::move(token));
        }(self, goal, out, token);
      });
}

AsyncStream<OrchestrateEvent> CorvaneEngine::orchestrateWithPlan(std::string goal) {
  auto self = shared_from_this();
  return spawnStream<OrchestrateEvent>(
      [self, goal = std::move(goal)](AsyncStream<OrchestrateEvent>::Continuation out,
                                     CancelToken token) -> QCoro::Task<void> {
        return [](std::shared_ptr<CorvaneEngine> engine, std::string goal,
                  AsyncStream<OrchestrateEvent>::Continuation out, CancelToken token) -> QCoro::Task<void> {
          const NextLoopTurn nextTurn;
          co_await nextTurn;
          EventSink sink = [out](const ChatEvent &event) { out.yield(OrchestrateEvent::chat(event)); };
          PlanSink planSink = [out](const OrchestratePlan &plan) { out.yield(OrchestrateEvent::plan(plan)); };
          co_await engine->executeOrchestrate(std::move(goal), std::move(sink), std::move(planSink),
                                              std::move(token));
        }(self, goal, out, token);
      });
}

} // namespace corvane
