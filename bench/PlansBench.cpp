// The vendor plan hot paths: the OAuth callback listener answering one browser request, and the
// plan runner's own work around one reply of a plan tool.

#include "Plans/MacLoopbackCallbackServer.h"
#include "Plans/MacPlanRunner.h"
#include "SQLite/SerialExecutor.h"

#include "CoroHarness.h"

#include "../tests/CorvaneMac/plans/PlanTestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace corvane;

/// One connection: the request's bytes in, the whole 200 page read back once the server closes.
void BM_CallbackReply(benchmark::State &state) {
  MacLoopbackCallbackServer server;
  const quint16 port = server.start();
  const QByteArray request = "GET /callback?code=abc HTTP/1.1\r\nHost: localhost:1\r\nAccept: text/html\r\n\r\n";
  for (auto _ : state) {
    test::RawClient client("127.0.0.1", port);
    client.send(request);
    // Spins the loop without sleeping, so the figure is the listener's and not a poll interval's.
    while (!client.poll()) QCoreApplication::processEvents();
    if (client.received() != MacLoopbackCallbackServer::connectedReply()) {
      state.SkipWithError("no page");
      break;
    }
  }
}
BENCHMARK(BM_CallbackReply)->Unit(benchmark::kMicrosecond);

/// A fake home signed in to claude by its credential file, a fake claude that echoes its input,
/// a private storage folder for the working folder, and a 50-turn conversation.
struct ClaudePlanSetUp {
  QTemporaryDir root;
  std::filesystem::path base{root.path().toStdString()};
  MacPlanDetector detector;
  ChatRequest request;

  ClaudePlanSetUp() {
    ::setenv("XDG_DATA_HOME", (base / "xdg").c_str(), 1);
    std::filesystem::create_directories(base / "home/.claude");
    std::ofstream(base / "home/.claude/.credentials.json") << "{}";
    std::filesystem::create_directories(base / "tools");
    std::ofstream(base / "tools/claude") << "#!/bin/sh\nexec cat\n";
    ::chmod((base / "tools/claude").c_str(), 0755);
    detector = MacPlanDetector{base / "home", {base / "tools"}, [](const auto &, const auto &) { return std::nullopt; }};
    for (int turn = 0; turn < 50; ++turn) {
      const auto role = turn % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
      request.messages.push_back({role, "Turn " + std::to_string(turn) + ": " + std::string(200, 'x')});
    }
  }
};

/// What the runner does before the child starts: the checks (tool, folder, sign-in file), a hop to
/// a worker thread and back for them, the prompt and the command line.
void BM_PlanRunOverhead_BeforeSpawn(benchmark::State &state) {
  ClaudePlanSetUp setUp;
  static SerialExecutor worker;
  for (auto _ : state) {
    auto work = [](MacPlanDetector detector, ChatRequest request) -> QCoro::Task<MacPlanInvocation> {
      auto job = [detector] { return MacPlanCLIRunner::checkedTool(MacPlan::claude, std::nullopt, detector); };
      auto checking = worker.run(std::move(job));
      const std::filesystem::path tool = co_await checking;
      co_return MacPlanCLIRunner::invocation(MacPlan::claude, MacPlanCLIRunner::renderPrompt(request.messages), tool.string());
    };
    auto invocation = test::runTask(work(setUp.detector, setUp.request));
    benchmark::DoNotOptimize(invocation);
  }
}
BENCHMARK(BM_PlanRunOverhead_BeforeSpawn)->Unit(benchmark::kMicrosecond);

/// One whole reply: checks, spawn, the prompt through the tool and back, the exit.
void BM_PlanRunOverhead(benchmark::State &state) {
  ClaudePlanSetUp setUp;
  MacPlanCLIRunner runner;
  for (auto _ : state) {
    const std::string reply = test::runTask(runner.complete(MacPlan::claude, std::nullopt, setUp.request, setUp.detector, 30, {}));
    if (reply.size() < 50 * 200) state.SkipWithError("short reply");
  }
}
BENCHMARK(BM_PlanRunOverhead)->Unit(benchmark::kMillisecond);

} // namespace
