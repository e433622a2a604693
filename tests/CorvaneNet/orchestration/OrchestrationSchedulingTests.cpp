/*
 * Tests how Orchestration::chooseWorker picks a pool for a subtask and how
 * Orchestration::scheduleWorkers runs a plan through an Execute callback. FakeWorkers supplies
 * that callback: each call sleeps on a ManualClock and records what it started with, when it
 * ended, whether it was cancelled and how many calls ran at once. The tests drain the event loop
 * and advance the clock by hand, so they can check start order at exact times. The checks cover at
 * most four calls at once, dependency order, outputs in the caller's order, empty outputs skipping
 * dependents, pool charging, privacy rules, rejection of cycles and cancellation.
 */
#include "CoroHarness.h"
#include "Orchestration/Orchestration.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

using SubtaskOutput = Orchestration::SubtaskOutput;
using WorkerPool = Orchestration::WorkerPool;


// Builds a subtask in which only the id, its dependencies and its privacy flag vary, so each
// test's outcome turns on those three alone.
OrchestrateSubtask subtask(std::string id, std::vector<std::string> dependsOn = {}, bool requiresPrivate = false) {
  return OrchestrateSubtask{std::move(id), "Title", "Spec", {"Check"}, 100, requiresPrivate, std::move(dependsOn)};
}

Candidate candidate(ProviderID provider, PoolSource pool = PoolSource::byokFree,
                    std::optional<SkipReason> blocked = std::nullopt) {
  // The candidate's name is the provider's raw value and its privacy tier is always provider, so
  // only the pool source and the blocked reason differ between candidates.
  return Candidate{provider, rawValue(provider).data(), pool, PrivacyTier::provider, std::nullopt, blocked};
}

// With no remaining count the tests below expect a pool to serve every subtask (five on one groq
// pool, three on one ollama pool).
WorkerPool pool(ProviderID provider, std::optional<std::int64_t> remaining = std::nullopt,
                PoolSource source = PoolSource::byokFree, std::optional<SkipReason> blocked = std::nullopt) {
  return WorkerPool{candidate(provider, source, blocked), remaining};
}

/// Fake workers on a manual clock: each call sleeps for its subtask's duration (10 ms unless set)
/// and answers "<id> by <provider>", or the text set for the subtask. Records starts, ends, the
/// dependencies each call received and the most calls under way at once.
struct FakeWorkers {
  // One worker call as it began: the subtask id, the provider chosen for it and the (id, text)
  // pairs of its dependency outputs, in the order it received them.
  struct Call {
    std::string id;
    ProviderID provider;
    std::vector<std::pair<std::string, std::string>> dependencies;
  };

  // Shared by every call, so a test's advance() moves all running sleeps together.
  ManualClock clock;
  std::map<std::string, std::chrono::milliseconds> durations;
  std::map<std::string, std::string> answers;
  std::vector<Call> calls;
  // Appended when a call finishes, cancelled or not; compared with running it shows whether the
  // scheduler waited for every call.
  std::vector<std::string> ended;
  std::vector<std::string> cancelled;
  int running = 0;
  int peak = 0;

  // Takes self by value so the coroutine keeps the shared fixture alive; the call is recorded
  // before the first co_await, so calls lists subtasks in the order the scheduler invoked them.
  static QCoro::Task<std::string> run(std::shared_ptr<FakeWorkers> self, OrchestrateSubtask task,
                                      Candidate chosen, std::vector<SubtaskOutput> dependencies, CancelToken token) {
    Call call{task.id, chosen.provider, {}};
    for (const auto &dependency : dependencies) call.dependencies.emplace_back(dependency.subtask.id, dependency.text);
    self->calls.push_back(std::move(call));
    // peak keeps the highest value running ever reached; the scheduling tests expect it to stay at
    // 4.
    self->peak = std::max(self->peak, ++self->running);
    const auto found = self->durations.find(task.id);
    bool wasCancelled = false;
    // A co_await cannot appear inside a catch handler, so the handler only sets a flag and the
    // wind-down sleep happens after it.
    try {
      co_await self->clock.sleep(found != self->durations.end() ? found->second : 10ms, token);
    } catch (const CancelledError &) {
      wasCancelled = true;
    }
    if (wasCancelled) {
      // Winding down takes a while, as storing a receipt would.
      co_await self->clock.sleep(5ms, CancelToken());
    }
    --self->running;
    // Like a child receipt: recorded when the call ends, also when it was cancelled.
    self->ended.push_back(task.id);
    if (wasCancelled) {
      self->cancelled.push_back(task.id);
      // A cancelled call answers with an empty text.
      co_return std::string();
    }
    const auto answer = self->answers.find(task.id);
    // An answer may be empty; EmptyOutputsCascade uses "" to make a subtask produce nothing.
    if (answer != self->answers.end()) co_return std::string(answer->second);
    // Default text, e.g. "t2 by groq" for subtask t2 on the groq pool.
    co_return task.id + " by " + std::string(rawValue(chosen.provider));
  }

  // The caller passes its own shared pointer, which the callable keeps so the fixture outlives
  // every call it starts.
  Orchestration::Execute execute(std::shared_ptr<FakeWorkers> self) {
    return [self](OrchestrateSubtask task, Candidate chosen, std::vector<SubtaskOutput> dependencies,
                  CancelToken token) { return run(self, std::move(task), std::move(chosen), std::move(dependencies), token); };
  }

  std::vector<std::string> startedIDs() const {
    std::vector<std::string> result;
    for (const auto &call : calls) result.push_back(call.id);
    return result;
  }
};

/// Runs the event loop and the manual clock until `task` ends.
template <typename T>
T finish(QCoro::Task<T> &&task, FakeWorkers &workers) {
  // At most 2000 steps of 1 ms, that is 2 s of clock time; events are drained before each step so
  // work that became ready starts before the clock moves on.
  for (int i = 0; i < 2000 && !task.isReady(); ++i) {
    drainEvents();
    if (!task.isReady()) workers.clock.advance(1ms);
  }
  return runTask(std::move(task), 1s);
}

// Texts in the order scheduleWorkers returned them.
std::vector<std::string> texts(const std::vector<SubtaskOutput> &outputs) {
  std::vector<std::string> result;
  for (const auto &output : outputs) result.push_back(output.text);
  return result;
}

// Subtask ids in the order scheduleWorkers returned them, which tests compare with the order the
// caller listed them.
std::vector<std::string> ids(const std::vector<SubtaskOutput> &outputs) {
  std::vector<std::string> result;
  for (const auto &output : outputs) result.push_back(output.subtask.id);
  return result;
}

} // namespace

TEST(OrchestrationScheduling, ChooseWorker) {
  const auto task = subtask("t1");
  const auto privateTask = subtask("t1", {}, true);
  struct Case {
    const char *name;
    std::vector<WorkerPool> pools;
    OrchestrateSubtask subtask;
    bool privateGoal;
    std::optional<std::size_t> chosen;
  };
  // Each case gives the index of the pool expected, or none: blocked pools and pools with 0 or -1
  // remaining are passed over, free cloud serves only when neither the goal nor the subtask is
  // private, and on-device, paid and referral-credit pools serve private work.
  const std::vector<Case> cases = {
      {"none", {}, task, false, std::nullopt},
      {"first", {pool(ProviderID::groq), pool(ProviderID::gemini)}, task, false, 0},
      {"blocked passed over",
       {pool(ProviderID::groq, 5, PoolSource::byokFree, SkipReason::noKey), pool(ProviderID::gemini)}, task, false, 1},
      {"used up passed over", {pool(ProviderID::groq, 0), pool(ProviderID::kilo, -1), pool(ProviderID::gemini, 1)},
       task, false, 2},
      {"free cloud for a public task", {pool(ProviderID::kilo, std::nullopt, PoolSource::freeCloud)}, task, false, 0},
      {"free cloud for a private goal",
       {pool(ProviderID::kilo, std::nullopt, PoolSource::freeCloud), pool(ProviderID::ollama, 1, PoolSource::onDevice)},
       task, true, 1},
      {"free cloud for a private task",
       {pool(ProviderID::kilo, std::nullopt, PoolSource::freeCloud),
        pool(ProviderID::openai, std::nullopt, PoolSource::byokPaid)},
       privateTask, false, 1},
      {"only free cloud for a private task", {pool(ProviderID::kilo, std::nullopt, PoolSource::freeCloud)},
       privateTask, false, std::nullopt},
      {"referral credit for a private task", {pool(ProviderID::rizeduzo, std::nullopt, PoolSource::referralCredit)},
       privateTask, true, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(Orchestration::chooseWorker(c.pools, c.subtask, c.privateGoal), c.chosen) << c.name;
}

TEST(OrchestrationScheduling, NothingToRunCallsNoWorker) {
  auto workers = std::make_shared<FakeWorkers>();
  // An empty plan yields an empty list.
  EXPECT_TRUE(runTask(Orchestration::scheduleWorkers({}, {pool(ProviderID::groq)}, false, workers->execute(workers)))
                  .empty());
  // With no pools each subtask still gets an output, with empty text and in the caller's order,
  // and no worker is called.
  const auto outputs = runTask(Orchestration::scheduleWorkers({subtask("t1"), subtask("t2", {"t1"})}, {}, false,
                                                              workers->execute(workers)));
  EXPECT_EQ(ids(outputs), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(workers->calls.empty());
}

TEST(OrchestrationScheduling, FiveIndependentSubtasksRunFourThenOne) {
  auto workers = std::make_shared<FakeWorkers>();
  workers->durations = {{"t1", 50ms}, {"t2", 20ms}, {"t3", 50ms}, {"t4", 50ms}, {"t5", 50ms}};
  auto task = Orchestration::scheduleWorkers({subtask("t1"), subtask("t2"), subtask("t3"), subtask("t4"), subtask("t5")},
                                             {pool(ProviderID::groq)}, false, workers->execute(workers));
  drainEvents();
  // Four start at once and t5 waits for a free slot.
  EXPECT_EQ(workers->startedIDs(), (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  // At 19 ms nothing has ended yet (t2 takes 20 ms), so t5 still waits.
  workers->clock.advance(19ms);
  drainEvents();
  EXPECT_EQ(workers->calls.size(), 4u);
  // At 20 ms t2 ends and its slot goes to t5.
  workers->clock.advance(1ms);
  drainEvents();
  EXPECT_EQ(workers->startedIDs(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
  const auto outputs = finish(std::move(task), *workers);
  EXPECT_EQ(workers->peak, 4);
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"t1 by groq", "t2 by groq", "t3 by groq", "t4 by groq",
                                                      "t5 by groq"}));
}

TEST(OrchestrationScheduling, ChainRunsOneAtATimeWithDependencyOutputs) {
  auto workers = std::make_shared<FakeWorkers>();
  // The caller lists the chain backwards; t3 names its dependencies as t2 then t1.
  const std::vector<OrchestrateSubtask> tasks = {subtask("t3", {"t2", "t1"}), subtask("t2", {"t1"}), subtask("t1")};
  const auto outputs = finish(
      Orchestration::scheduleWorkers(tasks, {pool(ProviderID::gemini)}, false, workers->execute(workers)), *workers);
  EXPECT_EQ(workers->peak, 1);
  ASSERT_EQ(workers->startedIDs(), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_TRUE(workers->calls[0].dependencies.empty());
  EXPECT_EQ(workers->calls[1].dependencies, (std::vector<std::pair<std::string, std::string>>{{"t1", "t1 by gemini"}}));
  // t3 receives its inputs in the order it names them (t2 then t1), not in the order they ran.
  EXPECT_EQ(workers->calls[2].dependencies, (std::vector<std::pair<std::string, std::string>>{
                                                {"t2", "t2 by gemini"}, {"t1", "t1 by gemini"}}));
  // The caller's order, not the dependency order.
  EXPECT_EQ(ids(outputs), (std::vector<std::string>{"t3", "t2", "t1"}));
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"t3 by gemini", "t2 by gemini", "t1 by gemini"}));
}

TEST(OrchestrationScheduling, EmptyOutputsCascade) {
  auto workers = std::make_shared<FakeWorkers>();
  workers->answers = {{"t1", ""}};
  // t1 answers nothing, so t2 and t3 after it never run; t5 needs privacy that only free-cloud
  // pools cannot give, so t6 after it never runs either; t4 is unaffected.
  const std::vector<OrchestrateSubtask> tasks = {subtask("t1"), subtask("t2", {"t1"}), subtask("t3", {"t2", "t4"}),
                                                 subtask("t4"), subtask("t5", {}, true), subtask("t6", {"t5"})};
  const auto outputs = finish(Orchestration::scheduleWorkers(
                                  tasks, {pool(ProviderID::kilo, std::nullopt, PoolSource::freeCloud)}, false,
                                  workers->execute(workers)),
                              *workers);
  EXPECT_EQ(workers->startedIDs(), (std::vector<std::string>{"t1", "t4"}));
  // Every subtask keeps an entry; those that never ran and t1, which answered nothing, have empty
  // text.
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"", "", "", "t4 by kilo", "", ""}));
}

TEST(OrchestrationScheduling, AThrowingWorkerProducedNothing) {
  int calls = 0;
  Orchestration::Execute execute = [&calls](OrchestrateSubtask task, Candidate, std::vector<SubtaskOutput>,
                                            CancelToken) -> QCoro::Task<std::string> {
    ++calls;
    // The throw counts as an empty output: t2, which needs t1, is never called, while t3 still
    // runs, so calls ends at 2.
    if (task.id == "t1") throw std::runtime_error("worker broke");
    co_return std::string("fine");
  };
  const auto outputs = runTask(Orchestration::scheduleWorkers({subtask("t1"), subtask("t2", {"t1"}), subtask("t3")},
                                                              {pool(ProviderID::groq)}, false, execute));
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"", "", "fine"}));
  EXPECT_EQ(calls, 2);
}

TEST(OrchestrationScheduling, PoolsAreChargedAsSubtasksStart) {
  auto workers = std::make_shared<FakeWorkers>();
  // Trace: groq has 1 left and takes t1; rizeduzo has 0 and the blocked kilo is skipped; gemini's
  // 2 go to t2 and t3; ollama, with no count, takes t4 to t6.
  const std::vector<WorkerPool> pools = {
      pool(ProviderID::groq, 1),
      pool(ProviderID::rizeduzo, 0),
      pool(ProviderID::kilo, 50, PoolSource::byokFree, SkipReason::noKey),
      pool(ProviderID::gemini, 2),
      pool(ProviderID::ollama, std::nullopt, PoolSource::onDevice),
  };
  const auto outputs =
      finish(Orchestration::scheduleWorkers({subtask("t1"), subtask("t2"), subtask("t3"), subtask("t4"), subtask("t5"),
                                             subtask("t6")},
                                            pools, false, workers->execute(workers)),
             *workers);
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"t1 by groq", "t2 by gemini", "t3 by gemini", "t4 by ollama",
                                                      "t5 by ollama", "t6 by ollama"}));
  // All six take 10 ms, so four start at once and the cap holds.
  EXPECT_EQ(workers->peak, 4);
}

TEST(OrchestrationScheduling, PrivateGoalPassesOverFreeCloud) {
  auto workers = std::make_shared<FakeWorkers>();
  // With a private goal the free-cloud groq pool is passed over and gemini's single remaining use
  // is all there is.
  const std::vector<WorkerPool> pools = {pool(ProviderID::groq, std::nullopt, PoolSource::freeCloud),
                                         pool(ProviderID::gemini, 1, PoolSource::byokFree)};
  const auto outputs = finish(Orchestration::scheduleWorkers({subtask("t1"), subtask("t2"), subtask("t3", {"t2"})},
                                                             pools, true, workers->execute(workers)),
                              *workers);
  // Only one private-capable slot: t1 takes it, t2 has none, and t3 follows t2.
  EXPECT_EQ(texts(outputs), (std::vector<std::string>{"t1 by gemini", "", ""}));
}

TEST(OrchestrationScheduling, MixedPlanNeverRunsMoreThanFour) {
  auto workers = std::make_shared<FakeWorkers>();
  // Trace: t1, t2, t3 and t4 start at 0; t2 ends at 5 ms and t5 (3 ms) takes its slot; t3 ends at
  // 40 ms and frees t6, t6 ends at 50 ms and frees t7, and t8 starts at 60 ms once t1 and t7 are
  // both done.
  workers->durations = {{"t1", 30ms}, {"t2", 5ms}, {"t3", 40ms}, {"t4", 7ms}, {"t5", 3ms}};
  const std::vector<OrchestrateSubtask> tasks = {subtask("t1"),         subtask("t2"), subtask("t3"),
                                                 subtask("t4"),         subtask("t6", {"t3"}), subtask("t5"),
                                                 subtask("t7", {"t6"}), subtask("t8", {"t1", "t7"})};
  const auto outputs = finish(
      Orchestration::scheduleWorkers(tasks, {pool(ProviderID::groq)}, false, workers->execute(workers)), *workers);
  EXPECT_EQ(workers->peak, 4);
  EXPECT_EQ(ids(outputs), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t6", "t5", "t7", "t8"}));
  for (const auto &output : outputs) EXPECT_EQ(output.text, output.subtask.id + " by groq");
  // t5 starts when t2 returns, while t6, listed before it, still waits for t3.
  EXPECT_EQ(workers->startedIDs(), (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}));
  // t8 receives t1 then t7, the order it lists them.
  EXPECT_EQ(workers->calls[7].dependencies,
            (std::vector<std::pair<std::string, std::string>>{{"t1", "t1 by groq"}, {"t7", "t7 by groq"}}));
}

TEST(OrchestrationScheduling, AnInvalidPlanFailsBeforeAnyWorker) {
  auto workers = std::make_shared<FakeWorkers>();
  try {
    // t1 and t2 need each other; t3 is independent but does not run either, since the plan is
    // rejected as a whole.
    runTask(Orchestration::scheduleWorkers({subtask("t1", {"t2"}), subtask("t2", {"t1"}), subtask("t3")},
                                           {pool(ProviderID::groq)}, false, workers->execute(workers)));
    FAIL() << "no error";
  } catch (const OrchestrationError &error) {
    EXPECT_EQ(error, OrchestrationError::invalidPlan("Planner returned a dependency cycle"));
  }
  EXPECT_TRUE(workers->calls.empty());
}

TEST(OrchestrationScheduling, CancellationAwaitsRunningWorkersThenThrows) {
  auto workers = std::make_shared<FakeWorkers>();
  // One hour each, so no call ends before the cancellation.
  workers->durations = {{"t1", 1h}, {"t2", 1h}, {"t3", 1h}, {"t4", 1h}, {"t5", 1h}};
  CancelSource source;
  auto task = Orchestration::scheduleWorkers({subtask("t1"), subtask("t2"), subtask("t3"), subtask("t4"), subtask("t5")},
                                             {pool(ProviderID::groq)}, false, workers->execute(workers), source.token());
  drainEvents();
  ASSERT_EQ(workers->calls.size(), 4u);
  // All four slots are busy, so t5 has not started when the token is cancelled.
  source.cancel();
  // finish keeps the clock moving, which lets each cancelled call get through its 5 ms wind-down
  // before the error can arrive.
  EXPECT_THROW(finish(std::move(task), *workers), CancelledError);
  // Every started call has ended (and recorded what it had) before the error arrived; the fifth
  // never started.
  EXPECT_EQ(workers->cancelled, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));
  EXPECT_EQ(workers->ended.size(), 4u);
  // Zero running shows that the scheduler waited for every started call before it threw.
  EXPECT_EQ(workers->running, 0);
  EXPECT_EQ(workers->calls.size(), 4u);
}

TEST(OrchestrationScheduling, AlreadyCancelledRunsNothing) {
  auto workers = std::make_shared<FakeWorkers>();
  CancelSource source;
  source.cancel();
  // A token that is already cancelled makes the scheduler throw before any subtask reaches a
  // worker.
  EXPECT_THROW(runTask(Orchestration::scheduleWorkers({subtask("t1")}, {pool(ProviderID::groq)}, false,
                                                      workers->execute(workers), source.token())),
               CancelledError);
  EXPECT_TRUE(workers->calls.empty());
}
