// The account hot paths: reading the session cookie of a sign-in answer, checking a sign-in
// callback, and reading the stored session from the keyring. The keyring benchmark runs inside
// scripts/with-test-keyring.sh only (a private bus and keyring); elsewhere it is skipped.

#include "Auth/AccountGate.h"
#include "Auth/AccountSessionStore.h"
#include "Auth/ProviderSignIn.h"
#include "Auth/SessionCookie.h"
#include "Vault/LibsecretSecretItemStore.h"

#include "CoroHarness.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace corvane;

void BM_SessionCookieParse(benchmark::State &state) {
  // One Set-Cookie value carries several cookies with attributes, so every iteration parses the
  // full list; a parse that finds nothing marks the run as failed instead of timing an empty
  // result.
  const HTTPHeaders headers = {
      {"Content-Type", "application/json"},
      {"Set-Cookie", "theme=dark; Path=/, cv_session=plain0123456789; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Path=/, "
                     "__Host-cv_session=host0123456789abcdef; Max-Age=2592000; Path=/; Secure; HttpOnly; SameSite=Lax"}};
  const QUrl url(QStringLiteral("https://account.example/api/auth/signin"));
  const auto now = std::chrono::system_clock::now();
  // DoNotOptimize keeps each parsed result alive, so the parse cannot be dropped as unused work.
  for (auto _ : state) {
    auto parsed = SessionCookie::parse(headers, url, now);
    if (!parsed) state.SkipWithError("no cookie");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_SessionCookieParse);

void BM_ProviderCallbackCode(benchmark::State &state) {
  // The two random tokens are made once, outside the timed loop; the callback is then built from
  // this request's own state, so the request and the callback agree.
  const ProviderSignInRequest request{QUrl(), QStringLiteral("corvane"), ProviderSignIn::randomToken(),
                                      ProviderSignIn::randomToken()};
  const QString callback = QStringLiteral("corvane://auth-callback?cv_state=") + QString::fromStdString(request.state) +
                           QStringLiteral("#code=8f14e45f-ceea-467f-a9c1-2c5c1a7e6a1b");
  for (auto _ : state) {
    auto code = ProviderSignIn::code(callback, request);
    benchmark::DoNotOptimize(code);
  }
}
BENCHMARK(BM_ProviderCallbackCode);

void BM_AccountSessionRead(benchmark::State &state) {
  const char *flag = std::getenv("CORVANE_IN_TEST_KEYRING");
  // Without the flag, the benchmark stops before the keyring is touched.
  if (!flag || std::string(flag) != "1") return state.SkipWithError("run under scripts/with-test-keyring.sh");
  const AccountSessionStore store(std::make_shared<LibsecretSecretItemStore>(), "bench.corvane.account");
  const StoredSession session("__Host-cv_session", "token0123456789abcdef", "acct_1", "me@example.org",
                              std::chrono::system_clock::now(), std::chrono::system_clock::now() + std::chrono::hours(24));
  // The session is written once before the loop, so each iteration times only a read; it is
  // removed afterwards so that no item stays in the keyring.
  test::runTask(store.write(session));
  for (auto _ : state) {
    auto read = test::runTask(store.read());
    if (!read) state.SkipWithError("no session");
    benchmark::DoNotOptimize(read);
  }
  test::runTask(store.remove());
}
// The keyring run is held to fifty reads, reported in milliseconds.
BENCHMARK(BM_AccountSessionRead)->Unit(benchmark::kMillisecond)->Iterations(50);

/// Building the gate until its launch has ended, with a valid stored session.
void gateLaunch(benchmark::State &state, std::shared_ptr<SecretItemStore> items, const std::string &service) {
  // The manual clock stays at the time it was given, so the stored session stays within its
  // 24-hour span for the whole run.
  auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
  const AccountSessionStore store(items, service);
  test::runTask(store.write(StoredSession("__Host-cv_session", "token0123456789abcdef", "acct_1", "me@example.org",
                                          clock->now(), clock->now() + std::chrono::hours(24))));
  // Never contacted: a launch with a valid session makes no request.
  GatewayAuthClient client(nullptr, QUrl(QStringLiteral("https://account.invalid/api")), clock);
  auto settings = std::make_shared<InMemorySettingsStore>();
  for (auto _ : state) {
    // A fresh gate on every iteration, so each one times a whole launch; runTask waits until the
    // launch has ended.
    AccountGate gate(store, client, settings, clock);
    test::runTask(gate.launched());
    if (!gate.account()) state.SkipWithError("not signed in");
  }
  test::runTask(store.remove());
}

// The in-memory store and the keyring run use different service names.
void BM_GateLaunch(benchmark::State &state) { gateLaunch(state, std::make_shared<InMemorySecretItemStore>(), "bench"); }
BENCHMARK(BM_GateLaunch)->Unit(benchmark::kMicrosecond);

void BM_GateLaunchKeyring(benchmark::State &state) {
  const char *flag = std::getenv("CORVANE_IN_TEST_KEYRING");
  if (!flag || std::string(flag) != "1") return state.SkipWithError("run under scripts/with-test-keyring.sh");
  gateLaunch(state, std::make_shared<LibsecretSecretItemStore>(), "bench.corvane.account.gate");
}
BENCHMARK(BM_GateLaunchKeyring)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
