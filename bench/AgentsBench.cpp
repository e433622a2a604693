// Child processes and run control: spawn to outcome of a trivial child, collection of a large
// output, and how fast a stop-all releases callers and gets children reaped (p50_ms, p99_ms).
// Delegation: the runtime's own cost per subtask with instant bots, and eight subtasks on bots
// of 50 ms, four at once. Approvals: the digest of an action with a 2,000-character prompt.

#include "ChildProcessRunner.h"
#include "CoroHarness.h"
#include "ExactActionApproval.h"
#include "RunController.h"
#include "WorkerDelegationRuntime.h"
#include "support/BenchPercentiles.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace corvane;
using corvane::bench::reportPercentiles;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

using Steady = std::chrono::steady_clock;

// Fractional milliseconds from the steady clock, which does not jump when the wall clock changes.
double millisSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

/// Children work in "agent-work" under the storage folder: keep it in a temporary folder.
struct BenchStorage {
  QTemporaryDir dir;
  // Overwrites XDG_DATA_HOME; because the object lives in a static, the temporary folder stays for
  // the rest of the process.
  BenchStorage() { ::setenv("XDG_DATA_HOME", dir.path().toStdString().c_str(), 1); }
};

// Created on the first call, so every benchmark calls storage() or script() before spawning
// anything; this makes the children's storage folder point into the temporary folder.
BenchStorage &storage() {
  static BenchStorage shared;
  return shared;
}

// Writes a shell script with a shebang line into the temporary folder, makes it executable, and
// returns its path.
std::string script(const char *name, const std::string &body) {
  const std::string path = storage().dir.path().toStdString() + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

void BM_SpawnCollectTrivial(benchmark::State &state) {
  // Called only for its side effect of setting the storage folder.
  storage();
  std::vector<double> millis;
  for (auto _ : state) {
    ChildProcessRunner::Request request;
    request.executable = "/bin/true";
    const auto start = Steady::now();
    // The time covers spawning the child and collecting its outcome, since runTask waits for the
    // run to finish.
    auto outcome = runTask(ChildProcessRunner::run(request));
    millis.push_back(millisSince(start));
    benchmark::DoNotOptimize(outcome.status);
  }
  reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_SpawnCollectTrivial)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CollectTenMegabytes(benchmark::State &state) {
  // Ten million bytes of output.
  const auto path = script("ten.sh", "head -c 10000000 /dev/zero");
  std::vector<double> millis;
  for (auto _ : state) {
    ChildProcessRunner::Request request;
    request.executable = path;
    std::size_t observed = 0;
    request.onStdout = [&](std::string_view chunk) { observed += chunk.size(); };
    const auto start = Steady::now();
    auto outcome = runTask(ChildProcessRunner::run(request));
    millis.push_back(millisSince(start));
    // Every byte must reach onStdout, while the outcome's stored output must be exactly stdoutCap
    // long; the run passes only if streaming saw everything and the kept copy stopped at the cap.
    if (observed != 10'000'000 || outcome.stdout.size() != ChildProcessRunner::stdoutCap) state.SkipWithError("lost output");
  }
  reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_CollectTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(30);

/// Four tracked calls, each running a cooperative child, then a stop-all: the time until every
/// caller is released, and until every child has been reaped.
void BM_StopAllLatency(benchmark::State &state) {
  // exec makes sleep take over the shell's process, so each child is a single process that sleeps
  // until it is stopped.
  const auto path = script("cooperative.sh", "exec sleep 30");
  auto registry = std::make_shared<ChildProcessRegistry>();
  RunController controller(registry);
  std::vector<double> released;
  std::vector<double> reaped;
  for (auto _ : state) {
    // Resumed at the start of each round, after the previous round's stopAll.
    controller.resume();
    int callers = 0;
    int children = 0;
    Steady::time_point stop;
    double releasedAt = 0;
    double reapedAt = 0;
    for (int i = 0; i < 4; ++i) {
      // Copies the path and registry but refers to this round's counters; the fourth child to
      // finish records the reap time measured from the stop.
      auto operation = [path, registry, &children, &stop, &reapedAt](CancelToken token) -> QCoro::Task<int> {
        ChildProcessRunner::Request request;
        request.executable = path;
        request.registry = registry;
        auto running = ChildProcessRunner::run(request, token);
        auto outcome = co_await running;
        if (++children == 4) reapedAt = millisSince(stop);
        co_return outcome.status;
      };
      // An immediately invoked coroutine lambda that takes its inputs as parameters rather than
      // captures; parameters live in the coroutine frame, while the lambda object itself is a
      // temporary.
      [](RunController &controller, std::function<QCoro::Task<int>(CancelToken)> operation, int &callers,
         Steady::time_point &stop, double &releasedAt) -> QCoro::Task<void> {
        // The stop makes tracked calls end, possibly with an error; any error is swallowed,
        // because only the release time is measured.
        try {
          auto tracked = controller.track<int>(std::move(operation));
          co_await tracked;
        } catch (...) {
        }
        if (++callers == 4) releasedAt = millisSince(stop);
      }(controller, operation, callers, stop, releasedAt);
    }
    while (registry->registeredCount() < 4) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    stop = Steady::now();
    controller.stopAll();
    while (children < 4) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Runs any events still queued, so nothing from this round leaks into the next.
    drainEvents();
    released.push_back(releasedAt);
    reaped.push_back(reapedAt);
  }
  reportPercentiles(state, released);
  std::sort(reaped.begin(), reaped.end());
  // The reap times get only a median, taken by hand from the sorted values; the release times go
  // through reportPercentiles.
  state.counters["reaped_p50_ms"] = reaped[reaped.size() / 2];
}
BENCHMARK(BM_StopAllLatency)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

// MARK: - Delegation and approvals


namespace {

/// Answers at once (or after `delay` of real time): the plan, the synthesis, or a worker reply.
class BenchTransport final : public BotTransport {
public:
  BenchTransport(std::string reply, Duration delay) : reply_(std::move(reply)), delay_(delay) {}
  QCoro::Task<std::string> complete(ChatRequest, CancelToken token) override {
    // With a zero delay the reply comes at once; otherwise the sleep is on the shared system clock
    // and is given the call's cancel token.
    if (delay_ > Duration::zero()) {
      auto sleeping = SystemClock::shared()->sleep(delay_, token);
      co_await sleeping;
    }
    std::string reply = reply_;
    co_return reply;
  }
  std::string reply_;
  Duration delay_;
};

/// The coordinator: a plan of eight independent subtasks first, then the synthesis.
class BenchCoordinator final : public BotTransport {
public:
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken) override {
    // A plan request is recognised only by its schema name; every other request gets the
    // synthesis.
    const bool planning = request.jsonSchema && request.jsonSchema->name == "orchestrate_plan";
    std::string reply = planning ? plan_ : synthesis_;
    co_return reply;
  }
  BenchCoordinator() {
    JSON subtasks = JSON::array();
    JSON checks = JSON::array();
    // Eight subtasks, "t1" to "t8", with no dependencies, and one check per subtask marked as met.
    for (int i = 1; i <= 8; ++i) {
      const std::string id = "t" + std::to_string(i);
      subtasks.push_back(JSON{{"id", id}, {"title", "Part " + id}, {"spec", "Write it"}, {"acceptance", {"done"}},
                              {"est_output_tokens", 100}, {"requires_private", false}, {"depends_on", JSON::array()}});
      checks.push_back(JSON{{"subtask_id", id}, {"met", {true}}});
    }
    plan_ = dumpJSON(JSON{{"goal", "Bench"}, {"subtasks", subtasks}, {"synthesis_instructions", "Join"}});
    synthesis_ = dumpJSON(JSON{{"final_text", "All done"}, {"checks", checks}});
  }
  std::string plan_;
  std::string synthesis_;
};

void runDelegation(benchmark::State &state, Duration workerDelay) {
  auto registry = std::make_shared<ChildProcessRegistry>();
  RunController controller(registry);
  WorkerDelegationRuntime runtime;
  const BotProfile coordinator(QUuid::createUuid(), "Coordinator", BotKind::claudeCLI());
  std::vector<BotProfile> workers;
  // Transports are keyed by bot id; the four workers each get their own transport, all with the
  // same reply and delay.
  BotTransports transports = {{coordinator.id(), std::make_shared<BenchCoordinator>()}};
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back(QUuid::createUuid(), "Worker " + std::to_string(i), BotKind::codexCLI());
    transports[workers.back().id()] = std::make_shared<BenchTransport>("output", workerDelay);
  }
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Steady::now();
    auto trace = runTask(runtime.run("Bench goal", coordinator, workers, transports, controller, std::nullopt, false));
    millis.push_back(millisSince(start));
    // A trace without exactly eight subtasks marks the run as failed.
    if (trace.subtasks.size() != 8) state.SkipWithError("wrong trace");
    // The controller's events are drained after each run, so events do not pile up across
    // iterations.
    while (controller.events().pending() > 0) runTask([](RunController &c) -> QCoro::Task<void> {
        co_await c.events().next();
      }(controller));
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  // The median divided across the plan's eight subtasks.
  state.counters["per_subtask_p50_ms"] = millis[millis.size() / 2] / 8;
}

void BM_DelegationOverhead(benchmark::State &state) { runDelegation(state, Duration::zero()); }
BENCHMARK(BM_DelegationOverhead)->Unit(benchmark::kMillisecond)->Iterations(200);

// With 50 ms per worker reply, eight subtasks on four workers need at least two rounds if they run
// four at a time.
void BM_DelegationEightSubtasks(benchmark::State &state) { runDelegation(state, std::chrono::milliseconds(50)); }
BENCHMARK(BM_DelegationEightSubtasks)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ActionDigest(benchmark::State &state) {
  // A prompt of 2,000 'p' characters; the same action is digested on every iteration.
  const ProposedAction action{"bot.complete", QUuid::createUuid(),
                              JSONValue(JSONValue::Object{{"prompt", JSONValue(std::string(2000, 'p'))}})};
  for (auto _ : state) benchmark::DoNotOptimize(action.digest());
}
BENCHMARK(BM_ActionDigest)->Unit(benchmark::kMicrosecond);

} // namespace
