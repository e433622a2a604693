// The workspace's connection paths that run on every keystroke or every refresh: the model
// picker's rows rebuilt and filtered, the composer's route texts, and the local engine probes
// when no engine is running.

#include "CoroHarness.h"
#include "ScriptedHttpServer.h"
#include "support/PickerCatalog.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include "Platform/SecretItemStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>


using namespace corvane;
using namespace corvane::test;

namespace {

class IdleEngine final : public WorkspaceEngine {
public:
  AsyncStream<ChatEvent> chat(ChatRequest) override { return AsyncStream<ChatEvent>::make().first; }
  AsyncStream<ChatEvent> orchestrate(std::string) override { return AsyncStream<ChatEvent>::make().first; }
  QCoro::Task<QuotaLogic::Tank> tank() override { co_return QuotaLogic::Tank{}; }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { co_return std::vector<ConnectedModel>{}; }
  void setManifest(FreeRouteManifest) override {}
  void setIndex(std::vector<ModelIndexEntry>) override {}
};


struct Workspace {
  QTemporaryDir temp;
  std::filesystem::path storage = std::filesystem::path(temp.path().toStdString()) / "Corvane";
  std::filesystem::path tools = std::filesystem::path(temp.path().toStdString()) / "tools";
  std::unique_ptr<MacRouterWorkspaceModel> model;

  Workspace() {
    std::filesystem::create_directories(tools);
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = closedPort();
    environment.engineFactory = [](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
      return std::make_shared<IdleEngine>();
    };
    environment.vaultFactory = [](const std::filesystem::path &, const DeviceSecretStore &) {
      return std::shared_ptr<DeviceVault>();
    };
    model = std::make_unique<MacRouterWorkspaceModel>(storage, std::make_shared<InMemorySecretItemStore>(), false, false,
                                                      std::make_shared<InMemorySettingsStore>(), nullptr, environment);
    // No vendor tool anywhere, and no LM Studio.
    const std::filesystem::path home = temp.path().toStdString(), bin = tools;
    model->connections.planDetector = [home, bin] {
      return MacPlanDetector{home, {bin}, [](const std::filesystem::path &, const std::vector<std::string> &) {
                               return std::optional<std::int32_t>();
                             }};
    };
    model->connections.lmStudioPort = closedPort();
  }
};

// One keystroke in the picker's search: the rows built from the index and the connected models
// are filtered by the new query.
void BM_PickerRows(benchmark::State &state) {
  Workspace workspace;
  bench::loadPickerCatalog(*workspace.model);
  MacModelRowListModel *rows = workspace.model->modelRowList();
  const auto &queries = bench::pickerKeystrokes();
  std::size_t next = 0;
  int shown = 0;
  for (auto _ : state) {
    rows->setQuery(queries[next++ % queries.size()]);
    shown = rows->count();
  }
  state.counters["rows"] = shown;
}
BENCHMARK(BM_PickerRows)->Unit(benchmark::kMillisecond);

// An input of the picker changes (here the connected models) while a search is on: the rows are
// built again and filtered.
void BM_PickerRowsRebuild(benchmark::State &state) {
  Workspace workspace;
  bench::loadPickerCatalog(*workspace.model);
  MacModelRowListModel *rows = workspace.model->modelRowList();
  rows->setQuery(QStringLiteral("model 1"));
  const std::vector<ConnectedModel> connected = workspace.model->connectedModels();
  std::vector<ConnectedModel> fewer(connected.begin() + 1, connected.end());
  bool all = false;
  for (auto _ : state) {
    workspace.model->setConnectedModels(all ? connected : fewer);
    all = !all;
  }
  state.counters["rows"] = rows->count();
}
BENCHMARK(BM_PickerRowsRebuild)->Unit(benchmark::kMillisecond);

// The composer's footer, route kind and detail, read together as the screen does.
void BM_RouteTexts(benchmark::State &state) {
  Workspace workspace;
  workspace.model->setModelChoice(MacModelChoice{"openai", "gpt-4o-mini"});
  for (auto _ : state) {
    benchmark::DoNotOptimize(workspace.model->composerFooter());
    benchmark::DoNotOptimize(workspace.model->currentRouteKind());
    benchmark::DoNotOptimize(workspace.model->currentRouteDetail());
  }
}
BENCHMARK(BM_RouteTexts)->Unit(benchmark::kMicrosecond);

// A local engines refresh with no server listening: refused connections answer at once.
void BM_LocalEnginesNoneRunning(benchmark::State &state) {
  Workspace workspace;
  runTask(workspace.model->bootstrap());
  std::size_t engines = 0;
  for (auto _ : state) {
    runTask(workspace.model->refreshLocalEngines());
    engines = workspace.model->localEngines().size();
  }
  state.counters["engines"] = static_cast<double>(engines);
}
BENCHMARK(BM_LocalEnginesNoneRunning)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
