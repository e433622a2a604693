// The network hot paths: reading server-sent events (every streamed answer passes through it), the
// HTTP transport on loopback (throughput, and how soon a flushed chunk reaches its consumer), and
// the egress check that runs before every request.
#include "CoroHarness.h"
#include "ScriptedHttpServer.h"

#include "Net/EgressPolicy.h"
#include "Net/SSEParser.h"
#include "Net/URLSessionTransport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <memory>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;
using corvane::test::ScriptedHttpServer;

namespace {

// A streamed chat answer as an OpenAI-compatible provider sends it, cut into network-sized chunks
// that fall anywhere, inside lines and inside CR LF pairs.
std::vector<QByteArray> chunkedStream(qsizetype totalBytes) {
  const QByteArray event =
      "data: {\"id\":\"chatcmpl-9x\",\"object\":\"chat.completion.chunk\",\"created\":1717243200,"
      "\"model\":\"llama-3.3-70b-versatile\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" token\"},"
      "\"finish_reason\":null}]}\r\n\r\n";
  QByteArray all;
  all.reserve(totalBytes + event.size());
  while (all.size() < totalBytes) all += event;
  std::vector<QByteArray> chunks;
  const qsizetype sizes[] = {1371, 4096, 613, 2900, 16384, 97};
  for (qsizetype at = 0, i = 0; at < all.size(); ++i) {
    const qsizetype size = std::min(sizes[i % 6], all.size() - at);
    chunks.push_back(all.mid(at, size));
    at += size;
  }
  return chunks;
}

qsizetype totalSize(const std::vector<QByteArray> &chunks) {
  qsizetype total = 0;
  for (const auto &chunk : chunks) total += chunk.size();
  return total;
}

void BM_SSEParse(benchmark::State &state) {
  const auto chunks = chunkedStream(4 << 20);
  std::int64_t events = 0;
  for (auto _ : state) {
    auto [stream, continuation] = AsyncStream<QByteArray>::make();
    for (const auto &chunk : chunks) continuation.yield(chunk);
    continuation.finish();
    std::int64_t seen = 0;
    try {
      runTask(SSEParser::read(std::move(stream), [&seen](QByteArray data) -> QCoro::Task<bool> {
        benchmark::DoNotOptimize(data.constData());
        ++seen;
        co_return true;
      }));
    } catch (const std::exception &) {
      // The answer has no end marker, so the read ends as a lost connection once all is read.
    }
    events = seen;
  }
  state.SetBytesProcessed(state.iterations() * totalSize(chunks));
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_SSEParse)->Unit(benchmark::kMillisecond);

void BM_SSEDecode(benchmark::State &state) {
  const auto chunks = chunkedStream(4 << 20);
  for (auto _ : state) {
    SSEParser::Decoder decoder;
    for (const auto &chunk : chunks) {
      const char *position = chunk.constData();
      const char *end = position + chunk.size();
      while (auto event = decoder.next(position, end)) benchmark::DoNotOptimize(event->constData());
    }
    benchmark::DoNotOptimize(decoder.finish());
  }
  state.SetBytesProcessed(state.iterations() * totalSize(chunks));
}
BENCHMARK(BM_SSEDecode)->Unit(benchmark::kMillisecond);

QCoro::Task<qsizetype> download(std::shared_ptr<HTTPTransport> transport, QUrl url) {
  HTTPRequest request;
  request.url = url;
  auto response = co_await transport->send(request);
  qsizetype received = 0;
  while (auto chunk = co_await response.body.next()) received += chunk->size();
  co_return received;
}

/// A plain blocking HTTP server on its own thread, so that the measurement is the client's: it
/// answers each request on a connection with `bodySize` bytes written in large blocks.
class BlastServer {
public:
  explicit BlastServer(qsizetype bodySize) : bodySize_(bodySize) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BlastServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/blast").arg(port_)); }

private:
  void serve() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string buffer;
      char input[4096];
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodySize_) + "\r\n\r\n";
      const std::string block(1 << 20, 'x');
      while (true) {
        const auto got = ::recv(connection, input, sizeof input, 0);
        if (got <= 0) break;
        buffer.append(input, static_cast<std::size_t>(got));
        const auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        buffer.erase(0, end + 4);
        bool ok = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        for (qsizetype sent = 0; ok && sent < bodySize_;) {
          const auto size = static_cast<std::size_t>(std::min<qsizetype>(block.size(), bodySize_ - sent));
          const auto written = ::send(connection, block.data(), size, MSG_NOSIGNAL);
          ok = written > 0;
          sent += written;
        }
        if (!ok) break;
      }
      ::close(connection);
    }
  }

  qsizetype bodySize_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
};

void BM_TransportLoopback(benchmark::State &state) {
  const qsizetype bodySize = 64 << 20;
  BlastServer server(bodySize);
  auto transport = std::make_shared<URLSessionTransport>();
  for (auto _ : state) {
    try {
      if (runTask(download(transport, server.url()), 60s) != bodySize) state.SkipWithError("short body");
    } catch (const std::exception &error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * bodySize);
}
BENCHMARK(BM_TransportLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<std::optional<QByteArray>> nextChunk(AsyncStream<QByteArray> *body) { co_return co_await body->next(); }

void BM_TransportChunkLatency(benchmark::State &state) {
  ScriptedHttpServer server;
  std::shared_ptr<ScriptedHttpServer::Exchange> held;
  server.setHandler([&](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    held = exchange;
  });
  auto transport = std::make_shared<URLSessionTransport>();
  HTTPRequest request;
  request.url = server.url();
  auto response = runTask(transport->send(request));
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    held->sendChunk("data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n");
    auto chunk = runTask(nextChunk(&response.body), 5s);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!chunk) state.SkipWithError("stream ended");
    state.SetIterationTime(elapsed.count());
    samples.push_back(elapsed.count() * 1000);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["max_ms"] = samples.back();
  }
}
BENCHMARK(BM_TransportChunkLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_EgressCheck(benchmark::State &state) {
  const QUrl url(QStringLiteral("https://api.groq.com/openai/v1/chat/completions"));
  for (auto _ : state) benchmark::DoNotOptimize(EgressPolicy::allows(url, VaultMode::deviceOnly));
}
BENCHMARK(BM_EgressCheck);

void BM_EgressCheckRequest(benchmark::State &state) {
  HTTPRequest request;
  request.url = QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions"));
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}};
  request.body = QByteArray(2000, '{');
  for (auto _ : state) benchmark::DoNotOptimize(EgressPolicy::allows(request, VaultMode::deviceOnly));
}
BENCHMARK(BM_EgressCheckRequest);

void BM_EgressCheckRefused(benchmark::State &state) {
  const QUrl url(QStringLiteral("https://cdn.example.test/models/x.bin"));
  for (auto _ : state) benchmark::DoNotOptimize(EgressPolicy::allows(url, VaultMode::deviceOnly));
}
BENCHMARK(BM_EgressCheckRefused);

} // namespace
