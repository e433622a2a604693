// The relay tunnel's hot paths: decoding a request frame, and a whole round trip over TLS on
// loopback (the peer sends a request frame, the client answers with a response frame), both for a
// handler that answers at once and for a request refused as busy.
#include "support/BenchPercentiles.h"
#include "Platform/OneShot.h"
#include "RelayPeers.h"
#include "ScriptedHttpServer.h"
#include "Relay/RelayTunnelClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using corvane::test::TlsMaterial;
using corvane::test::WebSocketRelayPeer;
using corvane::test::waitUntil;

namespace {

// A tools/call request frame of about 1 KB.
std::string kilobyteFrame() {
  std::string text(900, 'x');
  for (std::size_t i = 0; i < text.size(); i += 40) text[i] = '/';
  return R"({"type":"req","id":"0f6a1c2e-9b7d-4e85-a1f3-2c4d5e6f7a8b","body":{"jsonrpc":"2.0","id":42,)"
         R"("method":"tools/call","params":{"name":"corvane_status","arguments":{"note":")" +
         text + R"(","limit":10,"verbose":true}}}})";
}

void BM_RelayDecodeRequest(benchmark::State &state) {
  const std::string frame = kilobyteFrame();
  for (auto _ : state) {
    auto decoded = RelayFrame::decodeRequest(frame);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_RelayDecodeRequest);

QCoro::Task<QByteArray> immediateReply() {
  co_return QByteArrayLiteral(R"({"id":1,"jsonrpc":"2.0","result":{"content":[]}})");
}

QCoro::Task<QByteArray> heldReply(OneShot<void> release) {
  co_await release;
  co_return QByteArray();
}

QCoro::Task<std::string> tokenForBench() { co_return "bench-token"; }

// Arg 0: the handler answers at once. Arg 1: eight calls are held, so every frame is answered
// "Relay busy" without reaching the handler.
void BM_RelayFrameRoundTrip(benchmark::State &state) {
  const bool busy = state.range(0) == 1;
  WebSocketRelayPeer peer;
  OneShot<void> release;
  int calls = 0;
  RelayTunnelClient::Options options;
  options.tls = TlsMaterial::shared().clientConfiguration();
  auto client = RelayTunnelClient::create(
      peer.url(), 15, RelayBackoffPolicy::standard(), nullptr, tokenForBench,
      [busy, release, &calls](QByteArray, CancelToken) {
        ++calls;
        return busy ? heldReply(release) : immediateReply();
      },
      options);
  client->start();
  if (!waitUntil([&] { return !peer.sessions().empty(); }, std::chrono::seconds(10))) {
    state.SkipWithError("the client did not connect");
    return;
  }
  if (busy) {
    for (int i = 0; i < RelayTunnelClient::kInFlightLimit; ++i) {
      peer.sendText(R"({"type":"req","id":"held","body":{"id":0,"method":"m"}})");
    }
    waitUntil([&] { return calls == RelayTunnelClient::kInFlightLimit; }, std::chrono::seconds(10));
  }
  const std::string frame = R"({"type":"req","id":"rt","body":{"jsonrpc":"2.0","id":1,"method":"tools/list"}})";
  std::vector<double> millis;
  for (auto _ : state) {
    const auto before = peer.last().messages.size();
    const auto start = std::chrono::steady_clock::now();
    peer.sendText(frame);
    while (peer.last().messages.size() == before) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  corvane::bench::reportPercentiles(state, millis);
  release.setValue();
  client->stop();
  waitUntil([&] { return peer.last().closed; }, std::chrono::seconds(10));
}
BENCHMARK(BM_RelayFrameRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
