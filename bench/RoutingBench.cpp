// The routing core's hot paths: the route decision over a large set of connected models, one
// failover state machine event, and the secret-like text scan over ordinary and adversarial text.
#include "Engine/FailoverFSM.h"
#include "Engine/PrivacyGuard.h"
#include "Engine/RouteDecision.h"
#include "Models/WireDate.h"

#include <benchmark/benchmark.h>

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Records each iteration's wall time and reports the 50th and 99th percentiles in microseconds.
// Also reports the 99th percentile of the thread's CPU time, which a loaded machine's preemption
// does not inflate.
class Percentiles {
public:
  void start() {
    wallStart_ = std::chrono::steady_clock::now();
    cpuStart_ = threadCPUMicros();
  }
  void stop() {
    wall_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart_).count());
    cpu_.push_back(threadCPUMicros() - cpuStart_);
  }
  void report(benchmark::State &state) {
    if (wall_.empty()) return;
    state.counters["p50_us"] = percentile(wall_, 0.50);
    state.counters["p99_us"] = percentile(wall_, 0.99);
    state.counters["cpu_p99_us"] = percentile(cpu_, 0.99);
  }

private:
  static double threadCPUMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
  }
  static double percentile(std::vector<double> &samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
  }
  std::chrono::steady_clock::time_point wallStart_;
  double cpuStart_ = 0;
  std::vector<double> wall_;
  std::vector<double> cpu_;
};

ModelIndexEntry indexEntry(int i) {
  ModelIndexEntry e;
  e.id = "openrouter/model-" + std::to_string(i);
  e.aliases = {"alias-" + std::to_string(i)};
  e.name = "Model " + std::to_string(i);
  e.contextLength = 128000;
  e.inputPerMTokUSD = i % 3 == 0 ? std::string("0") : std::string("1.25");
  e.outputPerMTokUSD = i % 3 == 0 ? std::string("0") : std::string("10");
  e.reasoning = i % 4 == 0;
  if (i % 5 != 0) e.qualityRank = i % 40 + 1;
  e.sources = {ModelIndexEntry::Source::openrouter};
  return e;
}

RouteInput routeInput(RouteMode mode, RouteInput::Difficulty difficulty) {
  const ProviderID providers[] = {ProviderID::openrouter, ProviderID::groq, ProviderID::gemini, ProviderID::openai,
                                  ProviderID::anthropic, ProviderID::deepseek, ProviderID::xai, ProviderID::cerebras};
  RouteInput input;
  input.mode = mode;
  input.difficulty = difficulty;
  input.platform = Platform::macos;
  for (int i = 0; i < 500; ++i) {
    ConnectedModel m;
    m.provider = providers[i % 8];
    m.liveID = "model-" + std::to_string(i);
    if (i % 7 != 0) m.index = indexEntry(i);
    m.poolSource = i % 2 == 0 ? PoolSource::byokFree : PoolSource::byokPaid;
    m.priceKnown = m.index.has_value();
    input.connectedModels.push_back(std::move(m));
    if (i % 10 == 0) input.latencyMS[cooldownKey(providers[i % 8], "model-" + std::to_string(i))] = 100.0 + i;
  }
  for (int i = 0; i < 3; ++i) {
    FreeRouteLeg leg;
    leg.id = std::array{ProviderID::rizeduzo, ProviderID::kilo, ProviderID::pollinations}[i];
    leg.order = 3 - i;
    leg.enabled = true;
    leg.model = "auto";
    leg.platforms = {Platform::web, Platform::macos};
    leg.ttfbTimeoutMS = 8000;
    input.manifest.legs.push_back(leg);
  }
  for (int i = 0; i < 5; ++i) {
    input.localModels.push_back(Candidate{ProviderID::ollama, "local-" + std::to_string(i), PoolSource::onDevice, PrivacyTier::onDevice});
  }
  for (int i = 0; i < 20; ++i) {
    QuotaCounter c;
    c.pool = i % 2 == 0 ? "groq" : "gemini";
    if (i % 2 == 0) c.providerModel = "model-" + std::to_string(i * 8 + 1);
    c.remaining = i % 3;
    c.limit = 50;
    c.resetsAt = std::string("2025-06-01T11:00:00.000Z");
    c.updatedAt = "2025-06-01T10:00:00.000Z";
    input.quotas.push_back(std::move(c));
  }
  input.cap = CapPolicy{"25", true, "2025-06-01T00:00:00.000Z", "3.5", "0.25"};
  input.now = "2025-06-01T12:00:00.000Z";
  input.inputTokens = 2400;
  input.maxTokens = 4096;
  return input;
}

void routeDecide(benchmark::State &state, RouteMode mode, RouteInput::Difficulty difficulty) {
  const auto input = routeInput(mode, difficulty);
  Percentiles percentiles;
  for (auto _ : state) {
    percentiles.start();
    auto candidates = RouteDecision::decide(input);
    benchmark::DoNotOptimize(candidates);
    percentiles.stop();
  }
  percentiles.report(state);
}

void BM_RouteDecide(benchmark::State &state) { routeDecide(state, RouteMode::autoSave, RouteInput::Difficulty::hard); }
BENCHMARK(BM_RouteDecide)->Unit(benchmark::kMicrosecond);

void BM_RouteDecideEasy(benchmark::State &state) { routeDecide(state, RouteMode::autoSave, RouteInput::Difficulty::easy); }
BENCHMARK(BM_RouteDecideEasy)->Unit(benchmark::kMicrosecond);

void BM_RouteDecideFast(benchmark::State &state) { routeDecide(state, RouteMode::fast, RouteInput::Difficulty::easy); }
BENCHMARK(BM_RouteDecideFast)->Unit(benchmark::kMicrosecond);

// One request of five events (start, an upstream failure with a free leg skipped on the way, a
// rate limit, first byte, success) over a machine with eleven candidates and twenty cooldowns. The time per event
// includes copying a fresh machine for each request.
void BM_FSMHandle(benchmark::State &state) {
  const auto t0 = *WireDate::parse("2025-06-01T12:00:00.000Z");
  std::vector<Candidate> candidates;
  for (int i = 0; i < 10; ++i) {
    candidates.push_back(Candidate{i % 2 == 0 ? ProviderID::groq : ProviderID::openrouter, "model-" + std::to_string(i),
                                   PoolSource::byokPaid, PrivacyTier::provider});
  }
  candidates.insert(candidates.begin() + 1, Candidate{ProviderID::kilo, "auto", PoolSource::freeCloud, PrivacyTier::public_});
  std::map<std::string, std::string> cooldowns;
  for (int i = 0; i < 20; ++i) cooldowns["groq:cold-" + std::to_string(i)] = "2025-06-01T12:10:00.000Z";
  cooldowns["openrouter:model-3"] = "2025-06-01T12:10:00.000Z";
  auto input = routeInput(RouteMode::autoSave, RouteInput::Difficulty::easy);
  const FailoverFSM prototype(candidates, input.manifest, Platform::macos, t0, std::string("v1"), false, cooldowns);
  const std::vector<FSMEvent> events = {
      FSMEvent(FSMEvent::Kind::start, t0),
      FSMEvent(FSMEvent::Kind::error, t0 + std::chrono::milliseconds(400), 503),
      FSMEvent(FSMEvent::Kind::error, t0 + std::chrono::milliseconds(900), 429, std::nullopt, std::string("7")),
      FSMEvent(FSMEvent::Kind::firstByte, t0 + std::chrono::milliseconds(1300)),
      FSMEvent(FSMEvent::Kind::success, t0 + std::chrono::milliseconds(2500), 200),
  };
  for (auto _ : state) {
    FailoverFSM machine = prototype;
    for (const auto &event : events) benchmark::DoNotOptimize(machine.handle(event));
    if (machine.phase() != FSMPhase::succeeded) state.SkipWithError("unexpected phase");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_FSMHandle);

std::string ordinaryText(std::size_t size) {
  static const std::string paragraph =
      "The quarterly review covers revenue, churn and the hiring plan. Ask about sk- prefixes, the cv_ format, "
      "AIza keys and access tokens without pasting any: the guard flags real shapes only.\r\n"
      "-----BEGIN quoted text----- is not a PEM block, and gh_ or xai- alone are harmless. ";
  std::string text;
  text.reserve(size + paragraph.size());
  while (text.size() < size) text += paragraph;
  text.resize(size);
  return text;
}

void BM_GuardScan(benchmark::State &state) {
  const auto text = ordinaryText(std::size_t(1) << 20);
  Percentiles percentiles;
  for (auto _ : state) {
    percentiles.start();
    benchmark::DoNotOptimize(PrivacyGuard::check(text));
    percentiles.stop();
  }
  if (PrivacyGuard::hasSecretLikeText(text)) state.SkipWithError("ordinary text flagged");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  percentiles.report(state);
}
BENCHMARK(BM_GuardScan)->Unit(benchmark::kMillisecond);

// Adversarial inputs of 16 MB: one BEGIN line then a body without a closing boundary (range 0),
// a BEGIN line whose label runs on for 16 MB (1), and a run of key characters packed with key
// prefixes that each fall just short (2).
std::string adversarialText(int kind) {
  const std::size_t size = std::size_t(16) << 20;
  std::string text;
  text.reserve(size + 64);
  switch (kind) {
  case 0:
    text = "-----BEGIN RSA PRIVATE KEY-----\n";
    while (text.size() < size) text += "MIIEowIBAAKCAQEA-----END RSA PRIVATE KE\n";
    break;
  case 1:
    text = "-----BEGIN ";
    text.append(size, 'A');
    break;
  default:
    while (text.size() < size) text += "cv_sk-xai-gsk_ghp_AIza Bearer\t";
    break;
  }
  return text;
}

void BM_GuardScanAdversarial(benchmark::State &state) {
  const auto text = adversarialText(static_cast<int>(state.range(0)));
  Percentiles percentiles;
  for (auto _ : state) {
    percentiles.start();
    benchmark::DoNotOptimize(PrivacyGuard::check(text));
    percentiles.stop();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  percentiles.report(state);
}
BENCHMARK(BM_GuardScanAdversarial)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The pattern work alone, with the full PEM pattern of redaction in place of detection's.
void BM_GuardScanAdversarialPatterns(benchmark::State &state) {
  const auto text = adversarialText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PrivacyGuard::scan(PrivacyGuard::patterns(), text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GuardScanAdversarialPatterns)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GuardRedactAdversarial(benchmark::State &state) {
  const auto text = adversarialText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PrivacyGuard::redact(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GuardRedactAdversarial)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
