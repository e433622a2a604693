// The relay tunnel's hot paths: decoding a request frame, and a whole round trip over TLS on
// loopback (the peer sends a request frame, the client answers with a response frame), both for a
// handler that answers at once and for a request refused as busy.
//
// BM_RelayCloseAfterCap: a relay that stops reading and keeps asking, with 256 KB answers, until
// the client closes for holding too much unsent; then the relay reads again. `close_ms` is the
// longest time, over the runs, from reading again to reading the 1008 close (bound: 1000 ms, a
// run over it fails the benchmark); `read_mb` what the relay read before the close in that run.
#include "support/BenchPercentiles.h"
#include "Platform/OneShot.h"
#include "RelayPeers.h"
#include "ScriptedHttpServer.h"
#include "Relay/RelayTunnelClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using corvane::test::RawRelayPeer;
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

QCoro::Task<QByteArray> paddedReply(QByteArray body) {
  const auto id = body.mid(body.indexOf(':') + 1).chopped(1); // the body is {"id":N}
  co_return "{\"jsonrpc\":\"2.0\",\"result\":\"" + QByteArray(256 * 1024, 'p') + "\",\"id\":" + id + "}";
}

void BM_RelayCloseAfterCap(benchmark::State &state) {
  double slowest = 0;
  double readBeforeClose = 0;
  for (auto _ : state) {
    RawRelayPeer peer(RawRelayPeer::Upgrade::accept, /*answerPings=*/true);
    bool closing = false;
    RelayTunnelClient::Options options;
    options.tls = TlsMaterial::shared().clientConfiguration();
    auto client = RelayTunnelClient::create(
        peer.url(), 15, RelayBackoffPolicy::standard(),
        [&closing](const std::string &note) { closing = closing || note == "relay not reading; closing"; },
        tokenForBench, [](QByteArray body, CancelToken) { return paddedReply(std::move(body)); }, options);
    client->start();
    if (!waitUntil([&] { return !peer.sessions().empty() && peer.last().upgraded; }, std::chrono::seconds(10))) {
      state.SkipWithError("the client did not connect");
      return;
    }
    auto &session = peer.last();
    peer.stopReading();
    for (int i = 0; i < 400 && !closing; ++i) {
      peer.sendFrame(0x1, QByteArray::fromStdString(R"({"type":"req","id":"r)" + std::to_string(i) +
                                                    R"(","body":{"id":)" + std::to_string(i) + "}}"));
      waitUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    if (!closing) {
      state.SkipWithError("the client never closed");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    peer.resumeReading(session);
    if (!waitUntil([&] { return session.closeCode.has_value(); }, std::chrono::seconds(30)) || *session.closeCode != 1008) {
      state.SkipWithError("the relay never read the 1008 close");
      return;
    }
    const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(millis / 1000.0);
    if (millis >= slowest) {
      slowest = millis;
      double bytes = 0;
      for (const auto &frame : session.frames) bytes += frame.opcode == 0x1 ? frame.payload.size() : 0;
      readBeforeClose = bytes / (1024.0 * 1024.0);
    }
    client->stop();
  }
  state.counters["close_ms"] = slowest;
  state.counters["read_mb"] = readBeforeClose;
  if (slowest > 1000) {
    char message[96];
    std::snprintf(message, sizeof message, "the close took %.0f ms after the relay read again", slowest);
    state.SkipWithError(message);
  }
}
BENCHMARK(BM_RelayCloseAfterCap)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
