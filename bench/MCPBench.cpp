// The loopback MCP path: head parsing, a tools/list round trip and pings on one kept-alive
// connection, the client's tool call, the whole headless self-test in-process, and the server's
// memory under a client that never reads its answers.
#include "support/BenchPercentiles.h"

#include "CoroHarness.h"
#include "MCP/LoopbackHTTP.h"
#include "MCP/LoopbackMCPClient.h"
#include "MCP/LoopbackMCPServer.h"
#include "ScriptedHttpServer.h"
#include "SmokeCheck.h"

#include <QTcpSocket>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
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

/// A field of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double statusMegabytes(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0; // kB
  }
  return 0;
}

/// A client that pipelines up to 200 MB of tool calls, each echoing 100 KB, and never reads an
/// answer; `peak_growth_mb` is how far the server's process rose in resident memory (target: under
/// 16). The client stops when the server holds it back for 5 s or closes the connection.
void BM_MCPUnreadClientMemory(benchmark::State &state) {
  LoopbackMCPServer::Options options;
  options.bearerToken = "bench";
  options.idleTimeout = 3;
  LoopbackMCPServer server(benchTools(), options);
  const quint16 port = static_cast<quint16>(test::runTask(server.start()).port());
  const auto post = [port](const std::string &body, const std::string &session) {
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer bench\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\n";
    return request + "\r\n" + body;
  };
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"corvane_status","arguments":{"pad":")" +
                           std::string(100'000, 'p') + R"("}}})";
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const double before = statusMegabytes("VmRSS");
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> sent{0};
    const auto start = Clock::now();
    std::thread client([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        // The one answer read: the session's.
        const std::string initialize = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})", {});
        ::send(fd, initialize.data(), initialize.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        while (answer.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          answer.append(buffer, static_cast<std::size_t>(n));
        }
        const auto at = answer.find("Mcp-Session-Id: ");
        const std::string session =
            at == std::string::npos ? std::string() : answer.substr(at + 16, answer.find("\r\n", at) - at - 16);
        const std::string request = post(call, session);
        while (sent < 200LL * 1024 * 1024) {
          const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += n;
        }
      }
      ::close(fd);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["peak_growth_mb"] = statusMegabytes("VmHWM") - before;
    state.counters["sent_mb"] = static_cast<double>(sent.load()) / (1024.0 * 1024.0);
  }
  test::runTask(server.stop());
  test::drainEvents();
}
BENCHMARK(BM_MCPUnreadClientMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
