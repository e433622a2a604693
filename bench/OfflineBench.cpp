// The local models' hot paths: the per-line work of the Ollama and LM Studio reply readers (line
// splitting, JSON decoding, the hand-off of each text), and the local router's candidate list when
// no local server is running (a refused loopback connection per chat-capable provider).
#include "CoroHarness.h"

#include "LMStudioProvider.h"
#include "MLXProvider.h"
#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include <benchmark/benchmark.h>

#include <QTcpSocket>

#include <memory>
#include <string>

using namespace corvane;

namespace {

constexpr std::string_view kOllamaLine =
    R"({"model":"llama3.2","created_at":"2025-06-01T12:00:00.123456789Z","message":{"role":"assistant","content":" wörd"},"done":false})"
    "\n";

constexpr std::string_view kLMStudioLine =
    R"(data: {"id":"chatcmpl-abc123","object":"chat.completion.chunk","created":1718000000,"model":"qwen/qwen3-8b","system_fingerprint":"qwen/qwen3-8b","choices":[{"index":0,"delta":{"content":" wörd"},"logprobs":null,"finish_reason":null}]})"
    "\n\n";

void BM_OllamaLine(benchmark::State &state) {
  OllamaProvider::LineReader reader;
  std::size_t bytes = 0;
  const OllamaProvider::LineReader::Sink sink = [&bytes](std::string text) { bytes += text.size(); };
  for (auto _ : state) {
    if (reader.feed(kOllamaLine, sink)) state.SkipWithError("unexpected end");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OllamaLine);

void BM_LMStudioLine(benchmark::State &state) {
  LMStudioProvider::LineReader reader;
  std::size_t bytes = 0;
  const LMStudioProvider::LineReader::Sink sink = [&bytes](std::string text) { bytes += text.size(); };
  for (auto _ : state) {
    if (reader.feed(kLMStudioLine, sink)) state.SkipWithError("unexpected end");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LMStudioLine);

/// True when something accepts connections on 127.0.0.1:`port`.
bool listening(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  return socket.waitForConnected(200);
}

void BM_LocalCandidatesNothingListening(benchmark::State &state) {
  if (listening(11434)) {
    state.SkipWithError("something listens on 127.0.0.1:11434");
    return;
  }
  const std::uint64_t memory = OfflineRouter::machinePhysicalMemory();
  OfflineRouter router({std::make_shared<OllamaProvider>("llama3.2", QUrl(QStringLiteral("http://127.0.0.1:11434"))),
                        std::make_shared<MLXProvider>(
                            OfflineRouter::recommendedMLXModel(memory, true).value_or("mlx-community/Qwen3-1.7B-4bit"),
                            memory)},
                       memory);
  for (auto _ : state) {
    const std::vector<Candidate> candidates = corvane::test::runTask(router.localCandidates());
    if (!candidates.empty()) state.SkipWithError("a local model answered");
  }
}
BENCHMARK(BM_LocalCandidatesNothingListening)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
