/*
 * Drives WorkerDelegationRuntime end to end with scripted transports and a manual clock. The
 * coordinator transport answers the planning request with plan JSON, the workers answer subtasks,
 * and the coordinator then answers the synthesis request with final text and per-subtask checks.
 * The tests cover input checks, how failed and skipped subtasks are worded for the synthesis,
 * supplied plans, failed events, stopAll, and SubtaskDispatcher's load sharing through
 * DelegationLedger. The fixture reuses one controller across runs, so tests drain its events
 * between runs.
 */
#include "../AgentTestSupport.h"
#include "CoroHarness.h"
#include "WorkerDelegationRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

/// A bot whose replies are scripted per call: a text, a failure, or a wait on a gate.
class ScriptedTransport final : public BotTransport {
public:
  // One scripted answer. Its parts apply in order: wait on the gate, sleep the delay on the clock,
  // throw the error if set, else return the reply.
  struct Step {
    std::string reply;
    std::exception_ptr error;
    std::optional<OneShot<void>> gate;
    Duration delay{};
  };
  ScriptedTransport(std::shared_ptr<ManualClock> clock = nullptr) : clock_(std::move(clock)) {}

  // Each request is recorded before any waiting, so tests can count calls that are still blocked
  // on a gate. Steps are used first in, first out; once they run out, every call uses fallback.
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override {
    requests.push_back(request);
    Step step = steps.empty() ? fallback : steps.front();
    if (!steps.empty()) steps.pop_front();
    if (step.gate) {
      // The gate is awaited through a copy. Copies share state, which is why setValue on the
      // test's own OneShot releases waiting calls.
      OneShot<void> gate = *step.gate;
      co_await gate;
    }
    if (step.delay > Duration::zero()) {
      // A delay needs a clock; a transport built without one has a null clock_ and must not be
      // given a delay.
      auto sleeping = clock_->sleep(step.delay, token);
      co_await sleeping;
    }
    if (step.error) std::rethrow_exception(step.error);
    co_return step.reply;
  }

  std::deque<Step> steps;
  Step fallback{"worker reply", nullptr, std::nullopt, {}};
  std::vector<ChatRequest> requests;

private:
  std::shared_ptr<ManualClock> clock_;
};

ScriptedTransport::Step reply(std::string text) { return {std::move(text), nullptr, std::nullopt, {}}; }
ScriptedTransport::Step failure(BotTransportError error) { return {{}, std::make_exception_ptr(error), std::nullopt, {}}; }

struct Task {
  const char *id;
  std::vector<std::string> dependsOn;
};

// Each task becomes a subtask titled "Title <id>" with the instructions "Do it", the single
// criterion "ok", and the given dependencies.
OrchestratePlan planOf(const std::vector<Task> &tasks) {
  OrchestratePlan plan;
  plan.goal = "Write a report";
  plan.synthesisInstructions = "Combine";
  for (const auto &t : tasks) {
    plan.subtasks.push_back({t.id, std::string("Title ") + t.id, "Do it", {"ok"}, 100, false, t.dependsOn});
  }
  return plan;
}

// Only t1 is marked met. For tasks t1, t2 and t3, the runtime should therefore report t2 and t3 as
// unmet.
std::string synthesisOf(const std::vector<Task> &tasks, const char *text = "Final answer") {
  JSON checks = JSON::array();
  for (const auto &t : tasks) checks.push_back(JSON{{"subtask_id", t.id}, {"met", {t.id == std::string("t1")}}});
  return dumpJSON(JSON{{"final_text", text}, {"checks", checks}});
}

/// The text each subtask stands for in a synthesis request.
std::map<std::string, std::string> synthesisWorkers(const ChatRequest &request) {
  // The synthesis request's last message is JSON whose "workers" array pairs each subtask id with
  // the text shown for it.
  const JSON body = parseJSON(request.messages.back().content);
  std::map<std::string, std::string> texts;
  for (const auto &worker : body.at("workers")) texts[worker.at("id").get<std::string>()] = worker.at("text").get<std::string>();
  return texts;
}

// Only events already pending are taken, each through a coroutine run to completion, so drain
// never waits for new events.
std::vector<RunEvent> drain(RunController &controller) {
  std::vector<RunEvent> events;
  while (controller.events().pending() > 0) {
    events.push_back(runTask([](RunController &c) -> QCoro::Task<RunEvent> {
      RunEvent event = co_await c.events().next();
      co_return event;
    }(controller)));
  }
  return events;
}

class DelegationRuntimeTest : public ::testing::Test {
protected:
  BotProfile bot(const char *name, BotKind kind = BotKind::codexCLI()) { return BotProfile(QUuid::createUuid(), name, kind); }

  std::shared_ptr<ScriptedTransport> transport() { return std::make_shared<ScriptedTransport>(clock_); }

  // Every run uses the fixture's coordinator and controller, so a run's events stay queued until
  // drained.
  QCoro::Task<DelegationTrace> run(std::string goal, std::vector<BotProfile> workers, BotTransports transports,
                                   std::optional<OrchestratePlan> plan = std::nullopt, CancelToken token = {}) {
    return runtime_.run(std::move(goal), coordinator_, std::move(workers), std::move(transports), controller_,
                        std::move(plan), false, token);
  }

  // One ManualClock is shared by the controller, the runtime and the transports, so time only
  // moves when a test advances it.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<ChildProcessRegistry> registry_ = std::make_shared<ChildProcessRegistry>();
  RunController controller_{registry_, clock_};
  WorkerDelegationRuntime runtime_{clock_};
  BotProfile coordinator_{QUuid::createUuid(), "Planner", BotKind::claudeCLI()};
  std::shared_ptr<ScriptedTransport> coordinatorTransport_ = std::make_shared<ScriptedTransport>(clock_);
};

} // namespace

TEST_F(DelegationRuntimeTest, InputChecksComeFirstAndEmitNothing) {
  const auto worker = bot("Worker");
  const auto other = bot("Other");
  BotTransports onlyWorker = {{worker.id(), transport()}};
  // The coordinator has no transport here, yet the error is emptyGoal, so the goal is checked
  // before transports.
  EXPECT_EQ(test::errorOf<OrchestrationError>([&] { runTask(run(" \n\t ", {worker}, onlyWorker)); }), OrchestrationError::emptyGoal());
  EXPECT_EQ(test::errorOf<DelegationError>([&] { runTask(run("Goal", {}, {})); }), DelegationError::noWorkers());
  // The coordinator transport is also missing, but the error names the worker, so worker
  // transports are checked first.
  EXPECT_EQ(test::errorOf<DelegationError>([&] { runTask(run("Goal", {worker, other}, onlyWorker)); }),
            DelegationError::missingTransport(other.id()));
  EXPECT_EQ(test::errorOf<DelegationError>([&] { runTask(run("Goal", {worker}, onlyWorker)); }),
            DelegationError::missingTransport(coordinator_.id()));
  // None of the rejected runs emitted an event, not even started.
  EXPECT_EQ(controller_.events().pending(), 0u);
  EXPECT_EQ(WorkerDelegationRuntime::failureMessage(std::make_exception_ptr(DelegationError::noWorkers())),
            "No worker bots were selected");
}

TEST_F(DelegationRuntimeTest, FailedAndSkippedSubtasksReachTheSynthesis) {
  const std::vector<Task> tasks = {{"t1", {}}, {"t2", {"t1"}}, {"t3", {}}};
  const auto a = bot("Alpha");
  const auto b = bot("Beta", BotKind::mlx("m"));
  auto ta = transport();
  auto tb = transport();
  // t1 fails, so t2, which depends on t1, never starts, while the independent t3 succeeds on Beta.
  ta->steps = {failure(BotTransportError::providerFailure("codex exited with status 2"))};
  tb->steps = {reply("C's reply")};
  // The plan arrives inside a json code fence, so the runtime must accept fenced plan replies.
  coordinatorTransport_->steps = {reply("```json\n" + dumpJSON(planOf(tasks).toJSON()) + "\n```"), reply(synthesisOf(tasks))};
  const auto trace = runTask(run("  Write a report \n", {a, b}, {{a.id(), ta}, {b.id(), tb}, {coordinator_.id(), coordinatorTransport_}}));

  ASSERT_EQ(coordinatorTransport_->requests.size(), 2u);
  // The goal is trimmed before it is sent to the coordinator and stored in the trace.
  EXPECT_EQ(coordinatorTransport_->requests[0].messages.back().content, "Write a report");
  EXPECT_EQ(synthesisWorkers(coordinatorTransport_->requests[1]),
            (std::map<std::string, std::string>{{"t1", "[FAILED] codex exited with status 2"},
                                                {"t2", "[NOT RUN] The subtask did not complete."},
                                                {"t3", "C's reply"}}));
  EXPECT_EQ(trace.goal, "Write a report");
  EXPECT_EQ(trace.finalText, "Final answer");
  // The unmet list follows the synthesis checks, not the subtask statuses: failed t1 is marked met
  // and counts as met, while t3 succeeded but counts as unmet.
  EXPECT_EQ(trace.unmetSubtaskIDs, (std::vector<std::string>{"t2", "t3"}));
  ASSERT_EQ(trace.subtasks.size(), 3u);
  EXPECT_EQ(trace.subtasks[0].status, SubtaskStatus::failed);
  EXPECT_EQ(trace.subtasks[0].workerBotID, a.id());
  EXPECT_EQ(trace.subtasks[0].errorMessage, "codex exited with status 2");
  // The skipped subtask keeps its queued status with no worker, text or latency.
  EXPECT_EQ(trace.subtasks[1], (SubtaskTrace{"t2", "Title t2", std::nullopt, "", "", SubtaskStatus::queued, std::nullopt, "", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(trace.subtasks[2].status, SubtaskStatus::done);
  EXPECT_EQ(trace.subtasks[2].workerName, "Beta");
  EXPECT_EQ(trace.subtasks[2].providerLabel, "MLX \xC2\xB7 m");
  EXPECT_EQ(trace.subtasks[2].text, "C's reply");
  EXPECT_EQ(trace.coordinator, (CoordinatorTrace{coordinator_.id(), "Planner", "Claude Code CLI", 0, 0}));
  // The clock was never advanced, so startedAt equals the current manual time.
  EXPECT_EQ(trace.startedAt, clock_->now());

  const auto events = drain(controller_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), RunEvent::started(trace.runID));
  EXPECT_EQ(events.back(), RunEvent::synthesized(trace.runID));
  // Each subtask that ran must have its started event before its finished event.
  for (const char *id : {"t1", "t3"}) {
    auto started = std::find_if(events.begin(), events.end(), [&](const RunEvent &e) {
      return e.kind == RunEvent::Kind::subtaskStarted && e.subtaskID == id;
    });
    auto finished = std::find_if(events.begin(), events.end(), [&](const RunEvent &e) {
      return e.kind == RunEvent::Kind::subtaskFinished && e.subtaskID == id;
    });
    ASSERT_NE(started, events.end());
    ASSERT_NE(finished, events.end());
    EXPECT_LT(started - events.begin(), finished - events.begin());
  }
  // The skipped t2 emits no event at all.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const RunEvent &e) { return e.subtaskID == "t2"; }), 0);
}

TEST_F(DelegationRuntimeTest, ASuppliedPlanIsValidatedAndNeverSentToTheCoordinator) {
  const std::vector<Task> tasks = {{"t1", {}}};
  const auto w = bot("Worker");
  coordinatorTransport_->steps = {reply(synthesisOf(tasks))};
  BotTransports transports = {{w.id(), transport()}, {coordinator_.id(), coordinatorTransport_}};
  const auto trace = runTask(run("Goal", {w}, transports, planOf(tasks)));
  // With a supplied plan, the coordinator gets only the synthesis request and no planning request.
  EXPECT_EQ(coordinatorTransport_->requests.size(), 1u);
  EXPECT_EQ(trace.plan, planOf(tasks));
  EXPECT_TRUE(trace.unmetSubtaskIDs.empty());

  drain(controller_);
  // Dependency "t9" names no subtask, so the supplied plan is rejected as invalidPlan.
  const auto invalid = test::errorOf<OrchestrationError>([&] { runTask(run("Goal", {w}, transports, planOf({{"t1", {"t9"}}}))); });
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->kind(), OrchestrationError::Kind::invalidPlan);
  const auto events = drain(controller_);
  // Unlike the input checks, plan validation happens after started is emitted, so this run yields
  // started then failed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], RunEvent::failed(events[0].runID, invalid->message()));
}

TEST_F(DelegationRuntimeTest, RunFailuresEmitOneFailedEvent) {
  const std::vector<Task> tasks = {{"t1", {}}, {"t2", {}}};
  const auto w = bot("Worker");
  auto tw = transport();
  tw->fallback = failure(BotTransportError::timeout());
  // This plan is bare JSON with no fence, and it is accepted too.
  coordinatorTransport_->steps = {reply(dumpJSON(planOf(tasks).toJSON()))};
  EXPECT_EQ(test::errorOf<DelegationError>([&] { runTask(run("Goal", {w}, {{w.id(), tw}, {coordinator_.id(), coordinatorTransport_}})); }),
            DelegationError::noWorkerOutput());
  // Every subtask timed out, so the run fails with noWorkerOutput and the coordinator gets no
  // synthesis request.
  EXPECT_EQ(coordinatorTransport_->requests.size(), 1u) << "no synthesis without output";
  auto events = drain(controller_);
  EXPECT_EQ(events.back(), RunEvent::failed(events.front().runID, "No worker produced output"));
  const auto finished = std::find_if(events.begin(), events.end(), [](const RunEvent &e) { return e.kind == RunEvent::Kind::subtaskFinished; });
  ASSERT_NE(finished, events.end());
  EXPECT_EQ(finished->status, SubtaskStatus::failed);

  tw->fallback = reply("fine");
  // Planning succeeds but the synthesis reply is not JSON, so the run fails as invalidSynthesis.
  coordinatorTransport_->steps = {reply(dumpJSON(planOf(tasks).toJSON())), reply("not json")};
  const auto synthesis = test::errorOf<OrchestrationError>([&] { runTask(run("Goal", {w}, {{w.id(), tw}, {coordinator_.id(), coordinatorTransport_}})); });
  ASSERT_TRUE(synthesis);
  EXPECT_EQ(synthesis->kind(), OrchestrationError::Kind::invalidSynthesis);
  events = drain(controller_);
  EXPECT_EQ(events.back(), RunEvent::failed(events.front().runID, synthesis->message()));

  // A transport failure during planning is rethrown unchanged, and its text becomes the failed
  // event's message.
  coordinatorTransport_->steps = {failure(BotTransportError::unavailable("claude"))};
  EXPECT_EQ(test::errorOf<BotTransportError>([&] { runTask(run("Goal", {w}, {{w.id(), tw}, {coordinator_.id(), coordinatorTransport_}})); }),
            BotTransportError::unavailable("claude"));
  events = drain(controller_);
  EXPECT_EQ(events.back(), RunEvent::failed(events.front().runID, "claude is unavailable"));
}

TEST_F(DelegationRuntimeTest, StopAllDuringTheWorkersStopsTheRunWithoutAFailedEvent) {
  // t2 waits on t1, so only t1 and t3 reach the worker before the stop, hence two requests.
  const std::vector<Task> tasks = {{"t1", {}}, {"t2", {"t1"}}, {"t3", {}}};
  const auto w = bot("Worker");
  auto tw = transport();
  OneShot<void> never;
  // Every worker call blocks on a gate that is not released until after the run has ended.
  tw->fallback = {"late", nullptr, never, {}};
  coordinatorTransport_->steps = {reply(dumpJSON(planOf(tasks).toJSON()))};
  auto running = run("Goal", {w}, {{w.id(), tw}, {coordinator_.id(), coordinatorTransport_}});
  drainEvents();
  EXPECT_EQ(tw->requests.size(), 2u);
  controller_.stopAll();
  // A stop ends the run with RunControlError::stopped. It emits no failed event and marks the two
  // started subtasks cancelled.
  EXPECT_EQ(test::errorOf<RunControlError>([&] { runTask(std::move(running)); }), RunControlError::stopped());
  EXPECT_EQ(coordinatorTransport_->requests.size(), 1u);
  const auto events = drain(controller_);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const RunEvent &e) { return e.kind == RunEvent::Kind::failed; }), 0);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const RunEvent &e) {
              return e.kind == RunEvent::Kind::subtaskFinished && e.status == SubtaskStatus::cancelled;
            }),
            2);
  EXPECT_EQ(controller_.state().kind, RunState::Kind::stopped);
  // The abandoned worker coroutines are still suspended, so releasing the gate and draining lets
  // them finish before the fixture is destroyed.
  never.setValue(); // let the abandoned calls end
  drainEvents();
}

TEST_F(DelegationRuntimeTest, DispatcherSharesTheLoadAndRecordsEveryOutcome) {
  const auto first = bot("First");
  const auto second = bot("Second");
  auto t1 = transport();
  auto t2 = transport();
  OneShot<void> gate;
  t1->fallback = {"one", nullptr, gate, {}};
  t2->fallback = {"two", nullptr, gate, {}};
  const auto plan = planOf({{"t1", {}}, {"t2", {}}, {"t3", {}}, {"t4", {}}});
  auto ledger = std::make_shared<DelegationLedger>(plan.subtasks);
  // Both workers block on the same gate, so all four dispatches stay running while the loads are
  // inspected.
  SubtaskDispatcher dispatcher{QUuid::createUuid(), {first, second}, {{first.id(), t1}, {second.id(), t2}}, &controller_, ledger, false, clock_};
  std::vector<QCoro::Task<std::string>> tasks;
  for (const auto &subtask : plan.subtasks) tasks.push_back(dispatcher.dispatch(subtask, {}, {}));
  drainEvents();
  // Four subtasks over two workers give a load of 2 each. Assignment alternates, starting with the
  // first worker for t1.
  EXPECT_EQ(ledger->load(first.id()), 2);
  EXPECT_EQ(ledger->load(second.id()), 2);
  EXPECT_EQ(ledger->record("t1")->workerBotID, first.id());
  EXPECT_EQ(ledger->record("t2")->workerBotID, second.id());
  EXPECT_EQ(ledger->record("t1")->status, SubtaskStatus::running);
  // 1,234,567 microseconds of wait are recorded as a latencyMS of 1234, so the latency is
  // truncated to whole milliseconds.
  clock_->advance(std::chrono::microseconds(1'234'567));
  gate.setValue();
  for (auto &task : tasks) runTask(std::move(task));
  // Each finished dispatch releases its worker, so both loads return to zero.
  EXPECT_EQ(ledger->load(first.id()), 0);
  EXPECT_EQ(ledger->load(second.id()), 0);
  EXPECT_EQ(ledger->record("t3")->text, "one");
  EXPECT_EQ(ledger->record("t3")->latencyMS, 1234);

  // A worker without transport: recorded, no event, its load unchanged.
  drain(controller_);
  auto fresh = std::make_shared<DelegationLedger>(plan.subtasks);
  SubtaskDispatcher lonely{QUuid::createUuid(), {first}, {}, &controller_, fresh, false, clock_};
  // With no transport for its worker, dispatch returns an empty string and records the failure.
  EXPECT_EQ(runTask(lonely.dispatch(plan.subtasks[0], {}, {})), "");
  EXPECT_EQ(fresh->record("t1"), (DelegationLedger::Record{SubtaskStatus::failed, std::nullopt, "", "", 0, "", "No transport"}));
  EXPECT_EQ(controller_.events().pending(), 0u);
  EXPECT_EQ(fresh->load(first.id()), 0);
  // Releasing a worker whose load is already zero leaves it at zero.
  fresh->releaseWorker(second.id());
  EXPECT_EQ(fresh->load(second.id()), 0);
}

TEST(DelegationTexts, SynthesisTextsAndFailureMessages) {
  SubtaskTrace trace;
  trace.status = SubtaskStatus::failed;
  // A failed subtask with no worker reads as not started. Once it has a worker and no error
  // message, it reads as a generic failure.
  EXPECT_EQ(WorkerDelegationRuntime::synthesisText(trace), "[NOT RUN] The subtask was not started.");
  trace.workerBotID = QUuid::createUuid();
  EXPECT_EQ(WorkerDelegationRuntime::synthesisText(trace), "[FAILED] The worker failed.");
  trace.status = SubtaskStatus::cancelled;
  EXPECT_EQ(WorkerDelegationRuntime::synthesisText(trace), "[CANCELLED] The run was stopped before this subtask finished.");
  // A subtask with no ledger record is traced with a dependency message, and its synthesis text
  // reuses that message.
  const auto none = WorkerDelegationRuntime::trace(OrchestrateSubtask{"t9", "Nine", "", {}, 1, false, {}}, std::nullopt);
  EXPECT_EQ(none.errorMessage, "Not started: a dependency did not finish");
  EXPECT_EQ(WorkerDelegationRuntime::synthesisText(none), "[NOT RUN] Not started: a dependency did not finish");

  struct Case {
    std::exception_ptr error;
    const char *text;
  };
  // Transport and delegation errors keep their own text, and the missing-transport text omits the
  // bot ID. Other orchestration errors fall back to "Orchestration failed". A stop or a
  // cancellation falls back to "The run failed".
  const Case cases[] = {
      {std::make_exception_ptr(BotTransportError::timeout()), "timed out"},
      {std::make_exception_ptr(DelegationError::missingTransport(QUuid())), "A selected bot has no transport"},
      {std::make_exception_ptr(DelegationError::noWorkerOutput()), "No worker produced output"},
      {std::make_exception_ptr(OrchestrationError::emptyGoal()), "The goal is empty"},
      {std::make_exception_ptr(OrchestrationError::noPlanner()), "Orchestration failed"},
      {std::make_exception_ptr(RunControlError::stopped()), "The run failed"},
      {std::make_exception_ptr(CancelledError()), "The run failed"},
  };
  for (const auto &c : cases) EXPECT_EQ(WorkerDelegationRuntime::failureMessage(c.error), c.text);
  // Raw status values are case-sensitive, and "stopped" is not a SubtaskStatus.
  EXPECT_EQ(fromRawValue<SubtaskStatus>("cancelled"), SubtaskStatus::cancelled);
  EXPECT_FALSE(fromRawValue<SubtaskStatus>("Running"));
  EXPECT_FALSE(fromRawValue<SubtaskStatus>("stopped"));
}
