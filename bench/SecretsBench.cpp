// Keyring round trips through the secret-item store and the device secret store. Run inside
// scripts/with-test-keyring.sh (a private bus and keyring); elsewhere every benchmark is skipped
// so a user's own keyring is never touched.

#include "Vault/DeviceSecretStore.h"
#include "Vault/LibsecretSecretItemStore.h"

#include "CoroHarness.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvane;

const std::string kService = "bench.corvane.secrets";

bool insideTestKeyring() {
  const char *flag = std::getenv("CORVANE_IN_TEST_KEYRING");
  return flag && std::string(flag) == "1";
}

std::shared_ptr<LibsecretSecretItemStore> keyring() {
  static const auto store = std::make_shared<LibsecretSecretItemStore>();
  return store;
}

void clear(SecretItemStore &store, const std::string &service) {
  std::vector<SecretItemInfo> items;
  if (store.list(service, items) != SecretStatus::success) return;
  for (const auto &item : items) store.remove(service, item.account);
}

void BM_KeyringRead(benchmark::State &state) {
  if (!insideTestKeyring()) return state.SkipWithError("run under scripts/with-test-keyring.sh");
  auto store = keyring();
  clear(*store, kService);
  if (store->add(kService, "relay.session", "sk-bench-0123456789abcdef") != SecretStatus::success) {
    return state.SkipWithError("keyring unavailable");
  }
  std::string value;
  for (auto _ : state) {
    if (store->copy(kService, "relay.session", value) != SecretStatus::success) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  clear(*store, kService);
}
BENCHMARK(BM_KeyringRead)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_DeviceSecretRead(benchmark::State &state) {
  if (!insideTestKeyring()) return state.SkipWithError("run under scripts/with-test-keyring.sh");
  auto store = keyring();
  clear(*store, kService);
  const DeviceSecretStore secrets(store, kService);
  test::runTask(secrets.store("sk-bench-0123456789abcdef", "relay.session"));
  for (auto _ : state) {
    auto value = test::runTask(secrets.read("relay.session"));
    benchmark::DoNotOptimize(value);
  }
  clear(*store, kService);
}
BENCHMARK(BM_DeviceSecretRead)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_KeyringList20(benchmark::State &state) {
  if (!insideTestKeyring()) return state.SkipWithError("run under scripts/with-test-keyring.sh");
  auto store = keyring();
  clear(*store, kService);
  for (int i = 0; i < 20; ++i) store->add(kService, "account-" + std::to_string(i), "sk-bench-" + std::to_string(i));
  std::vector<SecretItemInfo> items;
  for (auto _ : state) {
    if (store->list(kService, items) != SecretStatus::success || items.size() != 20) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(items);
  }
  clear(*store, kService);
}
BENCHMARK(BM_KeyringList20)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
