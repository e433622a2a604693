// The agent-conversation model's hot paths: the MCP tools' snapshot of 50 active bots, a run event
// turned into one chip's change (8 chips), a turn appended to a conversation of 1,000 turns (with
// a transcript view attached), and a granted approval run through the gate to an instant bot.

#include "Agents/AppModel.h"
#include "Agents/TurnListModel.h"
#include "CoroHarness.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace corvane;
using namespace corvane::agentchat;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

/// A bot that answers at once, or waits for its gate.
class InstantTransport final : public BotTransport {
public:
  QCoro::Task<std::string> complete(ChatRequest, CancelToken) override {
    ++calls;
    if (gate) {
      OneShot<void> waiting = *gate;
      co_await waiting;
      throw BotTransportError::cancelled();
    }
    co_return std::string("Done.");
  }
  int calls = 0;
  std::optional<OneShot<void>> gate;
};

/// A model over a roster file of `bots` codex bots in a temporary storage folder.
struct BenchModel {
  QTemporaryDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RunController> controller = std::make_shared<RunController>(std::make_shared<ChildProcessRegistry>(), clock);
  std::shared_ptr<InstantTransport> transport = std::make_shared<InstantTransport>();
  std::unique_ptr<AppModel> model;

  explicit BenchModel(int bots) {
    ::setenv("XDG_DATA_HOME", dir.path().toStdString().c_str(), 1);
    auto registry = std::make_shared<BotRegistry>(BotRegistry::defaultStoreURL());
    for (int i = 0; i < bots; ++i) {
      runTask(registry->add(BotProfile(QUuid::createUuid(), "Bot " + std::to_string(i), BotKind::codexCLI())));
    }
    model = std::make_unique<AppModel>(
        [registry] { return registry; }, DeviceSecretStore(std::make_shared<InMemorySecretItemStore>()), controller,
        [this](const BotProfile &, std::shared_ptr<ChildProcessRegistry>) { return transport; },
        [](RelayTunnelClient::TokenProvider, RelayTunnelClient::Handler) -> std::shared_ptr<RelayTunnelClient> {
          throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
        },
        clock);
    runTask(model->loadRoster());
  }
  ~BenchModel() {
    model.reset();
    drainEvents();
  }
  QUuid conversation() {
    const auto &bots = model->bots();
    return *model->startConversation(bots[0].id(), {bots[1].id()});
  }
};

void BM_EmbeddedSnapshot(benchmark::State &state) {
  BenchModel bench(50);
  for (auto _ : state) {
    EmbeddedSnapshot snapshot = bench.model->embeddedSnapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["bots"] = static_cast<double>(bench.model->embeddedSnapshot().botCount);
}
BENCHMARK(BM_EmbeddedSnapshot)->Unit(benchmark::kMicrosecond);

void BM_RunEventToPill(benchmark::State &state) {
  BenchModel bench(2);
  const QUuid id = bench.conversation();
  OneShot<void> gate;
  bench.transport->gate = gate;
  auto sending = bench.model->send("Goal", id, false);
  while (bench.transport->calls == 0) QCoreApplication::processEvents();
  const QUuid runID = QUuid::createUuid();
  const QUuid worker = bench.model->bots()[1].id();
  for (int i = 1; i <= 8; ++i) bench.model->handle(RunEvent::subtaskStarted(runID, "t" + std::to_string(i), worker));
  long changes = 0;
  QObject::connect(bench.model->pillList(), &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
  bool done = false;
  for (auto _ : state) {
    done = !done;
    bench.model->handle(done ? RunEvent::subtaskFinished(runID, "t5", worker, SubtaskStatus::done, 10)
                             : RunEvent::subtaskStarted(runID, "t5", worker));
  }
  state.counters["dataChanged_per_event"] = static_cast<double>(changes) / static_cast<double>(state.iterations());
  state.counters["pills"] = static_cast<double>(bench.model->pillList()->rowCount());
  gate.setValue();
  runTask(std::move(sending));
}
BENCHMARK(BM_RunEventToPill)->Unit(benchmark::kMicrosecond);

void BM_AppendTurn(benchmark::State &state) {
  BenchModel bench(2);
  const QUuid id = bench.conversation();
  for (int i = 0; i < 1000; ++i) bench.model->append(ChatTurn::User{"Goal " + std::to_string(i)}, id);
  TurnListModel view;
  view.setSource(bench.model.get());
  view.setConversation(id);
  long inserted = 0;
  QObject::connect(&view, &QAbstractItemModel::rowsInserted,
                   [&inserted](const QModelIndex &, int first, int last) { inserted += last - first + 1; });
  for (auto _ : state) bench.model->append(ChatTurn::Failure{"No worker produced output"}, id);
  state.counters["rows_inserted_per_append"] = static_cast<double>(inserted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AppendTurn)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_GrantToPerform(benchmark::State &state) {
  BenchModel bench(2);
  const QUuid id = bench.conversation();
  for (auto _ : state) {
    state.PauseTiming();
    runTask(bench.model->send("Summarise the notes", id, true));
    const ApprovalCard card = bench.model->conversation(id)->turns.back().approval()->card;
    state.ResumeTiming();
    runTask(bench.model->grant(card.id, card.digest));
  }
  state.counters["bot_calls_per_grant"] = static_cast<double>(bench.transport->calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GrantToPerform)->Unit(benchmark::kMicrosecond)->Iterations(500);

} // namespace
