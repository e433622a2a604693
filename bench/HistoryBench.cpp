// The workspace's refresh, restore, bootstrap and history-write costs over a loaded storage folder
// (thousands of signed receipts, hundreds of stored conversations), and building display records.

#include "CoroHarness.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include "Crypto/ReceiptVerifier.h"
#include "Engine/ReceiptChain.h"
#include "Keys/MacKeyVault.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Platform/SecretItemStore.h"
#include "SampleReceipts.h"

#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

class QuietEngine final : public WorkspaceEngine {
public:
  AsyncStream<ChatEvent> chat(ChatRequest) override { return silent(); }
  AsyncStream<ChatEvent> orchestrate(std::string) override { return silent(); }
  QCoro::Task<QuotaLogic::Tank> tank() override { co_return QuotaLogic::Tank{}; }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { co_return std::vector<ConnectedModel>{}; }
  void setManifest(FreeRouteManifest) override {}
  void setIndex(std::vector<ModelIndexEntry>) override {}

private:
  static AsyncStream<ChatEvent> silent() {
    auto [stream, continuation] = AsyncStream<ChatEvent>::make();
    continuation.finish();
    return std::move(stream);
  }
};

std::string uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

ReceiptV2 benchReceipt(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "rcpt_%021d", n);
  ReceiptV2 receipt = fullReceipt(id);
  receipt.kind = ReceiptV2::Kind::single;
  receipt.parentID = std::nullopt;
  receipt.children = std::nullopt;
  char at[40];
  std::snprintf(at, sizeof at, "2026-12-%02dT%02d:%02d:%02d.000Z", 1 + n / 86400 % 28, n / 3600 % 24, n / 60 % 60, n % 60);
  receipt.createdAt = at;
  receipt.completedAt = at;
  return receipt;
}

/// A storage folder holding `receipts` signed receipts and `conversations` conversations of
/// `messages` messages, and a workspace over it (not yet bootstrapped). The keyring is shared, so
/// every workspace made over the folder signs and verifies with the same device key.
struct Loaded {
  QTemporaryDir temp;
  std::filesystem::path storage = std::filesystem::path(temp.path().toStdString()) / "Corvane";
  std::shared_ptr<InMemorySecretItemStore> secrets = std::make_shared<InMemorySecretItemStore>();
  std::unique_ptr<MacRouterWorkspaceModel> model;
  std::vector<std::string> conversationIDs;

  Loaded(int receipts, int conversations, int messages) {
    model = make();
    runTask(model->bootstrap());
    for (int n = 0; n < receipts; ++n) {
      const ChainedReceipt chained = runTask(appendToChain(benchReceipt(n), model->ledger(), model->signer()));
      if (!chained.stored) std::abort();
    }
    const auto store = model->chatStore();
    for (int c = 0; c < conversations; ++c) {
      const std::string id = uuid();
      conversationIDs.push_back(id);
      std::vector<MessageDraft> drafts;
      for (int m = 0; m < messages; ++m) {
        const bool user = m % 2 == 0;
        drafts.push_back(MessageDraft{uuid(), user ? StoredMessageRole::user : StoredMessageRole::assistant,
                                      std::string(user ? "A question of some length, number " : "An answer, number ") +
                                          std::to_string(m),
                                      StoredMessageStatus::complete,
                                      user ? std::nullopt : std::optional<std::string>("rcpt_" + std::to_string(c * 100 + m))});
      }
      runTask(store->append(drafts, ConversationDraft{id, "local", "auto", "A question"}));
    }
  }

  std::unique_ptr<MacRouterWorkspaceModel> make() {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = 1;
    auto engine = std::make_shared<QuietEngine>();
    environment.engineFactory = [engine](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> { return engine; };
    auto secretItems = secrets;
    environment.vaultFactory = [secretItems](const std::filesystem::path &folder, const DeviceSecretStore &) {
      return std::make_shared<MacKeyVault>(DeviceSecretStore(secretItems, std::string(MacKeyVault::service)),
                                           folder / "mac-accounts.json", std::nullopt, SystemClock::shared());
    };
    return std::make_unique<MacRouterWorkspaceModel>(storage, secrets, true, false,
                                                     std::make_shared<InMemorySettingsStore>(), nullptr, environment);
  }
};

void BM_RefreshLoaded(benchmark::State &state) {
  Loaded loaded(10'000, 200, 20);
  runTask(loaded.model->refresh());
  if (loaded.model->receipts().size() != 500 || !loaded.model->receipts().front().isVerified) {
    state.SkipWithError("receipts not loaded and verified");
    return;
  }
  for (auto _ : state) runTask(loaded.model->refresh());
}
BENCHMARK(BM_RefreshLoaded)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RestoreConversations(benchmark::State &state) {
  Loaded loaded(0, 200, 20);
  const auto store = loaded.model->chatStore();
  // The automatic bot is on the first conversation, which every restore loads again.
  runTask(loaded.model->resumeConversation(loaded.conversationIDs.front()));
  for (auto _ : state) {
    runTask(loaded.model->restoreThreads());
    benchmark::DoNotOptimize(runTask(store->conversations("local", 200)));
  }
}
BENCHMARK(BM_RestoreConversations)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BootstrapLoaded(benchmark::State &state) {
  Loaded loaded(10'000, 1'000, 20);
  loaded.model.reset();
  for (auto _ : state) {
    auto model = loaded.make();
    runTask(model->bootstrap());
    if (model->receipts().size() != 500 || !model->receipts().front().isVerified) {
      state.SkipWithError("receipts not loaded and verified");
      return;
    }
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BootstrapLoaded)->Unit(benchmark::kMillisecond)->Iterations(5);

// One queued append with its recents reload, with 200 conversations stored; reports the 95th
// percentile of the single writes.
void BM_HistoryWrite(benchmark::State &state) {
  Loaded loaded(0, 200, 20);
  const ConversationDraft conversation{loaded.conversationIDs.back(), "local", "auto", "A question"};
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<MessageDraft> drafts{
        MessageDraft{uuid(), StoredMessageRole::user, "one more", StoredMessageStatus::complete, std::nullopt}};
    loaded.model->write([drafts, conversation](ChatStore &store) -> QCoro::Task<void> {
      auto appending = store.append(drafts, conversation);
      co_await std::move(appending);
    });
    runTask(loaded.model->historyIdle());
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    millis.push_back(took.count());
    state.SetIterationTime(took.count() / 1000);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}
BENCHMARK(BM_HistoryWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ReceiptDisplay(benchmark::State &state) {
  std::vector<ReceiptV2> receipts;
  for (int n = 0; n < 500; ++n) receipts.push_back(benchReceipt(n));
  for (auto _ : state) {
    qsizetype length = 0;
    for (const auto &receipt : receipts) {
      const MacReceiptDisplay display(receipt, true);
      length += display.chipPoolTitle().size() + display.chipText().size() + display.privacyRowText().size() +
                display.tokensText().size() + display.routeColumnText().size();
    }
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_ReceiptDisplay)->Unit(benchmark::kMillisecond);

} // namespace
