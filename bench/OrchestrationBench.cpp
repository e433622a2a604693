// Planner/worker scheduling.
// - BM_OrchestrateEight: eight independent subtasks on fake workers that each take 200 ms of real
//   time; with four calls at once the run takes two rounds, about 400 ms. Reports the run's
//   elapsed_ms and the scheduler's share per subtask beyond the two rounds (overhead_us_per_subtask).
// - BM_ScheduleInstantWorkers: eight subtasks (four independent, four depending on them) on workers
//   that answer at once: the scheduler's own cost per subtask (us_per_subtask), event-loop hops
//   included.
// - BM_ParsePlan: reading and validating an eight-subtask plan.

#include "CoroHarness.h"
#include "Orchestration/Orchestration.h"
#include "Platform/Clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

using SubtaskOutput = Orchestration::SubtaskOutput;

std::string subtaskID(int n) {
  std::string id = "t";
  id += std::to_string(n);
  return id;
}

OrchestrateSubtask subtask(int n, std::vector<std::string> dependsOn = {}) {
  return OrchestrateSubtask{subtaskID(n), "Title", "Spec", {"Check"}, 300, false, std::move(dependsOn)};
}

std::vector<Orchestration::WorkerPool> pools() {
  return {{Candidate{ProviderID::groq, "model", PoolSource::byokFree, PrivacyTier::provider}, std::nullopt}};
}

QCoro::Task<std::string> sleepingWorker(OrchestrateSubtask task, CancelToken token) {
  co_await SystemClock::shared()->sleep(200ms, token);
  co_return task.id;
}

void BM_OrchestrateEight(benchmark::State &state) {
  std::vector<OrchestrateSubtask> tasks;
  for (int n = 1; n <= 8; ++n) tasks.push_back(subtask(n));
  const Orchestration::Execute execute = [](OrchestrateSubtask task, Candidate, std::vector<SubtaskOutput>,
                                            CancelToken token) { return sleepingWorker(std::move(task), token); };
  double totalMS = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto outputs = test::runTask(Orchestration::scheduleWorkers(tasks, pools(), false, execute));
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(outputs);
    state.SetIterationTime(elapsed.count() / 1000.0);
    totalMS += elapsed.count();
  }
  const double meanMS = totalMS / static_cast<double>(state.iterations());
  state.counters["elapsed_ms"] = meanMS;
  state.counters["overhead_us_per_subtask"] = (meanMS - 400.0) * 1000.0 / 8.0;
}
BENCHMARK(BM_OrchestrateEight)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ScheduleInstantWorkers(benchmark::State &state) {
  std::vector<OrchestrateSubtask> tasks;
  for (int n = 1; n <= 4; ++n) tasks.push_back(subtask(n));
  for (int n = 5; n <= 8; ++n) tasks.push_back(subtask(n, {subtaskID(n - 4)}));
  const Orchestration::Execute execute = [](OrchestrateSubtask task, Candidate, std::vector<SubtaskOutput>,
                                            CancelToken) -> QCoro::Task<std::string> { co_return task.id; };
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto outputs = test::runTask(Orchestration::scheduleWorkers(tasks, pools(), false, execute));
    benchmark::DoNotOptimize(outputs);
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["us_per_subtask"] = elapsed.count() / (static_cast<double>(state.iterations()) * 8.0);
}
BENCHMARK(BM_ScheduleInstantWorkers)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ParsePlan(benchmark::State &state) {
  OrchestratePlan plan{"Write a report", {}, "Combine the parts"};
  for (int n = 1; n <= 8; ++n) {
    plan.subtasks.push_back(subtask(n, n > 1 ? std::vector<std::string>{subtaskID(n - 1)}
                                             : std::vector<std::string>{}));
  }
  const std::string text = "```json\n" + dumpJSON(plan.toJSON()) + "\n```";
  for (auto _ : state) {
    auto parsed = Orchestration::parsePlan(text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParsePlan)->Unit(benchmark::kMicrosecond);

} // namespace
