// The loopback MCP path: head parsing, a tools/list round trip and pings on one kept-alive
// connection, the client's tool call, and the whole headless self-test in-process.
#include "support/BenchPercentiles.h"

#include "CoroHarness.h"
#include "MCP/LoopbackHTTP.h"
#include "MCP/LoopbackMCPClient.h"
#include "MCP/LoopbackMCPServer.h"
#include "ScriptedHttpServer.h"
#include "SmokeCheck.h"

#include <QTcpSocket>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string headOfSize(std::size_t size) {
  std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG\r\n"
                     "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: 120";
  while (head.size() + 40 < size) head += "\r\nX-Filler-" + std::to_string(head.size()) + ": value";
  head += "\r\nX-Last: ";
  head.append(size - head.size(), 'a');
  return head;
}

void BM_LoopbackHeadParse(benchmark::State &state) {
  const std::string head = headOfSize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LoopbackHTTP::parseHead(head));
}
BENCHMARK(BM_LoopbackHeadParse)->Arg(400)->Arg(16'384);

std::shared_ptr<MCPToolRegistry> benchTools() {
  auto tools = std::make_shared<MCPToolRegistry>();
  for (const char *name : {"corvane_status", "corvane_list_bots"}) {
    tools->registerTool(name, "A tool.", JSONValue::Object{{"type", "object"}}, true,
                        [](JSONValue arguments, CancelToken) -> QCoro::Task<JSONValue> { co_return arguments; });
  }
  return tools;
}

/// One kept-alive connection to a started server.
struct Connection {
  LoopbackMCPServer server{benchTools(), [] {
                             LoopbackMCPServer::Options options;
                             options.bearerToken = "bench";
                             return options;
                           }()};
  QTcpSocket socket;
  quint16 port = 0;
  std::string session;
  QByteArray received;

  Connection() {
    port = static_cast<quint16>(test::runTask(server.start()).port());
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    test::waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(5));
    const QByteArray answer = roundTrip(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    const auto at = answer.indexOf("Mcp-Session-Id: ") + 16;
    session = answer.mid(at, answer.indexOf("\r\n", at) - at).toStdString();
  }
  ~Connection() {
    socket.abort();
    test::runTask(server.stop());
    test::drainEvents();
  }

  /// Writes one request and waits until its whole answer is in.
  QByteArray roundTrip(const QByteArray &body) {
    QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                         "\r\nAuthorization: Bearer bench\r\nContent-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n";
    if (!session.empty()) request += "Mcp-Session-Id: " + QByteArray::fromStdString(session) + "\r\n";
    socket.write(request + "\r\n" + body);
    received.clear();
    while (true) {
      socket.waitForReadyRead(0);
      received += socket.readAll();
      const auto headEnd = received.indexOf("\r\n\r\n");
      if (headEnd >= 0) {
        const auto at = received.indexOf("Content-Length: ") + 16;
        const auto length = received.mid(at, received.indexOf("\r\n", at) - at).toLongLong();
        if (received.size() >= headEnd + 4 + length) return received;
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
  }
};

void BM_MCPToolsListRoundTrip(benchmark::State &state) {
  Connection connection;
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(connection.roundTrip(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    millis.push_back(millisSince(start));
  }
  bench::reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_MCPToolsListRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_MCPPingPerConnection(benchmark::State &state) {
  Connection connection;
  for (auto _ : state) benchmark::DoNotOptimize(connection.roundTrip(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MCPPingPerConnection)->Iterations(4000)->Unit(benchmark::kMicrosecond);

void BM_LoopbackClientCallTool(benchmark::State &state) {
  LoopbackMCPServer server(benchTools());
  const QUrl url = test::runTask(server.start());
  LoopbackMCPClient client(url, server.bearerToken());
  test::runTask(client.initialize());
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(test::runTask(client.callTool("corvane_status", JSONValue::Object{{"a", 1}})));
    millis.push_back(millisSince(start));
  }
  bench::reportPercentiles(state, std::move(millis));
  test::runTask(server.stop());
  test::drainEvents();
}
BENCHMARK(BM_LoopbackClientCallTool)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_SmokeCheckInProcess(benchmark::State &state) {
  SmokeCheck::Options options;
  options.print = [](const std::string &) {};
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (test::runTask(SmokeCheck::run(options)) != 0) state.SkipWithError("self-test failed");
    millis.push_back(millisSince(start));
  }
  bench::reportPercentiles(state, std::move(millis));
  test::drainEvents();
}
BENCHMARK(BM_SmokeCheckInProcess)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
