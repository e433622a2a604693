// The key vault's lookups, the key failover transport's pass-through and retry, and the router
// bots' roster and chain. The keyring variant of the lookup runs only inside
// scripts/with-test-keyring.sh (a private bus and keyring); elsewhere it is skipped.

#include "Bots/MacBot.h"
#include "Bots/MacFailover.h"
#include "Keys/AccountFailoverTransport.h"
#include "Keys/MacKeyVault.h"
#include "Vault/LibsecretSecretItemStore.h"

#include "CoroHarness.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace corvane;

bool insideTestKeyring() {
  const char *flag = std::getenv("CORVANE_IN_TEST_KEYRING");
  return flag && std::string(flag) == "1";
}

/// A vault in a scratch folder over `items`, with three OpenAI accounts A, B, C.
struct BenchVault {
  explicit BenchVault(std::shared_ptr<SecretItemStore> store)
      : items(std::move(store)),
        vault(std::make_shared<MacKeyVault>(DeviceSecretStore(items, service),
                                            std::filesystem::path(scratch.path().toStdString()) / "mac-accounts.json",
                                            std::nullopt, SystemClock::shared())) {
    for (const char *key : {"sk-bench-A-0123456789abcdef", "sk-bench-B-0123456789abcdef", "sk-bench-C-0123456789abcdef"}) {
      test::runTask(vault->addAccount(ProviderID::openai, "", key, "https://api.openai.com/v1"));
    }
  }
  ~BenchVault() {
    std::vector<SecretItemInfo> listed;
    if (items->list(service, listed) == SecretStatus::success) {
      for (const auto &item : listed) items->remove(service, item.account);
    }
  }

  QTemporaryDir scratch;
  std::string service = "bench.corvane.macvault";
  std::shared_ptr<SecretItemStore> items;
  std::shared_ptr<MacKeyVault> vault;
};

void lookUpKeys(benchmark::State &state, std::shared_ptr<SecretItemStore> items) {
  BenchVault bench(std::move(items));
  for (auto _ : state) {
    auto key = test::runTask(bench.vault->key("openai"));
    benchmark::DoNotOptimize(key);
  }
}

void BM_VaultKeyLookup(benchmark::State &state) { lookUpKeys(state, std::make_shared<InMemorySecretItemStore>()); }
BENCHMARK(BM_VaultKeyLookup)->Unit(benchmark::kMicrosecond);

void BM_VaultKeyLookupKeyring(benchmark::State &state) {
  if (!insideTestKeyring()) return state.SkipWithError("run under scripts/with-test-keyring.sh");
  lookUpKeys(state, std::make_shared<LibsecretSecretItemStore>());
}
BENCHMARK(BM_VaultKeyLookupKeyring)->Unit(benchmark::kMillisecond)->Iterations(50);

/// Answers at once: 429 for the key "sk-bench-A-…", 200 for every other request, empty bodies.
class ImmediateTransport final : public HTTPTransport {
public:
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken) override {
    const bool refused = request.header("Authorization") == QByteArray("Bearer sk-bench-A-0123456789abcdef");
    auto [stream, continuation] = AsyncStream<QByteArray>::make();
    continuation.finish();
    co_return HTTPResponse{HTTPResponseHead{refused ? 429 : 200, {}, request.url}, std::move(stream)};
  }
};

HTTPRequest chatRequest(const char *key) {
  HTTPRequest request;
  request.url = QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions"));
  request.method = "POST";
  request.headers = {{"Authorization", QByteArray("Bearer ") + key}, {"Content-Type", "application/json"}};
  request.body = QByteArray(512, 'x');
  return request;
}

void send(benchmark::State &state, HTTPTransport &transport, const HTTPRequest &request) {
  for (auto _ : state) {
    auto response = test::runTask(transport.send(request));
    benchmark::DoNotOptimize(response.head.statusCode);
  }
}

/// The base transport alone, the reference for the pass-through figure.
void BM_FailoverBaseAlone(benchmark::State &state) {
  ImmediateTransport base;
  send(state, base, chatRequest("sk-bench-B-0123456789abcdef"));
}
BENCHMARK(BM_FailoverBaseAlone)->Unit(benchmark::kMicrosecond);

/// A 200 passed through; with the argument 1, another account's key (C) is marked refused.
void BM_FailoverPassThrough(benchmark::State &state) {
  BenchVault bench(std::make_shared<InMemorySecretItemStore>());
  AccountFailoverTransport transport(std::make_shared<ImmediateTransport>(), bench.vault, SystemClock::shared());
  const HTTPRequest request = chatRequest("sk-bench-B-0123456789abcdef");
  if (state.range(0) == 1) {
    test::runTask(bench.vault->noteRefused(request.url, "sk-bench-C-0123456789abcdef", 401));
    if (bench.vault->refusals().size() != 1) return state.SkipWithError("the key was not marked");
  }
  send(state, transport, request);
}
BENCHMARK(BM_FailoverPassThrough)->ArgName("refusedMarks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/// A 429 for key A, then 200 with the next key.
void BM_FailoverRetry(benchmark::State &state) {
  BenchVault bench(std::make_shared<InMemorySecretItemStore>());
  AccountFailoverTransport transport(std::make_shared<ImmediateTransport>(), bench.vault, SystemClock::shared());
  send(state, transport, chatRequest("sk-bench-A-0123456789abcdef"));
}
BENCHMARK(BM_FailoverRetry)->Unit(benchmark::kMicrosecond);

/// Roster and one chain for 12 providers, 30 accounts and 4 plans.
void BM_BotChain(benchmark::State &state) {
  const std::vector<ProviderID> providers = {
      ProviderID::openrouter, ProviderID::groq,     ProviderID::gemini,  ProviderID::openai,
      ProviderID::anthropic,  ProviderID::xai,      ProviderID::nvidia,  ProviderID::cerebras,
      ProviderID::deepseek,   ProviderID::moonshot, ProviderID::minimax, ProviderID::custom};
  std::vector<MacAccount> accounts;
  std::vector<ProviderID> connected;
  for (int i = 0; i < 30; ++i) {
    const ProviderID provider = providers[static_cast<std::size_t>(i) % providers.size()];
    accounts.push_back(MacAccount{"acct_" + std::to_string(i), provider, "Account " + std::to_string(i), "1234",
                                  i % 7 != 0, "2026-01-01T00:00:00.000Z", "", ""});
    if (accounts.back().enabled) connected.push_back(provider);
  }
  const std::vector<MacPlan> plans(MacPlans::allCases.begin(), MacPlans::allCases.end());
  const std::set<std::string> disabled = {"free", "groq"};
  for (auto _ : state) {
    auto bots = MacBot::roster(connected, plans, {});
    auto chain = MacFailover::chain(bots.back(), accounts, disabled);
    benchmark::DoNotOptimize(bots);
    benchmark::DoNotOptimize(chain);
  }
}
BENCHMARK(BM_BotChain)->Unit(benchmark::kMicrosecond);

} // namespace
