// The router workspace's hot paths: bootstrap on an empty folder, one engine delta to the reply
// row's change, streamed deltas into a long reply, and the composer's send action.

#include "CoroHarness.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include "Engine/ManifestClient.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Platform/SecretItemStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

using namespace corvane;
using namespace corvane::test;

namespace {

// An engine whose chat streams the benchmark feeds.
class FeedEngine final : public WorkspaceEngine {
public:
  AsyncStream<ChatEvent> chat(ChatRequest) override { return open(); }
  AsyncStream<ChatEvent> orchestrate(std::string) override { return open(); }
  QCoro::Task<QuotaLogic::Tank> tank() override { co_return QuotaLogic::Tank{}; }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { co_return std::vector<ConnectedModel>{}; }
  void setManifest(FreeRouteManifest) override {}
  void setIndex(std::vector<ModelIndexEntry>) override {}

  std::optional<AsyncStream<ChatEvent>::Continuation> feed;

private:
  AsyncStream<ChatEvent> open() {
    auto [stream, continuation] = AsyncStream<ChatEvent>::make();
    feed = continuation;
    return std::move(stream);
  }
};

struct Workspace {
  QTemporaryDir temp;
  std::filesystem::path storage = std::filesystem::path(temp.path().toStdString()) / "Corvane";
  std::shared_ptr<FeedEngine> engine = std::make_shared<FeedEngine>();
  std::unique_ptr<MacRouterWorkspaceModel> model;

  Workspace() {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.engineFactory = [engine = engine](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
      return engine;
    };
    environment.vaultFactory = [](const std::filesystem::path &, const DeviceSecretStore &) {
      return std::shared_ptr<DeviceVault>();
    };
    model = std::make_unique<MacRouterWorkspaceModel>(storage, std::make_shared<InMemorySecretItemStore>(), true, false,
                                                      std::make_shared<InMemorySettingsStore>(), nullptr, environment);
  }

  void waitFor(const std::function<bool()> &done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  /// Bootstrapped, offline (no consent asked) and streaming one reply.
  void streaming() {
    model->setKeepChatHistory(false);
    model->setOfflineMode(true);
    runTask(model->bootstrap());
    model->submit(QStringLiteral("benchmark"));
    waitFor([&] { return engine->feed.has_value(); });
  }
};

void BM_BootstrapEmpty(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto workspace = std::make_unique<Workspace>();
    workspace->model.reset();
    state.ResumeTiming();
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.engineFactory = [engine = workspace->engine](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
      return engine;
    };
    environment.vaultFactory = [](const std::filesystem::path &, const DeviceSecretStore &) {
      return std::shared_ptr<DeviceVault>();
    };
    MacRouterWorkspaceModel model(workspace->storage, std::make_shared<InMemorySecretItemStore>(), true, false,
                                  std::make_shared<InMemorySettingsStore>(), nullptr, environment);
    runTask(model.bootstrap());
    benchmark::DoNotOptimize(model.isReady());
  }
}
BENCHMARK(BM_BootstrapEmpty)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DeltaToTurn(benchmark::State &state) {
  Workspace workspace;
  workspace.streaming();
  int changes = 0;
  QObject::connect(workspace.model->turnList(), &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
  for (auto _ : state) {
    const int before = changes;
    workspace.engine->feed->yield(ChatEvent::delta("0123456789"));
    workspace.waitFor([&] { return changes != before; });
  }
  workspace.engine->feed->finish();
  workspace.waitFor([&] { return !workspace.model->hasSendTask(); });
}
BENCHMARK(BM_DeltaToTurn)->Unit(benchmark::kMicrosecond);

// 10-byte deltas, 100 at a time, into a reply that already holds `state.range(0)` bytes.
void BM_ApplyDelta(benchmark::State &state) {
  Workspace workspace;
  workspace.streaming();
  const QUuid reply = workspace.model->turns().back().id;
  const auto textSize = [&] { return workspace.model->turns().back().text.size(); };
  workspace.engine->feed->yield(ChatEvent::delta(std::string(std::size_t(state.range(0)), 'x')));
  workspace.waitFor([&] { return textSize() >= state.range(0); });
  for (auto _ : state) {
    const qsizetype target = textSize() + 1000;
    for (int i = 0; i < 100; ++i) workspace.engine->feed->yield(ChatEvent::delta("0123456789"));
    workspace.waitFor([&] { return textSize() >= target; });
  }
  state.SetItemsProcessed(state.iterations() * 100);
  benchmark::DoNotOptimize(reply);
  workspace.engine->feed->finish();
  workspace.waitFor([&] { return !workspace.model->hasSendTask(); });
}
BENCHMARK(BM_ApplyDelta)->Arg(1000)->Arg(20000)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_Submit(benchmark::State &state) {
  Workspace workspace;
  workspace.model->setKeepChatHistory(false);
  workspace.model->setOfflineMode(true);
  runTask(workspace.model->bootstrap());
  for (auto _ : state) {
    const bool started = workspace.model->submit(QStringLiteral("benchmark"));
    state.PauseTiming();
    benchmark::DoNotOptimize(started);
    workspace.waitFor([&] { return workspace.engine->feed.has_value(); });
    workspace.engine->feed->finish();
    workspace.engine->feed.reset();
    workspace.waitFor([&] { return !workspace.model->hasSendTask(); });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Submit)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
