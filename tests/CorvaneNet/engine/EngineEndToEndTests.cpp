// Routed chats end to end over the real transport, provider clients and SQLite ledger, against a
// scripted OpenAI-compatible server on 127.0.0.1 reached as the user's custom endpoint. The free
// legs of these manifests point at the custom endpoint too, so that failover, cooldowns and quota
// counters run through the real clients.

#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeOllamaServer.h"
#include "ScriptedHttpServer.h"

#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ModelIndexClient.h"
#include "Models/WireDate.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Net/URLSessionTransport.h"

#include "Engine/PrivacyGuard.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

const std::string kCustomKey = "ck-0123456789abcdefghijWXYZ";

using Steady = std::chrono::steady_clock;

// Builds one server-sent event whose JSON holds the text at choices[0].delta.content. The blank
// line that ends it tells the client the event is complete. For "Hel" it yields `data:
// {"choices":[{"delta":{"content":"Hel"}}]}` followed by two newlines.
QByteArray textEvent(const std::string &text) {
  return "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
}

// The choices array is empty, so this event adds no text to the answer. It only reports the model
// name and the prompt and completion token counts that the engine costs the answer by.
QByteArray usageEvent(const std::string &model, int input, int output) {
  return "data: " +
         QByteArray::fromStdString(
             JSON{{"model", model}, {"choices", JSON::array()},
                  {"usage", {{"prompt_tokens", input}, {"completion_tokens", output}}}}
                 .dump()) +
         "\n\n";
}

/// A whole streamed answer: its texts, a usage report, the end marker.
void answer(const std::shared_ptr<ScriptedHttpServer::Exchange> &exchange, std::vector<std::string> texts,
            const std::string &model = "served-model") {
  // The head goes out first, with the event-stream content type, so the client reads the body as a
  // stream of events rather than as one JSON reply.
  exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
  for (const auto &text : texts) exchange->sendChunk(textEvent(text));
  // Every scripted answer reports 1,000 input and 500 output tokens, whatever its texts. The paid
  // test's settled cost of 2,000 micros follows from these two numbers.
  exchange->sendChunk(usageEvent(model, 1000, 500));
  // The end marker comes before endChunks closes the chunked body. Without it the stream would end
  // by connection close alone.
  exchange->sendChunk("data: [DONE]\n\n");
  exchange->endChunks();
}

// A free-route leg for ProviderID::custom, which the vault entry from SetUp points at the scripted
// server. A lower order is tried first. ttfbMS is the leg's first-byte deadline, and the platform
// matches the Platform::macos the engine is built with.
FreeRouteLeg customLeg(std::string model, std::int64_t order, std::int64_t ttfbMS) {
  FreeRouteLeg leg;
  leg.id = ProviderID::custom;
  leg.order = order;
  leg.enabled = true;
  leg.model = std::move(model);
  leg.corsOK = true;
  leg.platforms = {Platform::macos};
  leg.ttfbTimeoutMS = ttfbMS;
  return leg;
}

// A priced index entry with id "custom/<model>", costing 1 USD per million input tokens and 2 USD
// per million output tokens. In the paid test, the rank-1 model is the one requested first.
ModelIndexEntry pricedCustom(std::string model, std::int64_t rank) {
  ModelIndexEntry entry;
  entry.id = "custom/" + model;
  entry.name = model;
  entry.contextLength = RequiredNullable<std::int64_t>(128000);
  entry.inputPerMTokUSD = RequiredNullable<std::string>(std::string("1"));
  entry.outputPerMTokUSD = RequiredNullable<std::string>(std::string("2"));
  entry.qualityRank = RequiredNullable<std::int64_t>(rank);
  return entry;
}

/// "Sun, 06 Nov 1994 08:49:37 GMT" for `time`.
QByteArray httpDate(const QDateTime &time) {
  // QLocale::c() keeps the day and month names in English whatever the machine's locale is.
  // Converting to UTC first makes the literal 'GMT' true. Seconds are whole, so any fraction of a
  // second is dropped.
  return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// On a parse failure this records a non-fatal failure and returns the epoch, so the time
// comparisons that follow fail instead of crashing.
std::chrono::system_clock::time_point wallTime(const std::string &wire) {
  const auto parsed = WireDate::parse(wire);
  EXPECT_TRUE(parsed.has_value()) << wire;
  return parsed.value_or(std::chrono::system_clock::time_point{});
}

// Each test gets its own listening server, temporary ledger, vault, signer and scripted answers.
// The engine is built lazily by engine() from the fields as they stand then, so a test must set
// the manifest, index, timeouts and offline router before its first chat.
class EngineEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // The server must be listening before its URL is written into the vault a few lines below.
    ASSERT_TRUE(server.isListening());
    ASSERT_TRUE(dir.isValid());
    // The ledger lives at a known path so that rows() can open a second connection on the same
    // file.
    ledgerFile = std::filesystem::path(dir.path().toStdString()) / "ledger.sqlite";
    store = std::shared_ptr<SQLiteLedgerStore>(runTask(SQLiteLedgerStore::open(ledgerFile)));
    ConsentState consent;
    // The stored free-cloud consent carries version "v1", the same consentVersion the manifest
    // sets below.
    consent.freeCloud = RequiredNullable<ConsentState::FreeCloud>(ConsentState::FreeCloud{"v1", "2026-01-01T00:00:00.000Z"});
    runTask(store->setConsent(consent));
    // The base URL ends in /v1, so the client's requests end in /models or /chat/completions,
    // which is how route() tells listings from chats.
    vault->add(ProviderID::custom, kCustomKey, server.url(QStringLiteral("/v1")).toString().toStdString());
    manifest.consentVersion = "v1";
    manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
    // Every request from any test goes through route(), which captures this fixture.
    server.setHandler([this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) { route(std::move(exchange)); });
  }

  void TearDown() override {
    // The chain is checked only when the test has not already failed, so one failure is not
    // followed by a second complaint about the chain. Otherwise every test's stored receipts must
    // verify as one signed chain.
    if (!HasFailure()) expectChainValid();
  }

  // Exchanges are kept in held because keepSending only holds a weak pointer. Dropping an exchange
  // here would end any writer still using it, and would close the connection that tests later look
  // up.
  void route(std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const auto &request = exchange->request();
    // A test-set listing handler replaces the plain model list; its exchange is held so a dripping
    // listing can keep writing.
    if (request.target.endsWith("/models") && listing) {
      listing(exchange);
      held.push_back(std::move(exchange));
      return;
    }
    // With no listing handler, the list is built from listedModels; an empty list answers
    // {"data":[]}. These exchanges are not held, so held only ever holds chats and scripted
    // listings.
    if (request.target.endsWith("/models")) {
      JSON data = JSON::array();
      for (const auto &id : listedModels) data.push_back(JSON{{"id", id}});
      exchange->respond(200, {{"Content-Type", "application/json"}},
                        QByteArray::fromStdString(JSON{{"data", data}}.dump()));
      return;
    }
    // Every other request is taken as a chat. A body without a model records "".
    const auto body = JSON::parse(request.body.toStdString());
    const std::string model = body.value("model", "");
    // chatModels records chat attempts in arrival order; tests compare it to prove which legs were
    // tried and that none were added.
    chatModels.push_back(model);
    if (auto it = answers.find(model); it != answers.end()) {
      it->second(exchange);
    } else {
      // The default answer streams "Hel" and "lo", so the joined text is "Hello", the text the
      // hostile cases expect from their answering legs.
      answer(exchange, {"Hel", "lo"}, model);
    }
    held.push_back(std::move(exchange));
  }

  // The engine is built once and then reused, until a test resets engine_. idleTimeout goes to the
  // transport, while streamIdleTimeout and discoveryTimeout go to the engine. offline stays null
  // unless a test sets it first.
  std::shared_ptr<CorvaneEngine> engine() {
    if (!engine_) {
      URLSessionTransport::Configuration configuration;
      configuration.maxIdleTimeout = idleTimeout;
      auto transport = std::make_shared<URLSessionTransport>(configuration);
      CorvaneEngine::Dependencies dependencies{Platform::macos, transport, vault, store, signer, manifest, index, true,
                                               offline, VaultMode::deviceOnly, SystemClock::shared()};
      dependencies.streamIdleTimeout = streamIdleTimeout;
      dependencies.discoveryTimeout = discoveryTimeout;
      engine_ = CorvaneEngine::create(std::move(dependencies));
    }
    return engine_;
  }

  static ChatRequest request(std::string text = "Hello there") {
    ChatRequest r;
    // One user message in autoSave mode; tests pass their own text only to tell two chats apart.
    r.messages = {ChatMessage{ChatMessage::Role::user, std::move(text)}};
    r.mode = RouteMode::autoSave;
    return r;
  }

  std::vector<ChatEvent> chat(ChatRequest r = request(), std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Runs the chat until its stream ends and returns every event. limit caps how long the harness
    // waits; 30 s unless the caller asks for more.
    return runTask(engine()->chat(std::move(r)).collect(), limit);
  }

  static const ReceiptV2 &finalReceipt(const std::vector<ChatEvent> &events) {
    // This expects a non-empty list whose last event is either done or an error. Both carry a
    // receipt, so tests can check the final receipt whether the chat succeeded or failed.
    const auto &last = events.back();
    return last.asDone() ? *last.asDone() : last.asError()->receipt;
  }

  /// Rows of a query on a second, read-only connection to the ledger file; NULL reads as "null".
  std::vector<std::vector<std::string>> rows(const char *sql) const {
    std::vector<std::vector<std::string>> result;
    sqlite3 *db = nullptr;
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // returning.
    if (sqlite3_open_v2(ledgerFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "cannot open the ledger file";
      return result;
    }
    sqlite3_stmt *statement = nullptr;
    // A query that does not prepare is recorded as a test failure with SQLite's message, and no
    // rows are returned.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const auto *text = sqlite3_column_text(statement, i);
          // SQL NULL has no text, so it becomes "null". The paid test's expected rows rely on the
          // SQL itself turning settled_at into "1" rather than NULL.
          row.emplace_back(text ? reinterpret_cast<const char *>(text) : "null");
        }
        result.push_back(std::move(row));
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
    // Finalizing a statement that never prepared is a no-op in SQLite, so this one cleanup covers
    // both branches.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
  }

  /// Every stored receipt, in the order the ledger appended them.
  std::vector<ReceiptV2> storedReceipts() const {
    std::vector<ReceiptV2> receipts;
    // rowid order is the order the ledger appended rows in, which is the order the chain links
    // receipts.
    for (const auto &row : rows("SELECT receipt_json FROM receipts_v2 ORDER BY rowid")) {
      receipts.push_back(ReceiptV2::fromJSON(parseJSON(row[0])));
    }
    return receipts;
  }

  void expectChainValid() const {
    const auto receipts = storedReceipts();
    // Checks each receipt's link and signature against the fixture signer's public key. breakAt
    // says where the chain broke and shows as 0 when the verdict gives none.
    const auto verdict = ReceiptVerifier::verifyChain(receipts, signer->publicKeyRaw());
    EXPECT_TRUE(verdict.ok) << "chain broken at " << verdict.breakAt.value_or(0) << " of " << receipts.size();
  }

  std::optional<QuotaCounter> counter(const std::string &model) {
    // Free-cloud counters are stored under "custom:<model>". nullopt means the store has no
    // counter for that leg.
    return runTask(store->quota("free_cloud", "custom:" + model));
  }

  ScriptedHttpServer server;
  QTemporaryDir dir;
  std::filesystem::path ledgerFile;
  std::shared_ptr<SQLiteLedgerStore> store;
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  // A fixed signer id and seed, so every receipt in a test is signed by the same key that
  // expectChainValid checks against.
  std::shared_ptr<Ed25519SeedSigner> signer = std::make_shared<Ed25519SeedSigner>("dev_E2E", std::string(32, '\x09'));
  FreeRouteManifest manifest;
  std::vector<ModelIndexEntry> index;
  std::chrono::milliseconds idleTimeout = 10s;
  std::chrono::milliseconds streamIdleTimeout = 60s;
  std::chrono::milliseconds discoveryTimeout = 10s;
  /// How the endpoint answers a model listing, when not with `listedModels`.
  std::function<void(std::shared_ptr<ScriptedHttpServer::Exchange>)> listing;
  /// Timers that keep writing to held exchanges.
  std::vector<std::unique_ptr<QTimer>> timers;
  // Without an offline router, a chat has no on-device leg to fail over to.
  std::shared_ptr<OfflineRouting> offline;
  /// Model ids the endpoint lists.
  std::vector<std::string> listedModels;
  /// How the endpoint answers a chat for a model; unlisted models answer "Hello" at once.
  std::map<std::string, std::function<void(std::shared_ptr<ScriptedHttpServer::Exchange>)>> answers;
  // Only chat requests are recorded here, never listings.
  std::vector<std::string> chatModels;
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> held;
  // Reset between hostile cases so that the next engine() call builds a new engine that lists the
  // endpoint again.
  std::shared_ptr<CorvaneEngine> engine_;
};

} // namespace

TEST_F(EngineEndToEnd, RefusedAttemptsFailOverAndTheirCooldownsAreStored) {
  // Each case has a first leg that refuses with the given status and headers, and the cooldown the
  // engine should store for it.
  struct Case {
    const char *name;
    int status;
    std::function<HTTPHeaders()> headers;
    std::string errorCode;
    std::optional<double> retryAfterS;
    std::chrono::seconds cooldown;
  };
  // The 503 case sends no Retry-After header, so its expected 30 s cooldown comes from the engine
  // rather than the server. The HTTP-date case expects no retryAfterS number in the trace, only
  // the cooldown.
  const std::vector<Case> cases = {
      {"429, seconds", 429, [] { return HTTPHeaders{{"Retry-After", "7"}}; }, "rate_limited", 7.0, 7s},
      {"429, HTTP-date", 429,
       [] { return HTTPHeaders{{"Retry-After", httpDate(QDateTime::currentDateTimeUtc().addSecs(21))}}; },
       "rate_limited", std::nullopt, 21s},
      {"503", 503, [] { return HTTPHeaders{}; }, "upstream_5xx", std::nullopt, 30s},
  };
  // The counter gives each case its own model names. The engine is built once and reused across
  // cases, so an earlier case's cooldown cannot reach a later case's legs.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusing = "refusing-" + std::to_string(n);
    const std::string answering = "answering-" + std::to_string(n++);
    manifest.legs = {customLeg(refusing, 1, 5000), customLeg(answering, 2, 5000)};
    engine()->setManifest(manifest);
    // c is captured by reference; it stays valid because cases outlives the loop and the chat
    // finishes inside the iteration.
    answers[refusing] = [&c](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
      exchange->respond(c.status, c.headers(), "{}");
    };
    // Taken before the chat, so that the lower bound on the cooldown holds even though the refusal
    // happens later.
    const auto before = std::chrono::system_clock::now();
    const auto events = chat();

    const auto &receipt = finalReceipt(events);
    EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
    ASSERT_EQ(receipt.failoverTrace.size(), 2u);
    const auto &refused = receipt.failoverTrace[0];
    EXPECT_EQ(refused.model, refusing);
    EXPECT_EQ(refused.outcome, AttemptOutcome::errorRetryable);
    EXPECT_EQ(refused.httpStatus, c.status);
    EXPECT_EQ(refused.errorCode, c.errorCode);
    // Only cases that give a number check retryAfterS; the HTTP-date case is checked through the
    // stored cooldown instead.
    if (c.retryAfterS) {
      EXPECT_EQ(refused.retryAfterS, c.retryAfterS);
    }
    EXPECT_EQ(receipt.failoverTrace[1].model, answering);
    EXPECT_EQ(receipt.failoverTrace[1].outcome, AttemptOutcome::ok);
    EXPECT_EQ(receipt.poolSource.wrappedValue, PoolSource::freeCloud);
    // A free-cloud answer costs "0" even though the usage event reports tokens.
    EXPECT_EQ(receipt.providerCostUSD.wrappedValue, std::optional<std::string>("0"));
    EXPECT_EQ(events.front().kind(), ChatEvent::Kind::attempt) << "the refusal is announced before the answer";

    // The cooldown outlives the engine: it is in the refused leg's stored counter.
    const auto stored = counter(refusing);
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->cooldownUntil.hasValue());
    const auto until = wallTime(*stored->cooldownUntil);
    // 2 s of slack covers the HTTP date dropping a fraction of a second. For example, a header
    // written at now+21.9 s reads now+21 s, so the cooldown can end just under 21 s after before.
    EXPECT_GE(until, before + c.cooldown - 2s);
    EXPECT_LE(until, std::chrono::system_clock::now() + c.cooldown + 1s);
    // The answering leg has a counter without a cooldown.
    const auto answered = counter(answering);
    ASSERT_TRUE(answered.has_value());
    EXPECT_FALSE(answered->cooldownUntil.hasValue());
  }
  // One receipt per case: a refused attempt and its failover share one receipt.
  EXPECT_EQ(storedReceipts().size(), cases.size());
}

TEST_F(EngineEndToEnd, HeadThatNeverComesTimesOutAndClosesTheSocket) {
  constexpr auto ttfb = 300ms;
  manifest.legs = {customLeg("silent", 1, ttfb.count()), customLeg("answering", 2, ttfb.count())};
  // The handler writes nothing, not even a head, so only the leg's 300 ms first-byte deadline ends
  // the attempt.
  answers["silent"] = [](std::shared_ptr<ScriptedHttpServer::Exchange>) {};
  const auto events = chat();

  const auto &receipt = finalReceipt(events);
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  ASSERT_EQ(receipt.failoverTrace.size(), 2u);
  const auto &timedOut = receipt.failoverTrace[0];
  EXPECT_EQ(timedOut.outcome, AttemptOutcome::timeoutTTFB);
  EXPECT_EQ(timedOut.errorCode, std::optional<std::string>("timeout_ttfb"));
  ASSERT_TRUE(timedOut.latencyMS.has_value());
  // The deadline ends the wait, not the answer (which never comes); a loaded machine may run the
  // timer late, so the bound leaves it a second.
  EXPECT_GE(*timedOut.latencyMS, ttfb.count() - 5);
  EXPECT_LE(*timedOut.latencyMS, ttfb.count() + 1000);

  // The silent request's connection was closed by the client at the deadline (from the moment the
  // attempt was chosen), at most a second late.
  ASSERT_EQ(chatModels.front(), "silent");
  // held.front() is the silent chat, because plain listings are never held and the assertion just
  // above shows "silent" was the first chat sent.
  const int connection = held.front()->request().connection;
  ASSERT_TRUE(waitUntil([&] { return server.connectionClosedAt(connection).has_value(); }, 5s));
  // The server reports the close on the steady clock. Subtracting the steady time elapsed since
  // then from the wall clock puts it on the same clock as the wire-format startedAt it is compared
  // with.
  const auto closedAt =
      std::chrono::system_clock::now() - (Steady::now() - *server.connectionClosedAt(connection));
  EXPECT_LE(closedAt, wallTime(timedOut.startedAt) + ttfb + 1s);
  const auto stored = counter("silent");
  ASSERT_TRUE(stored.has_value());
  // A first-byte timeout should leave a stored cooldown on the silent leg, just as a refusal does.
  EXPECT_TRUE(stored->cooldownUntil.hasValue()) << "a first-byte timeout cools the leg down";
}

TEST_F(EngineEndToEnd, StallAfterTheFirstChunkEndsPartialWithoutFailover) {
  // A 150 ms transport idle timeout ends the stalled stream quickly, well before the 30 s collect
  // limit.
  idleTimeout = 150ms;
  manifest.legs = {customLeg("stalling", 1, 5000), customLeg("answering", 2, 5000)};
  // One text event after the head and then silence: text has reached the user before the stall.
  answers["stalling"] = [](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk(textEvent("Hel"));
  };
  const auto events = chat();

  ASSERT_GE(events.size(), 2u);
  // The first event is the delta "Hel"; "" stands in for a non-delta event so that the comparison
  // fails instead of dereferencing null.
  EXPECT_EQ(events.front().asDelta() ? *events.front().asDelta() : "", "Hel");
  const auto *failure = events.back().asError();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->userMessage, "The response stopped. You can continue with another model.");
  EXPECT_EQ(failure->receipt.status, ReceiptV2::Status::partial);
  ASSERT_EQ(failure->receipt.failoverTrace.size(), 1u);
  EXPECT_EQ(failure->receipt.failoverTrace[0].outcome, AttemptOutcome::errorFatal);
  // Text already shown is not retried on another leg, so the answering leg never gets a request.
  EXPECT_EQ(chatModels, std::vector<std::string>{"stalling"});
  // A first byte was received, so the partial receipt records ttfbMS.
  EXPECT_TRUE(failure->receipt.ttfbMS.hasValue());
  EXPECT_EQ(storedReceipts().size(), 1u);
}

TEST_F(EngineEndToEnd, DroppingTheStreamMidAnswerCancelsUpstreamAndStoresTheReceipt) {
  manifest.legs = {customLeg("slow", 1, 5000), customLeg("answering", 2, 5000)};
  answers["slow"] = [](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk(textEvent("Hel"));
  };
  // The stream is kept in a unique_ptr so it can be dropped mid-answer with reset(); that drop is
  // the cancellation under test.
  auto stream = std::make_unique<AsyncStream<ChatEvent>>(engine()->chat(request()));
  // Reads events until the first delta arrives. "(ended)" makes a stream that ends without any
  // text fail the comparison below.
  auto firstDelta = [](AsyncStream<ChatEvent> *events) -> QCoro::Task<std::string> {
    while (auto event = co_await events->next()) {
      if (const auto *text = event->asDelta()) co_return *text;
    }
    co_return std::string("(ended)");
  };
  EXPECT_EQ(runTask(firstDelta(stream.get())), "Hel");
  // The slow server has sent one event and never ends its body, so only the client can close this
  // connection.
  stream.reset();

  // No manifest listing was scripted, so the only held exchange is the slow chat.
  ASSERT_EQ(held.size(), 1u);
  const int connection = held.front()->request().connection;
  EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(connection).has_value(); }, 30s))
      << "the upstream reply is aborted";
  // After the drop, the receipt is written without anyone waiting for it, so the test polls the
  // ledger on its own connection.
  ASSERT_TRUE(waitUntil([&] { return !rows("SELECT id FROM receipts_v2").empty(); }, 30s)) << "no receipt stored";
  const auto receipts = storedReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  const auto &receipt = receipts[0];
  EXPECT_EQ(receipt.status, ReceiptV2::Status::cancelled);
  ASSERT_EQ(receipt.failoverTrace.size(), 1u);
  EXPECT_EQ(receipt.failoverTrace[0].outcome, AttemptOutcome::cancelled);
  EXPECT_EQ(receipt.modelRequested, "slow");
  EXPECT_TRUE(receipt.ttfbMS.hasValue());
  EXPECT_EQ(chatModels, std::vector<std::string>{"slow"}) << "a cancelled request tries no other leg";
}

TEST_F(EngineEndToEnd, PaidAttemptsReserveAndSettleInTheLedger) {
  // The manifest has no legs here, so both attempts come from the listed, priced models and are
  // paid with the vault key.
  runTask(store->setMonthlyCap(10'000'000));
  listedModels = {"paid-a", "paid-b"};
  index = {pricedCustom("paid-a", 1), pricedCustom("paid-b", 2)};
  // paid-a refuses with 429 and no usage, so its cost stays unknown; paid-b gets the default
  // answer.
  answers["paid-a"] = [](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) { exchange->respond(429, {}, "{}"); };
  const auto events = chat();

  const auto &receipt = finalReceipt(events);
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  EXPECT_EQ(chatModels, (std::vector<std::string>{"paid-a", "paid-b"}));
  EXPECT_EQ(receipt.poolSource.wrappedValue, PoolSource::byokPaid);
  // The refused attempt's cost is unknown (no usage), so the request's total is unknown too.
  EXPECT_FALSE(receipt.providerCostUSD.hasValue());
  EXPECT_EQ(receipt.costBasis, ReceiptV2::CostBasis::unknown);
  ASSERT_TRUE(receipt.keyRef.has_value());
  // keyRef keeps only the key's last four characters, the last four of kCustomKey.
  EXPECT_EQ(receipt.keyRef->keyLast4.wrappedValue, std::optional<std::string>("WXYZ"));
  // Every chat request, the refused one included, must carry the vault key as a bearer token.
  for (const auto &recorded : server.requests()) {
    if (recorded.target.endsWith("/chat/completions")) {
      EXPECT_EQ(recorded.header("authorization"), "Bearer " + QByteArray::fromStdString(kCustomKey));
      // No limit was asked for: the request carries the output budget the reservation assumed.
      EXPECT_EQ(JSON::parse(recorded.body.toStdString()).value("max_tokens", 0), 4096);
    }
  }

  // Worst case of each: 171 input tokens at 1 USD and 4,096 output tokens at 2 USD per million.
  // The refused attempt is released; the answer is settled at its cost, 1,000 input tokens at
  // 1 USD and 500 output tokens at 2 USD per million.
  const auto reservations =
      rows("SELECT worst_micros, actual_micros, state, settled_at IS NOT NULL FROM spend_reservations ORDER BY rowid");
  const std::vector<std::vector<std::string>> expected = {{"8363", "0", "released", "1"},
                                                          {"8363", "2000", "settled", "1"}};
  EXPECT_EQ(reservations, expected);
  // After both reservations close, spent is 2,000 micros, shown as "0.002" USD, and nothing stays
  // reserved.
  const auto cap = runTask(store->cap());
  EXPECT_EQ(cap.spentUSD, "0.002");
  EXPECT_EQ(cap.reservedUSD, "0");
}

TEST_F(EngineEndToEnd, ChatsCompletingTogetherAreBothStoredAndChained) {
  // Both chats use the one leg, so both requests reach the same handler.
  manifest.legs = {customLeg("shared", 1, 5000)};
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> waiting;
  // Neither chat is answered until the second request arrives; then both get their answers
  // together, so their receipts are appended close together.
  answers["shared"] = [&waiting](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    waiting.push_back(std::move(exchange));
    if (waiting.size() < 2) return;
    for (const auto &pending : waiting) answer(pending, {"same time"});
  };
  auto both = [](AsyncStream<ChatEvent> first, AsyncStream<ChatEvent> second)
      -> QCoro::Task<std::pair<std::vector<ChatEvent>, std::vector<ChatEvent>>> {
    auto a = co_await first.collect();
    auto b = co_await second.collect();
    co_return std::pair{std::move(a), std::move(b)};
  };
  // Both chats are started before either is collected.
  const auto [first, second] = runTask(both(engine()->chat(request("one")), engine()->chat(request("two"))));

  EXPECT_EQ(finalReceipt(first).status, ReceiptV2::Status::ok);
  EXPECT_EQ(finalReceipt(second).status, ReceiptV2::Status::ok);
  EXPECT_TRUE(first.back().receiptStored());
  EXPECT_TRUE(second.back().receiptStored());
  const auto receipts = storedReceipts();
  ASSERT_EQ(receipts.size(), 2u);
  // The first stored receipt links to the genesis hash and the second links to the first's hash,
  // so the two were not written against the same previous receipt.
  EXPECT_EQ(receipts[0].prevHash, ReceiptVerifier::genesisHash);
  EXPECT_EQ(receipts[1].prevHash, ReceiptVerifier::hash(receipts[0]));
}

TEST_F(EngineEndToEnd, BusyCloudLegFailsOverToTheLocalModel) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  ollama.setReply({"Local", " answer"});
  // The offline router wraps an Ollama provider pointed at the fake local server, giving a chat an
  // on-device leg after the cloud legs.
  offline = std::make_shared<OfflineRouter>(
      std::vector<std::shared_ptr<OfflineModelProvider>>{
          std::make_shared<OllamaProvider>("llama3.2", ollama.baseURL())},
      16'000'000'000ULL);
  manifest.legs = {customLeg("busy", 1, 5000)};
  // The only cloud leg answers 503, so the local model is the one left to try.
  answers["busy"] = [](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) { exchange->respond(503, {}, "{}"); };
  const auto events = chat();

  std::string text;
  for (const auto &event : events) {
    if (const auto *delta = event.asDelta()) text += *delta;
  }
  EXPECT_EQ(text, "Local answer");
  const auto &receipt = finalReceipt(events);
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  ASSERT_EQ(receipt.failoverTrace.size(), 2u);
  EXPECT_EQ(receipt.failoverTrace[0].errorCode, std::optional<std::string>("upstream_5xx"));
  EXPECT_EQ(receipt.failoverTrace[1].provider, ProviderID::ollama);
  EXPECT_EQ(receipt.failoverTrace[1].outcome, AttemptOutcome::ok);
  EXPECT_EQ(receipt.provider.wrappedValue, ProviderID::ollama);
  EXPECT_EQ(receipt.poolSource.wrappedValue, PoolSource::onDevice);
  EXPECT_EQ(receipt.privacyTier, PrivacyTier::onDevice);
  EXPECT_EQ(receipt.modelUsed.wrappedValue, std::optional<std::string>("ollama:llama3.2"));
  EXPECT_EQ(receipt.costBasis, ReceiptV2::CostBasis::free);
  // An on-device answer uses no vault key and costs nothing, so the receipt carries no keyRef and
  // a free cost basis.
  EXPECT_FALSE(receipt.keyRef.has_value());
  ASSERT_EQ(ollama.chatRequests().size(), 1u);
  EXPECT_EQ(storedReceipts().size(), 1u);
}

namespace {

/// Keeps writing `piece` to the exchange every `interval` (as fast as the peer reads, for 0 ms)
/// until its connection closes.
void keepSending(std::vector<std::unique_ptr<QTimer>> &timers, std::shared_ptr<ScriptedHttpServer::Exchange> exchange,
                 QByteArray piece, std::chrono::milliseconds interval) {
  // The timer is owned by the caller's timers vector, so clearing that vector stops every sender.
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(interval);
  // Only a weak pointer is kept, so the timer does not keep an exchange alive; the fixture's held
  // vector does that.
  std::weak_ptr<ScriptedHttpServer::Exchange> weak = exchange;
  QTimer *raw = timer.get();
  // The timer object is the connection's context, so the callback is disconnected when the timer
  // is destroyed.
  QObject::connect(raw, &QTimer::timeout, raw, [weak, piece, raw] {
    auto live = weak.lock();
    if (!live || live->isConnectionClosed()) {
      raw->stop();
      return;
    }
    // Writing stops while a mebibyte is still unread, so a slow reader makes the writer wait
    // instead of buffering without limit.
    if (live->pendingBytes() < 1024 * 1024) live->sendChunk(piece);
  });
  timer->start();
  timers.push_back(std::move(timer));
}

/// Every run of 12 characters of `key` (the whole key when shorter) found in `bytes`.
std::vector<std::string> keyRunsIn(const QByteArray &bytes, const std::string &key) {
  std::vector<std::string> found;
  // Windows of 12 characters slide one character at a time. A 24-character key gives windows
  // starting at 0 through 12, 13 in all, so any 12-character slice of the key is caught.
  const std::size_t run = std::min<std::size_t>(12, key.size());
  for (std::size_t start = 0; start + run <= key.size(); ++start) {
    const std::string piece = key.substr(start, run);
    if (bytes.contains(QByteArray::fromStdString(piece))) found.push_back(piece);
  }
  return found;
}

} // namespace

TEST_F(EngineEndToEnd, HostileServersEndWithinTheirBoundsAndLeaveNoKeyInTheLedger) {
  // Short timeouts make the stalls, drips and silences in these cases end well within each case's
  // 3 s bound.
  streamIdleTimeout = 250ms;
  discoveryTimeout = 250ms;
  // A key of a shape the secret guard does not know: only the key filter can keep it out.
  const std::string key = "Zr8Qp4Lk7Vw2Nc9Tb6Hm3Jd5";
  ASSERT_FALSE(PrivacyGuard::hasSecretLikeText(key));
  // This replaces the vault key set in SetUp, so every paid request and every echo uses this key.
  vault->keys["custom"] = key;
  // Paid cases need room in the monthly cap to reserve their attempts.
  runTask(store->setMonthlyCap(10'000'000));

  using Exchange = std::shared_ptr<ScriptedHttpServer::Exchange>;
  struct Case {
    const char *name;
    /// Sets the endpoint up; `n` makes the case's model names its own.
    std::function<void(const std::string &n)> arrange;
    ReceiptV2::Status status;
    /// The first trace entry's outcome and code (the hostile attempt).
    AttemptOutcome outcome;
    std::optional<std::string> errorCode;
    std::chrono::milliseconds bound;
    /// The answer's text: exact, or (flood) its least length.
    std::string text;
    std::size_t leastText = 0;
  };
  // One block of at least 64 KiB, made of 1,000-character text events, so that each timer tick
  // writes many events.
  const QByteArray flood = [] {
    QByteArray block;
    const std::string piece(1000, 'f');
    while (block.size() < 64 * 1024) block += textEvent(piece);
    return block;
  }();
  const std::vector<Case> cases = {
      {"comments only",
       [&](const std::string &n) {
         // The server sends only comments, which carry no text. The attempt is expected to end as
         // a first-byte timeout within 3 s, although the leg's own first-byte deadline is 5 s.
         manifest.legs = {customLeg("commenting" + n, 1, 5000), customLeg("answering" + n, 2, 5000)};
         answers["commenting" + n] = [&](Exchange exchange) {
           exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
           keepSending(timers, exchange, ": keep-alive\n\n", 20ms);
         };
       },
       ReceiptV2::Status::ok, AttemptOutcome::timeoutTTFB, "timeout_ttfb", 3s, "Hello"},
      {"empty deltas",
       [&](const std::string &n) {
         // Events with empty text keep arriving, yet the expected outcome is still a first-byte
         // timeout, the same as for comments.
         manifest.legs = {customLeg("empty" + n, 1, 5000), customLeg("answering" + n, 2, 5000)};
         answers["empty" + n] = [&](Exchange exchange) {
           exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
           keepSending(timers, exchange, textEvent(""), 20ms);
         };
       },
       ReceiptV2::Status::ok, AttemptOutcome::timeoutTTFB, "timeout_ttfb", 3s, "Hello"},
      {"a model list that drips",
       [&](const std::string &n) {
         manifest.legs = {customLeg("answering" + n, 1, 5000)};
         // The listing never completes. The 250 ms discovery timeout ends it, and the chat still
         // goes out on the free leg.
         listing = [&](Exchange exchange) {
           exchange->sendHead(200, {{"Content-Type", "application/json"}});
           keepSending(timers, exchange, "{", 50ms);
         };
       },
       ReceiptV2::Status::ok, AttemptOutcome::ok, std::nullopt, 3s, "Hello"},
      {"a cut inside the first event",
       [&](const std::string &n) {
         manifest.legs = {customLeg("cutting" + n, 1, 5000), customLeg("answering" + n, 2, 5000)};
         answers["cutting" + n] = [](Exchange exchange) {
           exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
           // The body ends partway through the first event's JSON. The expected outcome is a
           // retryable network error that fails over to the answering leg.
           exchange->sendChunk(R"(data: {"choices":[{"delta":{"con)");
           exchange->endChunks();
         };
       },
       ReceiptV2::Status::ok, AttemptOutcome::errorRetryable, "network", 3s, "Hello"},
      {"the key echoed as the model name",
       [&](const std::string &n) {
         listedModels = {"paid" + n};
         index = {pricedCustom("paid" + n, 1)};
         // The usage event names the key as the model, so the key reaches the engine from the
         // server's reply rather than from the vault.
         answers["paid" + n] = [&key](Exchange exchange) { answer(exchange, {"Hi"}, key); };
       },
       ReceiptV2::Status::ok, AttemptOutcome::ok, std::nullopt, 3s, "Hi"},
      {"a run of the key echoed inside the model name",
       [&](const std::string &n) {
         listedModels = {"paid" + n};
         index = {pricedCustom("paid" + n, 1)};
         // The echoed piece is the 12-character slice of the key starting at position 6, exactly
         // one of keyRunsIn's windows.
         answers["paid" + n] = [&key](Exchange exchange) { answer(exchange, {"Hi"}, "model-" + key.substr(6, 12)); };
       },
       ReceiptV2::Status::ok, AttemptOutcome::ok, std::nullopt, 3s, "Hi"},
      {"the key listed as a model id",
       [&](const std::string &n) {
         // Listed first, so that it would be the one chosen if it were kept.
         listedModels = {"m-" + key, "paid" + n};
         // The model id that contains the key is listed and ranked first; the expected answer,
         // "Hello", comes from the default reply.
         index = {pricedCustom("m-" + key, 1), pricedCustom("paid" + n, 2)};
       },
       ReceiptV2::Status::ok, AttemptOutcome::ok, std::nullopt, 3s, "Hello"},
      {"a flood of deltas",
       [&](const std::string &n) {
         manifest.legs = {customLeg("flooding" + n, 1, 5000), customLeg("answering" + n, 2, 5000)};
         streamIdleTimeout = 10s; // a busy machine may pause the flood's reading longer than a stall
         // The flood never ends, so only the engine's answer-size cap stops it; the 60 s bound
         // allows for a slow machine.
         answers["flooding" + n] = [&](Exchange exchange) {
           exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
           // Every millisecond, not on a zero timer: the server shares the test's event loop, and a
           // zero timer that fires without pause can hold back the loop's socket events for seconds,
           // which ended the flood as a stall in some optimised runs instead of at the cap.
           keepSending(timers, exchange, flood, 1ms);
         };
       },
       // Cut by the engine at its cap: the transport reads no further ahead than the engine takes,
       // so it never gives up on the flood first.
       ReceiptV2::Status::partial, AttemptOutcome::errorFatal, "response_too_large", 60s, "",
       CorvaneEngine::maxAnswerBytes - 1000},
  };
  // The suffix gives each case fresh model names and counters, while the ledger and its chain
  // carry over from case to case.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = "-" + std::to_string(n++);
    // Every field a case can set is reset before it runs, so one case's listing, index or legs do
    // not leak into the next.
    manifest.legs.clear();
    listedModels.clear();
    index.clear();
    listing = nullptr;
    streamIdleTimeout = 250ms;
    c.arrange(suffix);
    engine_.reset(); // a fresh engine lists the endpoint again
    // Each case must add exactly one receipt to the shared ledger.
    const std::size_t storedBefore = storedReceipts().size();
    const auto started = Steady::now();
    // The harness waits longer than the case's bound, so that a slow run fails on the bound it broke.
    const auto events = chat(request(), std::max<std::chrono::milliseconds>(30s, c.bound + 30s));
    const auto took = Steady::now() - started;
    // Stops this case's writers before the next case rewrites the handlers.
    timers.clear();

    EXPECT_LT(took, c.bound);
    ASSERT_FALSE(events.empty());
    std::string text;
    for (const auto &event : events) {
      if (const auto *delta = event.asDelta()) text += *delta;
    }
    // The flood's text can stop up to one 1,000-character event short of the cap, so it is checked
    // as a range rather than an exact string.
    if (c.leastText > 0) {
      EXPECT_GE(text.size(), c.leastText);
      EXPECT_LE(text.size(), CorvaneEngine::maxAnswerBytes);
    } else {
      EXPECT_EQ(text, c.text);
    }
    const auto &receipt = finalReceipt(events);
    EXPECT_EQ(receipt.status, c.status);
    EXPECT_TRUE(events.back().receiptStored());
    ASSERT_FALSE(receipt.failoverTrace.empty());
    EXPECT_EQ(receipt.failoverTrace[0].outcome, c.outcome);
    EXPECT_EQ(receipt.failoverTrace[0].errorCode, c.errorCode);
    EXPECT_EQ(storedReceipts().size(), storedBefore + 1);
    // No model the engine lists as connected may contain any 12-character run of the key.
    for (const auto &model : runTask(engine()->connectedModels())) {
      EXPECT_TRUE(keyRunsIn(QByteArray::fromStdString(model.liveID), key).empty()) << model.liveID;
    }
  }
  expectChainValid();
  QByteArray ledgerBytes;
  // The main database file and its write-ahead log are both read, since recent writes may sit only
  // in the -wal file.
  for (const char *suffix : {"", "-wal"}) {
    QFile file(QString::fromStdString(ledgerFile.string() + suffix));
    if (file.open(QIODevice::ReadOnly)) ledgerBytes += file.readAll();
  }
  EXPECT_EQ(keyRunsIn(ledgerBytes, key), std::vector<std::string>{}) << "the ledger file holds the key";
}

TEST_F(EngineEndToEnd, ChatCancelledWhileModelsAreListedEndsWithItsReceipt) {
  manifest.legs = {customLeg("answering", 1, 5000)};
  // The listing drips forever, so the chat stays in model discovery until it is dropped.
  listing = [this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "application/json"}});
    keepSending(timers, exchange, "{", 50ms);
  };
  auto stream = std::make_unique<AsyncStream<ChatEvent>>(engine()->chat(request()));
  // A held exchange means the listing request has arrived, so the drop below lands during
  // discovery.
  ASSERT_TRUE(waitUntil([&] { return !held.empty(); }, 30s)) << "no model listing";
  const auto dropped = Steady::now();
  stream.reset();

  ASSERT_TRUE(waitUntil([&] { return !rows("SELECT id FROM receipts_v2").empty(); }, 30s)) << "no receipt stored";
  EXPECT_LT(Steady::now() - dropped, 2s) << "the listing's own deadline is 10 s";
  const auto receipts = storedReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].status, ReceiptV2::Status::cancelled);
  // The chat was dropped before routing, so no chat request was ever sent; the cancelled receipt
  // is the only trace of it.
  EXPECT_TRUE(chatModels.empty()) << "a chat cancelled before routing sends nothing";
  const int connection = held.front()->request().connection;
  EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(connection).has_value(); }, 30s))
      << "the listing is aborted";
  // Stops the dripping writer; the listing exchange stays held until the fixture is destroyed.
  timers.clear();
}
