// The cloud clients' streaming hot path: a streamed answer read through the OpenAI-compatible and
// the Anthropic client, from the transport's body chunks to the consumer's deltas (event-stream
// framing, JSON decoding, usage recording, the hand-off to the consumer). Run with 1,000 and 10,000
// chunks per answer: the time per chunk must stay flat (no joining that grows with the answer).
#include "CoroHarness.h"
#include "FakeTransport.h"

#include "Net/ChatProvider.h"
#include "Net/ProviderRegistry.h"
#include "Net/OpenAICompatibleProvider.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace corvane;
using corvane::test::FakeTransport;

namespace {

std::vector<QByteArray> openAIChunks(int count) {
  std::vector<QByteArray> chunks;
  chunks.reserve(static_cast<std::size_t>(count) + 2);
  for (int i = 0; i < count; ++i) {
    chunks.push_back(QByteArrayLiteral(
        R"(data: {"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0123456789","choices":[{"index":0,"delta":{"content":" wörd"},"logprobs":null,"finish_reason":null}]})"
        "\n\n"));
  }
  chunks.push_back(QByteArrayLiteral(
      R"(data: {"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","model":"gpt-4o-mini-2024-07-18","choices":[],"usage":{"prompt_tokens":20,"completion_tokens":1000,"total_tokens":1020}})"
      "\n\n"));
  chunks.push_back(QByteArrayLiteral("data: [DONE]\n\n"));
  return chunks;
}

std::vector<QByteArray> anthropicChunks(int count) {
  std::vector<QByteArray> chunks;
  chunks.push_back(QByteArrayLiteral(
      "event: message_start\n"
      R"(data: {"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-x-1","content":[],"usage":{"input_tokens":20,"output_tokens":1}}})"
      "\n\n"));
  for (int i = 0; i < count; ++i) {
    chunks.push_back(QByteArrayLiteral(
        "event: content_block_delta\n"
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" wörd"}})"
        "\n\n"));
  }
  chunks.push_back(QByteArrayLiteral(
      "event: message_delta\n"
      R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1000}})"
      "\n\nevent: message_stop\n"
      R"(data: {"type":"message_stop"})"
      "\n\n"));
  return chunks;
}

QCoro::Task<std::size_t> readAnswer(std::shared_ptr<ChatProvider> client) {
  ChatRequest request;
  request.messages = {{ChatMessage::Role::user, "Write a long answer."}};
  auto stream = co_await client->stream(std::move(request), "model", std::string("key"));
  std::size_t bytes = 0;
  while (auto delta = co_await stream.deltas.next()) bytes += delta->size();
  co_return bytes;
}

void runAnswers(benchmark::State &state, ProviderID provider, std::vector<QByteArray> (*chunksFor)(int)) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<QByteArray> chunks = chunksFor(count);
  auto transport = std::make_shared<FakeTransport>();
  auto client = ProviderRegistry(transport).provider(provider);
  for (auto _ : state) {
    FakeTransport::Reply reply;
    reply.chunks = chunks;
    transport->enqueue(std::move(reply));
    const std::size_t bytes = corvane::test::runTask(readAnswer(client));
    if (bytes != static_cast<std::size_t>(count) * 6) state.SkipWithError("wrong answer");
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_chunk"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One streamed answer of N chunks through the OpenAI-compatible client.
void BM_OpenAIChunkDecode(benchmark::State &state) { runAnswers(state, ProviderID::openai, openAIChunks); }
BENCHMARK(BM_OpenAIChunkDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

/// The same through the Anthropic client.
void BM_AnthropicEventDecode(benchmark::State &state) { runAnswers(state, ProviderID::anthropic, anthropicChunks); }
BENCHMARK(BM_AnthropicEventDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

/// Decoding one chunk's data alone, without framing or hand-off.
void BM_OpenAIChunkJSONOnly(benchmark::State &state) {
  const std::string data =
      R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0123456789","choices":[{"index":0,"delta":{"content":" wörd"},"logprobs":null,"finish_reason":null}]})";
  for (auto _ : state) {
    auto completion = OpenAICompatibleProvider::decodeStreamEvent(data);
    benchmark::DoNotOptimize(completion);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenAIChunkJSONOnly);

} // namespace
