// Hot paths of the foundation: the async stream's push→receive hand-off and decoding a chat's
// messages from JSON text.
#include "Models/ChatRecords.h"
#include "Platform/AsyncStream.h"
#include "Platform/OneShot.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

/// One item pushed from outside the loop while the consumer waits, then received by running
/// processEvents: includes Qt's event-loop wake-up (syscalls), so it bounds the external case.
void BM_AsyncStreamPushPopFromOutside(benchmark::State &state) {
  auto [stream, out] = AsyncStream<int>::make();
  std::int64_t received = 0;
  bool waiting = false;
  auto consumer = [](AsyncStream<int> &stream, std::int64_t &received, bool &waiting) -> QCoro::Task<void> {
    while (true) {
      waiting = true;
      auto value = co_await stream.next();
      waiting = false;
      if (!value) break;
      ++received;
    }
  };
  auto task = consumer(stream, received, waiting);
  int i = 0;
  for (auto _ : state) {
    out.yield(i++);
    while (received < i) QCoreApplication::processEvents();
  }
  out.finish();
  QCoreApplication::processEvents();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncStreamPushPopFromOutside);

/// Items pushed in a burst and drained by a waiting consumer (one wake-up per burst).
void BM_AsyncStreamBurst(benchmark::State &state) {
  auto [stream, out] = AsyncStream<int>::make();
  std::int64_t received = 0;
  auto consumer = [](AsyncStream<int> &stream, std::int64_t &received) -> QCoro::Task<void> {
    while (auto value = co_await stream.next()) ++received;
  };
  auto task = consumer(stream, received);
  std::int64_t pushed = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) out.yield(i);
    pushed += 64;
    while (received < pushed) QCoreApplication::processEvents();
  }
  out.finish();
  QCoreApplication::processEvents();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_AsyncStreamBurst);

std::string twentyMessages() {
  JSON messages = JSON::array();
  for (int i = 0; i < 20; ++i) {
    const char *role = i == 0 ? "system" : (i % 2 ? "user" : "assistant");
    messages.push_back({{"role", role},
                        {"content", "Message number " + std::to_string(i) +
                                        ": a sentence or two of ordinary chat text, about as long as people write, "
                                        "with a question at the end?"}});
  }
  return dumpJSON(messages);
}

void BM_DecodeChatRequest(benchmark::State &state) {
  const std::string text = twentyMessages();
  for (auto _ : state) {
    auto messages = decodeJSONText<std::vector<ChatMessage>>(text);
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeChatRequest);

} // namespace

namespace {

QCoro::Task<void> yieldToLoop() {
  OneShot<void> tick;
  postToCurrentThread([tick]() mutable { tick.setValue(); });
  co_await tick;
}

/// A producer coroutine that yields one item and then gives the loop a turn, against a consumer
/// coroutine: each item's push→receive runs entirely inside the event loop.
void BM_AsyncStreamPushPop(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    constexpr int count = 10'000;
    auto [stream, out] = AsyncStream<int>::make();
    QEventLoop loop;
    int received = 0;
    auto consumer = [](AsyncStream<int> &stream, int &received, QEventLoop &loop) -> QCoro::Task<void> {
      while (auto value = co_await stream.next()) ++received;
      loop.quit();
    };
    auto producer = [](AsyncStream<int>::Continuation out) -> QCoro::Task<void> {
      for (int i = 0; i < count; ++i) {
        out.yield(i);
        co_await yieldToLoop();
      }
      out.finish();
    };
    state.ResumeTiming();
    auto consuming = consumer(stream, received, loop);
    auto producing = producer(out);
    loop.exec();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_AsyncStreamPushPop)->Unit(benchmark::kMillisecond);

} // namespace
