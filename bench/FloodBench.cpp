// Memory under a flooding endpoint, through the real transport and the engine:
// - BM_FloodMemory: an endpoint that streams answer text at full loopback speed for up to 30 s to
//   a consumer that keeps up. The answer is cut with "response_too_large" at the engine's 16 MB
//   cap (`answer_mb`: where, in the last run). The chat runs 20 times; `peak_growth_mb` is the
//   largest of the runs' rises of the process's resident memory above where it stood before the
//   chat. A run that rises 64 MB or more fails the benchmark (the message names the figure).
// - BM_SlowConsumerMemory: a 20 MB/s endpoint and a consumer that takes one delta per
//   millisecond for 5 s, far slower than the endpoint sends. Back-pressure holds the endpoint
//   back instead of buffering what it sends (`peak_growth_mb`, target: under 64); dropping the
//   consumer closes the socket (`close_ms`: from the drop until the endpoint saw the connection
//   go; `closed_before_drop` when the transport had already cut the endpoint off).
//
// - BM_BotFloodMemory: the same flood against an own-key bot through the real transport factory;
//   the bot is held to the engine's answer cap. 20 runs, `peak_growth_mb` and the 64 MB bound as
//   for BM_FloodMemory.
//
// Before every run the allocator hands its free memory back to the system, so each run's rise is
// measured from what is really in use. The endpoint runs on a thread of its own with plain
// sockets, so its buffers are not the client's. The ledger is a real SQLite file.

#include "CoroHarness.h"
#include "EngineFakes.h"
#include "LoopbackTransport.h"

#include "Agents/BotTransportFactory.h"

#include "Crypto/ReceiptSigning.h"
#include "Engine/CorvaneEngine.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Net/URLSessionTransport.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;

namespace {

using Steady = std::chrono::steady_clock;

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

/// Starts a fresh peak: the allocator returns its free memory, and the kernel's high-water mark of
/// resident memory is set back to now. Returns the resident memory at this start.
double startPeak() {
  ::malloc_trim(0);
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  return statusMegabytes("VmRSS");
}

/// Runs of a flood benchmark, and the bound every run's rise must stay under.
constexpr int kFloodRuns = 20;
constexpr double kMaxGrowthMB = 64;

/// The largest rise of the runs so far, and which run it was.
struct PeakGrowth {
  double largest = 0;
  int run = 0;
  int over = 0; // runs at or over the bound
  int runs = 0;

  void add(double growth) {
    ++runs;
    if (growth >= kMaxGrowthMB) ++over;
    if (runs == 1 || growth > largest) {
      largest = growth;
      run = runs;
    }
  }

  /// Sets the counter, and fails the benchmark when a run passed the bound.
  void report(benchmark::State &state) const {
    state.counters["peak_growth_mb"] = largest;
    state.counters["runs_over_bound"] = over;
    if (over > 0) {
      char message[160];
      std::snprintf(message, sizeof message, "%d of %d runs rose %.1f MB or more; the largest, run %d, rose %.1f MB", over,
                    runs, kMaxGrowthMB, run, largest);
      state.SkipWithError(message);
    }
  }
};

/// An endpoint that lists one model and answers every chat with answer text for up to `limit`,
/// at `bytesPerSecond` (0: as fast as the socket takes it), until the client goes away.
class FloodingEndpoint {
public:
  FloodingEndpoint(std::size_t pieceBytes, double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {
    const std::string text(pieceBytes, 'f');
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
    while (block_.size() < 64 * 1024) block_ += event;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FloodingEndpoint() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  QUrl baseURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port_)); }
  /// When the chat connection was seen closed by the client.
  std::optional<Steady::time_point> closedAt() const {
    const auto at = closedAt_.load();
    if (at == Steady::time_point{}) return std::nullopt;
    return at;
  }

private:
  void serve() {
    while (!stop_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      answer(connection);
      ::close(connection);
    }
  }

  /// Reads one request's head and body; returns its request line.
  static std::string readRequest(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return {};
      data.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t bodyLength = 0;
    for (const char *name : {"Content-Length: ", "content-length: "}) {
      if (const auto at = data.find(name); at != std::string::npos) bodyLength = std::stoul(data.substr(at + std::strlen(name)));
    }
    while (data.size() < headEnd + 4 + bodyLength) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return data.substr(0, data.find("\r\n"));
  }

  static bool sendAll(int connection, const char *data, std::size_t size) {
    while (size > 0) {
      const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  void answer(int connection) {
    const std::string requestLine = readRequest(connection);
    if (requestLine.find("/models") != std::string::npos) {
      const std::string body = R"({"data":[{"id":"flood-a"}]})";
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      sendAll(connection, response.data(), response.size());
      return;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    if (!sendAll(connection, head.data(), head.size())) return;
    const auto start = Steady::now();
    double sent = 0;
    while (!stop_ && Steady::now() - start < 30s) {
      if (bytesPerSecond_ > 0) {
        const double allowed = std::chrono::duration<double>(Steady::now() - start).count() * bytesPerSecond_;
        if (sent >= allowed) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
      }
      if (!sendAll(connection, block_.data(), block_.size())) {
        closedAt_ = Steady::now();
        return;
      }
      sent += static_cast<double>(block_.size());
    }
  }

  std::string block_;
  double bytesPerSecond_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Steady::time_point> closedAt_{};
  std::thread thread_;
};

/// A real ledger file, a signer and a vault holding the key of the endpoint.
struct Ground {
  explicit Ground(const QUrl &baseURL) {
    ledger = runTask(SQLiteLedgerStore::open(std::filesystem::path(dir.path().toStdString()) / "ledger.sqlite"));
    vault->add(ProviderID::custom, "sk-bench-0123456789abcdefghij", baseURL.toString().toStdString());
  }

  std::shared_ptr<CorvaneEngine> engine() const {
    return CorvaneEngine::create({Platform::macos, std::make_shared<URLSessionTransport>(), vault, ledger, signer,
                                  FreeRouteManifest{}, {}, true, nullptr, VaultMode::deviceOnly, nullptr});
  }

  QTemporaryDir dir;
  std::shared_ptr<SQLiteLedgerStore> ledger;
  std::shared_ptr<test::FakeVault> vault = std::make_shared<test::FakeVault>();
  std::shared_ptr<Ed25519SeedSigner> signer =
      std::make_shared<Ed25519SeedSigner>("dev_01JBENCHFLOOD000000000000", std::string(32, '\x0b'));
};

ChatRequest floodRequest() {
  ChatRequest request;
  request.messages = {{ChatMessage::Role::user, "Say something long."}};
  request.mode = RouteMode::autoSave;
  return request;
}

struct Consumed {
  std::size_t textBytes = 0;
  std::optional<ChatEvent> last;
};

/// Reads a chat to its end, taking one event every `pause` (none: as fast as they come).
QCoro::Task<Consumed> consume(AsyncStream<ChatEvent> events, std::shared_ptr<Clock> clock, Duration pause) {
  Consumed consumed;
  while (true) {
    auto event = co_await events.next();
    if (!event) break;
    if (const auto *text = event->asDelta()) consumed.textBytes += text->size();
    if (event->kind() == ChatEvent::Kind::done || event->kind() == ChatEvent::Kind::error) consumed.last = *event;
    if (pause > Duration::zero()) co_await clock->sleep(pause, {});
  }
  co_return consumed;
}

void BM_FloodMemory(benchmark::State &state) {
  FloodingEndpoint endpoint(1000, 0);
  Ground ground(endpoint.baseURL());
  PeakGrowth growth;
  for (auto _ : state) {
    auto engine = ground.engine();
    const double before = startPeak();
    const auto start = Steady::now();
    const Consumed consumed = runTask(consume(engine->chat(floodRequest()), SystemClock::shared(), Duration::zero()), 120s);
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    growth.add(statusMegabytes("VmHWM") - before);
    state.counters["answer_mb"] = static_cast<double>(consumed.textBytes) / (1024.0 * 1024.0);
    const auto *error = consumed.last ? consumed.last->asError() : nullptr;
    const bool cut = error && !error->receipt.failoverTrace.empty() &&
                     error->receipt.failoverTrace.back().errorCode == std::optional<std::string>("response_too_large");
    if (!cut) {
      state.SkipWithError("the answer was not cut at the cap");
      return;
    }
  }
  growth.report(state);
}
BENCHMARK(BM_FloodMemory)->UseManualTime()->Iterations(kFloodRuns)->Unit(benchmark::kMillisecond);

void BM_SlowConsumerMemory(benchmark::State &state) {
  FloodingEndpoint endpoint(100, 20.0 * 1024 * 1024);
  Ground ground(endpoint.baseURL());
  auto clock = SystemClock::shared();
  for (auto _ : state) {
    auto engine = ground.engine();
    const double before = startPeak();
    auto events = std::make_unique<AsyncStream<ChatEvent>>(engine->chat(floodRequest()));
    // One delta per millisecond for five seconds.
    auto slowly = [](AsyncStream<ChatEvent> *events, std::shared_ptr<Clock> clock) -> QCoro::Task<std::size_t> {
      std::size_t deltas = 0;
      const auto until = Steady::now() + 5s;
      while (Steady::now() < until) {
        auto event = co_await events->next();
        if (!event) break;
        if (event->asDelta()) ++deltas;
        co_await clock->sleep(1ms, {});
      }
      co_return deltas;
    };
    const std::size_t deltas = runTask(slowly(events.get(), clock), 30s);
    state.counters["peak_growth_mb"] = statusMegabytes("VmHWM") - before;
    state.counters["deltas"] = static_cast<double>(deltas);
    const auto dropped = Steady::now();
    events.reset();
    const auto deadline = Steady::now() + 5s;
    while (!endpoint.closedAt() && Steady::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!endpoint.closedAt()) {
      state.SkipWithError("dropping the consumer did not close the socket");
      break;
    }
    // The transport may have cut the flood off before the drop (the endpoint outran the reading by
    // more than it holds): then the socket was already closed.
    state.counters["closed_before_drop"] = *endpoint.closedAt() < dropped ? 1 : 0;
    state.counters["close_ms"] =
        std::max(0.0, std::chrono::duration<double, std::milli>(*endpoint.closedAt() - dropped).count());
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - dropped).count());
  }
}
BENCHMARK(BM_SlowConsumerMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BotFloodMemory(benchmark::State &state) {
  FloodingEndpoint endpoint(1000, 0);
  auto items = std::make_shared<InMemorySecretItemStore>();
  const DeviceSecretStore keys(items, std::string(BYOKCloudBotTransport::keyService));
  runTask(keys.store("sk-bench-0123456789abcdefghij", "byok.openai"));
  const quint16 port = static_cast<quint16>(endpoint.baseURL().port());
  const auto factory =
      BotTransportFactories::factory({items, [port] { return std::make_shared<test::LoopbackTransport>(port); }, 0});
  const BotProfile bot(QUuid::createUuid(), "Flood", BotKind::byokCloud(ProviderID::openai, "byok.openai"));
  PeakGrowth growth;
  for (auto _ : state) {
    auto transport = factory(bot, std::make_shared<ChildProcessRegistry>());
    const double before = startPeak();
    const auto start = Steady::now();
    std::optional<BotTransportError> failure;
    try {
      runTask(transport->complete(floodRequest(), {}), 120s);
    } catch (const BotTransportError &error) {
      failure = error;
    }
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    growth.add(statusMegabytes("VmHWM") - before);
    if (!failure || failure->kind() != BotTransportError::Kind::providerFailure) {
      state.SkipWithError("the answer was not cut at the cap");
      return;
    }
  }
  growth.report(state);
}
BENCHMARK(BM_BotFloodMemory)->UseManualTime()->Iterations(kFloodRuns)->Unit(benchmark::kMillisecond);

} // namespace

