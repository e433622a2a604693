// The routing engine's hot paths, each measured the way a user meets it:
// - BM_ProviderFirstChunk / BM_EngineFirstDelta: from the call to the first piece of answer text,
//   for the bare OpenAI-compatible client and for a routed chat, against the same loopback server
//   that answers at once. Their medians differ by what routing adds (ledger reads, key look-ups,
//   route decision, the event stream); BM_EngineFirstDelta also runs the bare client in every
//   iteration and reports the difference measured under the same load (`added_p50_us`).
// - BM_EngineDeltaLatency: one streamed chunk handed to the transport until its delta reaches the
//   chat's consumer (event-stream framing, JSON decoding, the engine, three stream hand-offs).
//   The transport here is a hand-fed one, so sockets play no part.
// - BM_EngineDeltaThroughput: a long answer of many small chunks through the engine, with the
//   scripted FakeTransport delivering the whole body at once.
// - BM_EngineFailoverStep: a first candidate refused with 429 and a second that answers; from the
//   refusal leaving the server until the second request reaches it (settling the first
//   reservation, reserving for the second, opening the request).
// - BM_EngineCompletion: a finished chat's receipt linked, canonicalised, signed, hashed and
//   appended through the receipt chain.
// - BM_EngineChatReturns: how long chat() takes to hand back its stream.
//
// The ledger is always a real SQLite file in WAL mode in a temporary folder. Each benchmark times
// every iteration itself and reports percentiles as counters (p50, p95, p99, max).

#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"
#include "SampleReceipts.h"

#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ReceiptChain.h"
#include "Models/WireDate.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Net/ChatProvider.h"
#include "Net/ProviderRegistry.h"
#include "Net/URLSessionTransport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;

namespace {

using Steady = std::chrono::steady_clock;

const std::string kKey = "sk-bench-0123456789abcdefghij";

/// Durations, one per iteration: each becomes the iteration's time (`add`) or is only kept
/// (`keep`); `report` sets the percentile counters, in microseconds, or milliseconds for the
/// slower steps.
class Samples {
public:
  explicit Samples(bool inMillis = false) : inMillis_(inMillis) {}

  void add(benchmark::State &state, Steady::duration elapsed) {
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    keep(elapsed);
  }
  void keep(Steady::duration elapsed) {
    values_.push_back(std::chrono::duration<double>(elapsed).count() * (inMillis_ ? 1e3 : 1e6));
    sorted_ = false;
  }

  /// Nearest rank.
  double quantile(double q) {
    if (values_.empty()) return 0;
    if (!sorted_) std::sort(values_.begin(), values_.end());
    sorted_ = true;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values_.size())));
    return values_[std::clamp<std::size_t>(rank, 1, values_.size()) - 1];
  }

  void report(benchmark::State &state, const std::string &prefix = {}) {
    if (values_.empty()) return;
    const std::string unit = inMillis_ ? "_ms" : "_us";
    state.counters[prefix + "p50" + unit] = quantile(0.50);
    state.counters[prefix + "p95" + unit] = quantile(0.95);
    state.counters[prefix + "p99" + unit] = quantile(0.99);
    state.counters[prefix + "max" + unit] = quantile(1.0);
  }

private:
  bool inMillis_;
  bool sorted_ = false;
  std::vector<double> values_;
};

ChatRequest benchRequest() {
  ChatRequest request;
  request.messages = {
      {ChatMessage::Role::system, "You are a helpful assistant. Answer briefly and plainly."},
      {ChatMessage::Role::user, "Explain in two sentences why the sky looks blue in the afternoon."}};
  request.mode = RouteMode::autoSave;
  return request;
}

QByteArray sseEvent(const QByteArray &json) { return "data: " + json + "\n\n"; }

/// One small delta as OpenAI-compatible servers stream it.
const QByteArray kDeltaEvent = sseEvent(
    R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1718000000,"model":"bench-a","system_fingerprint":"fp_0123456789","choices":[{"index":0,"delta":{"content":" word"},"logprobs":null,"finish_reason":null}]})");
const QByteArray kUsageEvent = sseEvent(
    R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","model":"bench-a","choices":[],"usage":{"prompt_tokens":40,"completion_tokens":3,"total_tokens":43}})");
const QByteArray kDoneEvent = sseEvent("[DONE]");
const QByteArray kModelList = R"({"object":"list","data":[{"id":"bench-a","object":"model"},{"id":"bench-b","object":"model"}]})";

bool isModelList(const QUrl &url) { return url.path().endsWith(QStringLiteral("/models")); }

/// A priced index entry for one of the custom endpoint's models, so that attempts reserve spend.
ModelIndexEntry pricedEntry(const std::string &liveID) {
  ModelIndexEntry entry;
  entry.id = "custom/" + liveID;
  entry.name = liveID;
  entry.contextLength = RequiredNullable<std::int64_t>(128000);
  entry.inputPerMTokUSD = RequiredNullable<std::string>(std::string("1"));
  entry.outputPerMTokUSD = RequiredNullable<std::string>(std::string("2"));
  entry.qualityRank = RequiredNullable<std::int64_t>(5);
  return entry;
}

Candidate pricedCandidate(const std::string &liveID) {
  return {ProviderID::custom, liveID, PoolSource::byokPaid, PrivacyTier::provider, pricedEntry(liveID)};
}

/// What every engine here stands on: a real ledger file, a signer and a vault holding the key of
/// a custom OpenAI-compatible endpoint at `baseURL`.
class EngineGround {
public:
  explicit EngineGround(const QUrl &baseURL) {
    ledger = runTask(SQLiteLedgerStore::open(std::filesystem::path(dir.path().toStdString()) / "ledger.sqlite"));
    vault->add(ProviderID::custom, kKey, baseURL.toString().toStdString());
    manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
  }

  std::shared_ptr<CorvaneEngine> engine(std::shared_ptr<HTTPTransport> transport,
                                        std::vector<ModelIndexEntry> index = {}) const {
    return CorvaneEngine::create({Platform::macos, std::move(transport), vault, ledger, signer, manifest,
                                  std::move(index), true, nullptr, VaultMode::deviceOnly, nullptr});
  }

  QTemporaryDir dir;
  std::shared_ptr<SQLiteLedgerStore> ledger;
  std::shared_ptr<test::FakeVault> vault = std::make_shared<test::FakeVault>();
  std::shared_ptr<Ed25519SeedSigner> signer =
      std::make_shared<Ed25519SeedSigner>("dev_01JBENCHENGINE00000000000", std::string(32, '\x09'));
  FreeRouteManifest manifest;
};

/// A loopback HTTP/1.1 server speaking for the custom endpoint, on threads of its own so that its
/// work is not counted as the client's: it lists two models and answers every chat at once, the
/// whole streamed answer in one write, with Nagle's delay off. When told, it refuses the first chat
/// request of each pair with 429 and records when the refusal went out and when the next request
/// came in.
class LoopbackEndpoint {
public:
  LoopbackEndpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackEndpoint() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    for (auto &thread : threads_) thread.join();
    for (const int connection : connections_) ::close(connection);
  }

  QUrl baseURL() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port_)); }

  std::atomic<bool> refuseFirstOfPair = false;
  std::atomic<int> chatRequests = 0;
  std::atomic<Steady::rep> refusedAt = 0;
  std::atomic<Steady::rep> retriedAt = 0;

private:
  void acceptLoop() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      const int on = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      connections_.push_back(connection);
      threads_.emplace_back([this, connection] { serve(connection); });
    }
  }

  static bool sendAll(int connection, const std::string &bytes) {
    return ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  static std::string chunk(const QByteArray &bytes) {
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, bytes.size(), 16).ptr;
    return std::string(size, end) + "\r\n" + bytes.toStdString() + "\r\n";
  }

  void serve(int connection) {
    std::string buffer;
    char input[8192];
    while (true) {
      const auto headEnd = buffer.find("\r\n\r\n");
      if (headEnd == std::string::npos) {
        const auto got = ::recv(connection, input, sizeof input, 0);
        if (got <= 0) return;
        buffer.append(input, static_cast<std::size_t>(got));
        continue;
      }
      std::size_t bodyLength = 0;
      std::string head = buffer.substr(0, headEnd);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        const char *digits = head.data() + at + 17;
        while (*digits == ' ') ++digits;
        std::from_chars(digits, head.data() + head.size(), bodyLength);
      }
      while (buffer.size() < headEnd + 4 + bodyLength) {
        const auto got = ::recv(connection, input, sizeof input, 0);
        if (got <= 0) return;
        buffer.append(input, static_cast<std::size_t>(got));
      }
      const bool models = head.substr(0, head.find("\r\n")).find("/models ") != std::string::npos;
      buffer.erase(0, headEnd + 4 + bodyLength);
      if (!answer(connection, models)) return;
    }
  }

  bool answer(int connection, bool models) {
    if (models) {
      const std::string body = kModelList.toStdString();
      return sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    const bool refusing = refuseFirstOfPair.load();
    const int number = chatRequests.fetch_add(1);
    const bool refuse = refusing && number % 2 == 0;
    if (refuse) {
      const std::string body =
          R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";
      const std::string response = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      refusedAt = Steady::now().time_since_epoch().count();
      return sendAll(connection, response);
    }
    if (refusing) retriedAt = Steady::now().time_since_epoch().count();
    return sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" +
                                   chunk(kDeltaEvent) + chunk(kUsageEvent) + chunk(kDoneEvent) + "0\r\n\r\n");
  }

  int listener_ = -1;
  quint16 port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

QCoro::Task<std::string> firstDelta(AsyncStream<ChatEvent> *events) {
  while (auto event = co_await events->next()) {
    if (const std::string *text = event->asDelta()) {
      std::string copy = *text;
      co_return copy;
    }
  }
  co_return std::string();
}

QCoro::Task<std::optional<ChatEvent>> lastEvent(AsyncStream<ChatEvent> *events) {
  std::optional<ChatEvent> last;
  while (auto event = co_await events->next()) last = std::move(event);
  co_return last;
}

bool endedDone(const std::optional<ChatEvent> &event) {
  return event && event->kind() == ChatEvent::Kind::done && event->receiptStored();
}

QCoro::Task<ProviderStream> streamToFirstChunk(std::shared_ptr<ChatProvider> client, ChatRequest request,
                                               std::string *first) {
  ProviderStream opened = co_await client->stream(std::move(request), "bench-a", kKey);
  std::optional<std::string> chunk = co_await opened.deltas.next();
  *first = chunk.value_or(std::string());
  co_return opened;
}

QCoro::Task<void> drain(AsyncStream<std::string> deltas) {
  while (auto delta = co_await deltas.next()) benchmark::DoNotOptimize(delta->data());
}

constexpr int kFirstByteIterations = 2000;

void BM_ProviderFirstChunk(benchmark::State &state) {
  LoopbackEndpoint endpoint;
  auto client = ProviderRegistry(std::make_shared<URLSessionTransport>()).provider(ProviderID::custom, endpoint.baseURL());
  Samples samples;
  for (auto _ : state) {
    std::string first;
    const auto start = Steady::now();
    auto opened = runTask(streamToFirstChunk(client, benchRequest(), &first), 10s);
    samples.add(state, Steady::now() - start);
    runTask(drain(std::move(opened.deltas)), 10s);
    if (first != " word") state.SkipWithError("wrong first chunk");
  }
  samples.report(state);
}
BENCHMARK(BM_ProviderFirstChunk)->UseManualTime()->Iterations(kFirstByteIterations)->Unit(benchmark::kMicrosecond);

// Each iteration also runs the bare client to the same endpoint just before the chat, so that the
// difference of the medians (`added_p50_us`) compares the two under the same load. With `paid`, the
// endpoint's models are priced and a monthly cap is set, so the route is the paid own-key road with
// its cap check and spend reservation before the request.
void routedFirstDelta(benchmark::State &state, bool paid) {
  LoopbackEndpoint endpoint;
  EngineGround ground(endpoint.baseURL());
  std::vector<ModelIndexEntry> index;
  if (paid) {
    runTask(ground.ledger->setMonthlyCap(1'000'000'000));
    index = {pricedEntry("bench-a"), pricedEntry("bench-b")};
  }
  auto transport = std::make_shared<URLSessionTransport>();
  auto engine = ground.engine(transport, index);
  auto client = ProviderRegistry(transport).provider(ProviderID::custom, endpoint.baseURL());
  const PoolSource expected = paid ? PoolSource::byokPaid : PoolSource::byokFree;
  Samples samples;
  Samples bare;
  for (auto _ : state) {
    std::string bareFirst;
    const auto bareStart = Steady::now();
    auto opened = runTask(streamToFirstChunk(client, benchRequest(), &bareFirst), 10s);
    bare.keep(Steady::now() - bareStart);
    runTask(drain(std::move(opened.deltas)), 10s);

    const auto start = Steady::now();
    auto events = engine->chat(benchRequest());
    const std::string first = runTask(firstDelta(&events), 10s);
    samples.add(state, Steady::now() - start);
    const auto end = runTask(lastEvent(&events), 10s);
    if (first != " word" || bareFirst != " word" || !endedDone(end)) state.SkipWithError("chat did not answer");
    if (end && end->asDone() && end->asDone()->poolSource != RequiredNullable<PoolSource>(expected)) {
      state.SkipWithError("the chat took another road");
    }
  }
  samples.report(state);
  bare.report(state, "bare_");
  state.counters["added_p50_us"] = samples.quantile(0.5) - bare.quantile(0.5);
}

void BM_EngineFirstDelta(benchmark::State &state) { routedFirstDelta(state, false); }
BENCHMARK(BM_EngineFirstDelta)->UseManualTime()->Iterations(kFirstByteIterations)->Unit(benchmark::kMicrosecond);

void BM_EngineFirstDeltaPaidKey(benchmark::State &state) { routedFirstDelta(state, true); }
BENCHMARK(BM_EngineFirstDeltaPaidKey)->UseManualTime()->Iterations(kFirstByteIterations)->Unit(benchmark::kMicrosecond);

/// A transport whose chat answers are fed by hand: `send` answers at once with a 200 head and
/// keeps the body open for the benchmark to push chunks into. Model listings answer at once.
class HandFedTransport final : public HTTPTransport {
public:
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken) override {
    auto [stream, continuation] = AsyncStream<QByteArray>::make();
    if (isModelList(request.url)) {
      continuation.yield(kModelList);
      continuation.finish();
    } else {
      body = continuation;
    }
    HTTPResponse response{HTTPResponseHead{200, {{"Content-Type", "text/event-stream"}}, request.url},
                          std::move(stream)};
    co_return response;
  }

  std::optional<AsyncStream<QByteArray>::Continuation> body;
};

struct DeltaProbe {
  int deltas = 0;
  /// When the latest delta came out.
  Steady::time_point last;
  bool ended = false;
  bool done = false;
};

QCoro::Task<void> watch(AsyncStream<ChatEvent> events, std::shared_ptr<DeltaProbe> probe) {
  while (auto event = co_await events.next()) {
    if (event->kind() == ChatEvent::Kind::delta) {
      probe->last = Steady::now();
      ++probe->deltas;
    } else if (event->kind() == ChatEvent::Kind::done) {
      probe->done = event->receiptStored();
    }
  }
  probe->ended = true;
}

/// Runs the event loop without blocking until `done` holds; false after `limit`.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

void BM_EngineDeltaLatency(benchmark::State &state) {
  auto transport = std::make_shared<HandFedTransport>();
  EngineGround ground(QUrl(QStringLiteral("http://127.0.0.1:9/v1")));
  auto engine = ground.engine(transport);
  auto probe = std::make_shared<DeltaProbe>();
  auto watching = watch(engine->chat(benchRequest()), probe);
  // The first chunk takes the first-byte path; the timed ones are the steady stream after it.
  if (!spinUntil([&] { return transport->body.has_value(); }) || !transport->body->yield(kDeltaEvent) ||
      !spinUntil([&] { return probe->deltas == 1; })) {
    state.SkipWithError("the chat did not start streaming");
    return;
  }
  Samples samples;
  for (auto _ : state) {
    const int before = probe->deltas;
    const auto start = Steady::now();
    transport->body->yield(kDeltaEvent);
    if (!spinUntil([&] { return probe->deltas > before; })) {
      state.SkipWithError("a delta did not come out");
      break;
    }
    samples.add(state, probe->last - start);
  }
  samples.report(state);
  transport->body->yield(kUsageEvent);
  transport->body->yield(kDoneEvent);
  transport->body->finish();
  if (!spinUntil([&] { return probe->ended; }) || !probe->done) state.SkipWithError("the chat did not end well");
}
BENCHMARK(BM_EngineDeltaLatency)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_EngineDeltaThroughput(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<QByteArray> chunks(static_cast<std::size_t>(count), kDeltaEvent);
  chunks.push_back(kUsageEvent);
  chunks.push_back(kDoneEvent);
  auto transport = std::make_shared<test::FakeTransport>();
  transport->setHandler([&chunks](const HTTPRequest &request) {
    if (isModelList(request.url)) return test::FakeTransport::Reply::ok(kModelList);
    test::FakeTransport::Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.chunks = chunks;
    return reply;
  });
  EngineGround ground(QUrl(QStringLiteral("http://127.0.0.1:9/v1")));
  auto engine = ground.engine(transport);
  for (auto _ : state) {
    auto probe = std::make_shared<DeltaProbe>();
    const auto start = Steady::now();
    runTask(watch(engine->chat(benchRequest()), probe), 60s);
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    if (probe->deltas != count || !probe->done) state.SkipWithError("the answer did not come through");
  }
  // Deltas per second over whole chats, routing and receipt included.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EngineDeltaThroughput)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

QCoro::Task<CorvaneEngine::ChatOutcome> failoverChat(std::shared_ptr<CorvaneEngine> engine) {
  return engine->executeChat(benchRequest(), std::nullopt,
                             std::vector<Candidate>{pricedCandidate("bench-a"), pricedCandidate("bench-b")}, nullptr, {});
}

void BM_EngineFailoverStep(benchmark::State &state) {
  LoopbackEndpoint endpoint;
  endpoint.refuseFirstOfPair = true;
  EngineGround ground(endpoint.baseURL());
  runTask(ground.ledger->setMonthlyCap(1'000'000'000));
  auto transport = std::make_shared<URLSessionTransport>();
  const std::vector<ModelIndexEntry> index{pricedEntry("bench-a"), pricedEntry("bench-b")};
  Samples samples(true);
  for (auto _ : state) {
    // A new engine each time: the refusal leaves a cooldown on the first model in the engine.
    auto engine = ground.engine(transport, index);
    const int before = endpoint.chatRequests;
    const auto outcome = runTask(failoverChat(engine), 10s);
    if (endpoint.chatRequests != before + 2 || outcome.receipt.status != ReceiptV2::Status::ok ||
        outcome.receipt.failoverTrace.size() != 2 || !outcome.receiptStored) {
      state.SkipWithError("the chat did not fail over");
      break;
    }
    samples.add(state, Steady::duration(endpoint.retriedAt.load() - endpoint.refusedAt.load()));
  }
  samples.report(state);
}
BENCHMARK(BM_EngineFailoverStep)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

/// A receipt as a routed chat that failed over once leaves it, before linking and signing.
ReceiptV2 finishedReceipt(std::int64_t i, const ReceiptSigning &signer) {
  ReceiptV2 receipt = test::fullReceipt("rcpt_01JBENCH" + std::to_string(1'000'000'000 + i));
  receipt.kind = ReceiptV2::Kind::single;
  receipt.parentID.reset();
  receipt.children.reset();
  receipt.createdAt = WireDate::format(std::chrono::system_clock::now());
  receipt.completedAt = receipt.createdAt;
  receipt.signer = ReceiptV2::Signer{ReceiptV2::Signer::Kind::device, signer.kid()};
  receipt.prevHash = std::string(ReceiptVerifier::genesisHash);
  receipt.sig = "";
  return receipt;
}

void BM_EngineCompletion(benchmark::State &state) {
  EngineGround ground(QUrl(QStringLiteral("http://127.0.0.1:9/v1")));
  std::shared_ptr<LedgerStore> ledger = ground.ledger;
  std::shared_ptr<ReceiptSigning> signer = ground.signer;
  Samples samples(true);
  std::int64_t i = 0;
  for (auto _ : state) {
    ReceiptV2 receipt = finishedReceipt(i++, *signer);
    const auto start = Steady::now();
    const ChainedReceipt chained = runTask(appendToChain(std::move(receipt), ledger, signer), 10s);
    samples.add(state, Steady::now() - start);
    if (!chained.stored) {
      state.SkipWithError("the receipt was not stored");
      break;
    }
  }
  samples.report(state);
}
BENCHMARK(BM_EngineCompletion)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_EngineChatReturns(benchmark::State &state) {
  LoopbackEndpoint endpoint;
  EngineGround ground(endpoint.baseURL());
  auto engine = ground.engine(std::make_shared<URLSessionTransport>());
  Samples samples;
  for (auto _ : state) {
    ChatRequest request = benchRequest();
    const auto start = Steady::now();
    auto events = engine->chat(std::move(request));
    samples.add(state, Steady::now() - start);
    if (!endedDone(runTask(lastEvent(&events), 10s))) state.SkipWithError("chat did not answer");
  }
  samples.report(state);
}
BENCHMARK(BM_EngineChatReturns)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
