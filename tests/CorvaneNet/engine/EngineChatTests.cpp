#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"

#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/AnswerBounds.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ManifestClient.h"
#include "Engine/ModelIndexClient.h"
#include "Engine/ReceiptBuilder.h"
#include "Ledger/USDMicros.h"
#include "Net/ProviderRegistry.h"
#include "Net/ProviderError.h"
#include "Platform/Clock.h"
#include "Platform/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

const std::string kGroqKey = "gsk_abcdefghijklmnopqrstuvwxyz0123";
const std::string kOpenAIKey = "sk-live-0123456789abcdefghij";

ModelIndexEntry bundled(std::string_view id) {
  for (const auto &entry : ModelIndexClient::bundledFallback()) {
    if (entry.id == id) return entry;
  }
  throw std::logic_error("no such bundled entry");
}

Candidate groqFree() {
  return {ProviderID::groq, "llama-3.3-70b-versatile", PoolSource::byokFree, PrivacyTier::provider,
          bundled("groq/llama-3.3-70b-versatile")};
}
Candidate openaiPaid() {
  return {ProviderID::openai, "gpt-4o-mini", PoolSource::byokPaid, PrivacyTier::zdr, bundled("openai/gpt-4o-mini")};
}
Candidate localModel() { return {ProviderID::ollama, "llama3.2", PoolSource::onDevice, PrivacyTier::onDevice}; }

QByteArray sse(std::initializer_list<std::string> texts, bool withUsage = true) {
  QByteArray body;
  for (const auto &text : texts) {
    body += "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
  }
  if (withUsage) {
    body += R"(data: {"model":"llama-3.3-70b-versatile","choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":500}})"
            "\n\n";
  }
  body += "data: [DONE]\n\n";
  return body;
}

struct Recorded {
  std::vector<ChatEvent> events;
  CorvaneEngine::ChatOutcome outcome;

  std::vector<ChatEvent::Kind> kinds() const {
    std::vector<ChatEvent::Kind> result;
    for (const auto &event : events) result.push_back(event.kind());
    return result;
  }
  std::string message() const {
    return events.back().asError() ? events.back().asError()->userMessage : std::string("(done)");
  }
};

class EngineChat : public ::testing::Test {
public:
  EngineChat() {
    ledger = std::make_shared<FakeLedger>();
    vault = std::make_shared<FakeVault>();
    transport = std::make_shared<FakeTransport>();
    offline = std::make_shared<FakeOfflineRouter>();
    clock = std::make_shared<ManualClock>();
    signer = std::make_shared<Ed25519SeedSigner>("dev_TEST", std::string(32, '\x07'));
    manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
    manifest.consentVersion = "v1";
    // Model listings (from connected-model discovery) answer with no models; chat requests take
    // the scripted replies in order.
    transport->setHandler([this](const HTTPRequest &request) {
      if (request.url.path().endsWith(QStringLiteral("/models"))) return FakeTransport::Reply::ok(R"({"data":[]})");
      if (chatReplies.empty()) return FakeTransport::Reply::failing(ProviderError::network(URLError::cannotConnectToHost));
      auto reply = chatReplies.front();
      chatReplies.pop_front();
      return reply;
    });
  }

  std::vector<HTTPRequest> chatRequests() const {
    std::vector<HTTPRequest> result;
    for (const auto &request : transport->requests()) {
      if (!request.url.path().endsWith(QStringLiteral("/models"))) result.push_back(request);
    }
    return result;
  }

  std::shared_ptr<CorvaneEngine> engine() {
    if (!engine_) {
      engine_ = CorvaneEngine::create({Platform::macos, transport, vault, ledger, signer, manifest, {}, true, offline,
                                       VaultMode::deviceOnly, clock});
    }
    return engine_;
  }

  static ChatRequest request(std::string text = "Hello there", RouteMode mode = RouteMode::autoSave) {
    ChatRequest r;
    r.messages = {ChatMessage{ChatMessage::Role::user, std::move(text)}};
    r.mode = mode;
    return r;
  }

  Recorded run(ChatRequest r, std::optional<std::vector<Candidate>> candidates, CancelToken token = {}) {
    Recorded recorded;
    auto sink = [&recorded](const ChatEvent &event) { recorded.events.push_back(event); };
    recorded.outcome = runTask(engine()->executeChat(std::move(r), std::nullopt, std::move(candidates), sink, token));
    return recorded;
  }

  /// Runs a chat whose caller cancels it as soon as the first text arrives.
  Recorded runCancellingAtFirstDelta(std::vector<Candidate> candidates) {
    CancelSource source;
    Recorded recorded;
    auto sink = [&recorded, &source](const ChatEvent &event) {
      recorded.events.push_back(event);
      if (event.kind() == ChatEvent::Kind::delta) source.cancel();
    };
    recorded.outcome =
        runTask(engine()->executeChat(request(), std::nullopt, std::move(candidates), sink, source.token()));
    return recorded;
  }

  void expectChainValid() {
    const auto verdict = ReceiptVerifier::verifyChain(ledger->stored, signer->publicKeyRaw());
    EXPECT_TRUE(verdict.ok) << "chain broken at " << verdict.breakAt.value_or(0);
  }

  std::shared_ptr<FakeLedger> ledger;
  std::shared_ptr<FakeVault> vault;
  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<FakeOfflineRouter> offline;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Ed25519SeedSigner> signer;
  FreeRouteManifest manifest;
  std::shared_ptr<CorvaneEngine> engine_;
  std::deque<FakeTransport::Reply> chatReplies;
};

} // namespace

TEST_F(EngineChat, ImmediateEndsStillLeaveASignedStoredReceipt) {
  struct Case {
    const char *name;
    std::vector<ChatMessage> messages;
    RouteMode mode;
    std::optional<std::int64_t> maxTokens;
    bool cancelled;
    ReceiptV2::Status status;
    std::string message;
  };
  const std::string secret = "my key is sk-" + std::string(24, 'a');
  const std::vector<Case> cases = {
      {"no messages", {}, RouteMode::autoSave, std::nullopt, false, ReceiptV2::Status::failed,
       "No model could answer. Add a key or try again later."},
      {"no messages, best", {}, RouteMode::best, std::nullopt, false, ReceiptV2::Status::failed,
       "Connect a key for Best"},
      {"zero budget with a secret", {{ChatMessage::Role::system, secret}}, RouteMode::autoSave, 0, false,
       ReceiptV2::Status::failed, "This looks private \u2014 send with your own key or Offline instead"},
      {"cancelled before start", {{ChatMessage::Role::user, "hi"}}, RouteMode::autoSave, std::nullopt, true,
       ReceiptV2::Status::cancelled, "Message cancelled"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChatRequest r = request();
    r.messages = c.messages;
    r.mode = c.mode;
    r.maxTokens = c.maxTokens;
    CancelSource source;
    if (c.cancelled) source.cancel();
    const auto before = ledger->stored.size();
    const auto recorded = run(r, std::nullopt, source.token());
    ASSERT_EQ(recorded.kinds(), std::vector<ChatEvent::Kind>{ChatEvent::Kind::error});
    EXPECT_EQ(recorded.message(), c.message);
    const auto &receipt = recorded.outcome.receipt;
    EXPECT_EQ(receipt.status, c.status);
    EXPECT_TRUE(receipt.failoverTrace.empty());
    EXPECT_FALSE(receipt.provider.hasValue());
    EXPECT_EQ(receipt.privacyTier, PrivacyTier::onDevice);
    EXPECT_EQ(receipt.modelRequested, "auto");
    EXPECT_EQ(receipt.costBasis, ReceiptV2::CostBasis::unknown);
    EXPECT_FALSE(receipt.keyRef.has_value());
    EXPECT_TRUE(recorded.outcome.receiptStored);
    EXPECT_EQ(ledger->stored.size(), before + 1);
  }
  EXPECT_EQ(transport->sendCount(), 0);
  EXPECT_EQ(vault->keyReads, 0);
  expectChainValid();
}

TEST_F(EngineChat, KeyedAnswerStreamsAndIsReceipted) {
  vault->add(ProviderID::groq, kGroqKey);
  chatReplies.push_back(FakeTransport::Reply::ok(sse({"Hel", "lo"})));
  const auto recorded = run(request(), std::vector<Candidate>{groqFree()});
  EXPECT_EQ(recorded.kinds(), (std::vector<ChatEvent::Kind>{ChatEvent::Kind::delta, ChatEvent::Kind::delta,
                                                            ChatEvent::Kind::attempt, ChatEvent::Kind::done}));
  EXPECT_EQ(recorded.outcome.output, "Hello");
  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  EXPECT_EQ(receipt.id.rfind("rcpt_", 0), 0u);
  EXPECT_EQ(receipt.provider.wrappedValue, ProviderID::groq);
  EXPECT_EQ(receipt.poolSource.wrappedValue, PoolSource::byokFree);
  EXPECT_EQ(receipt.providerCostUSD.wrappedValue, std::optional<std::string>("0"));
  EXPECT_EQ(receipt.costBasis, ReceiptV2::CostBasis::free);
  // 1,000 input and 500 output tokens at the flagship's 4 / 20 USD per million tokens.
  EXPECT_EQ(receipt.savedVsFlagshipUSD.wrappedValue, std::optional<std::string>("0.014"));
  EXPECT_EQ(receipt.usage.source, ReceiptV2::Usage::Source::reported);
  EXPECT_EQ(receipt.modelUsed.wrappedValue, std::optional<std::string>("llama-3.3-70b-versatile"));
  ASSERT_TRUE(receipt.keyRef.has_value());
  EXPECT_EQ(receipt.keyRef->keyLast4.wrappedValue, std::optional<std::string>("0123"));
  EXPECT_TRUE(receipt.ttfbMS.hasValue());
  ASSERT_EQ(receipt.failoverTrace.size(), 1u);
  EXPECT_EQ(receipt.failoverTrace[0].outcome, AttemptOutcome::ok);
  ASSERT_EQ(ledger->stored.size(), 1u);
  EXPECT_EQ(ledger->stored[0], receipt);
  ASSERT_EQ(chatRequests().size(), 1u);
  EXPECT_EQ(chatRequests()[0].header("authorization"), QByteArray("Bearer ") + QByteArray::fromStdString(kGroqKey));
  expectChainValid();
}

TEST_F(EngineChat, RateLimitedPaidAttemptFailsOverAndReleasesItsReservation) {
  vault->add(ProviderID::openai, kOpenAIKey);
  vault->add(ProviderID::groq, kGroqKey);
  chatReplies.push_back(FakeTransport::Reply::withStatus(429, "{}", {{"retry-after", "2.2"}}));
  chatReplies.push_back(FakeTransport::Reply::ok(sse({"ok"})));
  const auto recorded = run(request(), std::vector<Candidate>{openaiPaid(), groqFree()});
  const auto &trace = recorded.outcome.receipt.failoverTrace;
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].provider, ProviderID::openai);
  EXPECT_EQ(trace[0].outcome, AttemptOutcome::errorRetryable);
  EXPECT_EQ(trace[0].httpStatus, 429);
  EXPECT_EQ(trace[0].retryAfterS, 3.0);
  EXPECT_EQ(trace[1].outcome, AttemptOutcome::ok);
  EXPECT_EQ(recorded.events.front().kind(), ChatEvent::Kind::attempt) << "the failed attempt is announced first";
  EXPECT_EQ(recorded.outcome.receipt.status, ReceiptV2::Status::ok);

  // The refused paid attempt spent nothing, and its request carried the budget it reserved for.
  ASSERT_EQ(ledger->reservationOrder.size(), 1u);
  const auto &reservation = ledger->reservations[ledger->reservationOrder[0]];
  EXPECT_GT(reservation.worstCaseMicros, 0);
  EXPECT_TRUE(reservation.settled);
  EXPECT_EQ(reservation.settledMicros, std::optional<std::int64_t>(0));
  const auto body = JSON::parse(chatRequests()[0].body->toStdString());
  EXPECT_EQ(body.value("max_completion_tokens", 0), 4096);
}

TEST_F(EngineChat, AttemptThatCannotBeSentReleasesItsReservation) {
  // A custom endpoint whose address is missing: the attempt holds a reservation but sends nothing.
  vault->add(ProviderID::custom, kOpenAIKey);
  Candidate custom = openaiPaid();
  custom.provider = ProviderID::custom;
  const auto recorded = run(request(), std::vector<Candidate>{custom});
  const auto &trace = recorded.outcome.receipt.failoverTrace;
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].errorCode, std::optional<std::string>("unsupported_provider"));
  ASSERT_EQ(ledger->reservationOrder.size(), 1u);
  const auto &reservation = ledger->reservations[ledger->reservationOrder[0]];
  EXPECT_GT(reservation.worstCaseMicros, 0);
  EXPECT_TRUE(reservation.settled);
  EXPECT_EQ(reservation.settledMicros, std::optional<std::int64_t>(0));
  EXPECT_TRUE(chatRequests().empty());
}

TEST_F(EngineChat, KeyedSkipsReachTheTraceBeforeTheNextAttempt) {
  // openai has no key; groq's reservation is refused; the local model answers.
  vault->add(ProviderID::groq, kGroqKey);
  ledger->refuseReservations = true;
  offline->scripts.push_back({{"local answer"}, nullptr});
  auto paidGroq = groqFree();
  paidGroq.poolSource = PoolSource::byokPaid;
  paidGroq.index = bundled("openai/gpt-4o-mini");
  const auto recorded = run(request(), std::vector<Candidate>{openaiPaid(), paidGroq, localModel()});
  const auto &trace = recorded.outcome.receipt.failoverTrace;
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0].skipReason, SkipReason::noKey);
  EXPECT_EQ(trace[1].skipReason, SkipReason::capBlocked);
  EXPECT_EQ(trace[2].outcome, AttemptOutcome::ok);
  EXPECT_EQ(recorded.kinds().front(), ChatEvent::Kind::attempt);
  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.modelUsed.wrappedValue, std::optional<std::string>("llama3.2"));
  EXPECT_EQ(receipt.costBasis, ReceiptV2::CostBasis::free);
  EXPECT_FALSE(receipt.keyRef.has_value());
  EXPECT_TRUE(chatRequests().empty());
  EXPECT_EQ(offline->maxTokensSeen, std::vector<std::int64_t>{4096});
}

TEST_F(EngineChat, EndingsTable) {
  struct Case {
    const char *name;
    std::function<void(EngineChat &)> script;
    std::vector<Candidate> candidates;
    ReceiptV2::Status status;
    std::string message;
    std::string output;
    bool answered; // the receipt says a model answered, so the screens show its cost
  };
  const std::vector<Case> cases = {
      {"error after the first chunk is partial",
       [](EngineChat &t) {
         auto reply = FakeTransport::Reply::ok(sse({"half"}, false).chopped(14)); // without "[DONE]"
         reply.bodyError = ProviderError::network(URLError::networkConnectionLost);
         t.chatReplies.push_back(reply);
       },
       {groqFree(), openaiPaid()}, ReceiptV2::Status::partial,
       "The response stopped. You can continue with another model.", "", true},
      {"empty local stream",
       [](EngineChat &t) { t.offline->scripts.push_back({{}, nullptr}); },
       {localModel()}, ReceiptV2::Status::failed, "No model could answer. Add a key or try again later.", "", false},
      {"key refused with 401",
       [](EngineChat &t) {
         t.vault->add(ProviderID::openai, kOpenAIKey);
         t.chatReplies.push_back(FakeTransport::Reply::withStatus(401, R"({"error":{"message":"bad key"}})"));
       },
       {openaiPaid()}, ReceiptV2::Status::failed, "Key rejected \u2014 reconnect", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vault->add(ProviderID::groq, kGroqKey);
    c.script(*this);
    const auto recorded = run(request(), c.candidates);
    EXPECT_EQ(recorded.outcome.receipt.status, c.status);
    EXPECT_EQ(recorded.message(), c.message);
    EXPECT_EQ(recorded.outcome.output, c.output);
    EXPECT_EQ(recorded.outcome.receipt.answered(), c.answered);
  }
  EXPECT_EQ(ledger->stored[1].failoverTrace.back().errorCode, std::optional<std::string>("empty_response"));
  EXPECT_EQ(ledger->stored[2].failoverTrace.back().httpStatus, std::optional<std::int64_t>(401));
  expectChainValid();
}

TEST_F(EngineChat, CancellingWhileDeltasArriveEndsTheAttemptAndSettlesAtTheWorstCase) {
  vault->add(ProviderID::openai, kOpenAIKey);
  chatReplies.push_back(FakeTransport::Reply::ok(sse({"one", "two", "three"})));
  const Recorded recorded = runCancellingAtFirstDelta(std::vector<Candidate>{openaiPaid()});

  EXPECT_EQ(recorded.kinds(), (std::vector<ChatEvent::Kind>{ChatEvent::Kind::delta, ChatEvent::Kind::attempt,
                                                            ChatEvent::Kind::error}));
  EXPECT_EQ(recorded.message(), "Message cancelled");
  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.status, ReceiptV2::Status::cancelled);
  ASSERT_EQ(receipt.failoverTrace.size(), 1u);
  EXPECT_EQ(receipt.failoverTrace[0].outcome, AttemptOutcome::cancelled);
  EXPECT_TRUE(receipt.ttfbMS.hasValue());
  EXPECT_TRUE(receipt.answered()) << "the model had begun answering, and the request is charged";
  EXPECT_EQ(recorded.outcome.output, "");
  EXPECT_TRUE(recorded.outcome.receiptStored);
  // The answer's usage never came, so the ledger keeps the reserved worst case as spent.
  ASSERT_EQ(ledger->reservationOrder.size(), 1u);
  const auto &reservation = ledger->reservations[ledger->reservationOrder[0]];
  EXPECT_TRUE(reservation.settled);
  EXPECT_EQ(reservation.settledMicros, std::nullopt);
  EXPECT_EQ(transport->droppedBodies(), 1) << "the answer's body is no longer read";
}

TEST_F(EngineChat, KeyReferenceIsTheLatestAttemptThatGotPastItsChecks) {
  struct Case {
    const char *name;
    std::string openaiKey;
    std::vector<FakeTransport::Reply> replies;
    std::vector<Candidate> candidates;
    std::optional<ReceiptV2::KeyReference> keyRef;
  };
  const ReceiptV2::KeyReference openaiRef{VaultMode::deviceOnly, std::string("ghij")};
  const std::vector<Case> cases = {
      {"a later candidate skipped for want of a key", kOpenAIKey, {FakeTransport::Reply::withStatus(503, "{}")},
       {openaiPaid(), groqFree()}, openaiRef},
      {"a later local attempt clears it", kOpenAIKey, {FakeTransport::Reply::withStatus(503, "{}")},
       {openaiPaid(), groqFree(), localModel()}, std::nullopt},
      {"a key too short to show its last four", "sk-short-key", {FakeTransport::Reply::ok(sse({"ok"}))},
       {openaiPaid()}, ReceiptV2::KeyReference{VaultMode::deviceOnly, std::nullopt}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vault = std::make_shared<FakeVault>();
    engine_.reset();
    vault->add(ProviderID::openai, c.openaiKey);
    for (const auto &reply : c.replies) chatReplies.push_back(reply);
    offline->scripts.push_back({{"local answer"}, nullptr});
    const auto recorded = run(request(), c.candidates);
    EXPECT_EQ(recorded.outcome.receipt.keyRef, c.keyRef);
    EXPECT_EQ(ledger->stored.back(), recorded.outcome.receipt);
    chatReplies.clear();
    offline->scripts.clear();
  }
  // The short key's reference is written with a null last four, never an empty text.
  EXPECT_TRUE(dumpJSON(ledger->stored.back().toJSON()).find(R"("key_last4":null)") != std::string::npos);
  expectChainValid();
}

TEST_F(EngineChat, StreamEndingWhileTheChatIsCancelledKeepsItsUsageAndSettlesAtCost) {
  vault->add(ProviderID::openai, kOpenAIKey);
  chatReplies.push_back(FakeTransport::Reply::ok(sse({"whole answer"})));
  const Recorded recorded = runCancellingAtFirstDelta(std::vector<Candidate>{openaiPaid()});

  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.status, ReceiptV2::Status::cancelled);
  EXPECT_EQ(receipt.usage, (ReceiptV2::Usage{std::int64_t{1000}, std::int64_t{500}, ReceiptV2::Usage::Source::reported}));
  ASSERT_TRUE(receipt.providerCostUSD.hasValue());
  ASSERT_EQ(ledger->reservationOrder.size(), 1u);
  const auto &reservation = ledger->reservations[ledger->reservationOrder[0]];
  EXPECT_TRUE(reservation.settled);
  ASSERT_TRUE(reservation.settledMicros.has_value()) << "settled at the reported cost, not the worst case";
  EXPECT_EQ(*reservation.settledMicros, USDMicros::parse(*receipt.providerCostUSD));
  EXPECT_LT(*reservation.settledMicros, reservation.worstCaseMicros);
}

TEST_F(EngineChat, ReportedCountsBeyondTheExactRangeAreUnknownUsage) {
  vault->add(ProviderID::groq, kGroqKey);
  QByteArray body = "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", "hi"}}}}}}}.dump()) +
                    "\n\n";
  body += R"(data: {"choices":[],"usage":{"prompt_tokens":9223372036854775296,"completion_tokens":5}})"
          "\n\ndata: [DONE]\n\n";
  chatReplies.push_back(FakeTransport::Reply::ok(body));
  const auto recorded = run(request(), std::vector<Candidate>{groqFree()});
  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  EXPECT_FALSE(receipt.usage.inputTokens.hasValue());
  EXPECT_EQ(receipt.usage.outputTokens.wrappedValue, std::optional<std::int64_t>(5));
  EXPECT_EQ(receipt.usage.source, ReceiptV2::Usage::Source::unknown);
  EXPECT_TRUE(recorded.outcome.receiptStored);
}

TEST_F(EngineChat, BuiltInManifestWithoutTheFreePoolHostFallsThroughToTheLocalModel) {
  ASSERT_FALSE(ProviderRegistry::baseURL(ProviderID::rizeduzo).has_value()) << "this build names a free-pool host";
  manifest = ManifestClient::bundledFallback();
  ConsentState consent;
  consent.freeCloud = ConsentState::FreeCloud{manifest.consentVersion, "2025-06-01T00:00:00.000Z"};
  ledger->consentState = consent;
  offline->candidates = {localModel()};
  offline->scripts.push_back({{"local answer"}, nullptr});
  const auto recorded = run(request(), std::nullopt);

  const auto &receipt = recorded.outcome.receipt;
  EXPECT_EQ(receipt.status, ReceiptV2::Status::ok);
  EXPECT_EQ(recorded.outcome.output, "local answer");
  ASSERT_FALSE(receipt.failoverTrace.empty());
  EXPECT_EQ(receipt.failoverTrace.front().provider, ProviderID::rizeduzo);
  EXPECT_EQ(receipt.failoverTrace.front().outcome, AttemptOutcome::skipped);
  EXPECT_EQ(receipt.failoverTrace.front().skipReason, SkipReason::killSwitch);
  EXPECT_EQ(receipt.failoverTrace.back().provider, ProviderID::ollama);
  for (const auto &entry : receipt.failoverTrace) {
    EXPECT_NE(entry.errorCode, std::optional<std::string>("unsupported_provider"));
  }
}

TEST_F(EngineChat, ReceiptSurvivesChainConflictsAndSaysWhenItIsLost) {
  vault->add(ProviderID::groq, kGroqKey);
  transport->setHandler([](const HTTPRequest &) { return FakeTransport::Reply::ok(sse({"x"})); });
  ledger->conflictsToInject = 1;
  auto recorded = run(request(), std::vector<Candidate>{groqFree()});
  EXPECT_TRUE(recorded.outcome.receiptStored);
  EXPECT_TRUE(recorded.events.back().receiptStored());
  EXPECT_EQ(ledger->stored.size(), 1u);

  ledger->conflictsToInject = 100;
  recorded = run(request(), std::vector<Candidate>{groqFree()});
  EXPECT_FALSE(recorded.outcome.receiptStored);
  EXPECT_FALSE(recorded.events.back().receiptStored());
  EXPECT_EQ(ledger->stored.size(), 1u);
  ledger->conflictsToInject = 0;

  // Two chats finishing together are both stored, each linked to the one before.
  auto first = engine()->executeChat(request(), std::nullopt, std::vector<Candidate>{groqFree()}, nullptr, {});
  auto second = engine()->executeChat(request(), std::nullopt, std::vector<Candidate>{groqFree()}, nullptr, {});
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(ledger->stored.size(), 3u);
  expectChainValid();
}

TEST_F(EngineChat, CancellingAStalledLocalAnswerEndsItWithoutWaitingForTheModel) {
  offline->scripts.push_back({{"first"}, nullptr, true});
  CancelSource source;
  Recorded recorded;
  auto sink = [&recorded, &source](const ChatEvent &event) {
    recorded.events.push_back(event);
    if (event.kind() == ChatEvent::Kind::delta) postToCurrentThread([&source] { source.cancel(); });
  };
  recorded.outcome =
      runTask(engine()->executeChat(request(), std::nullopt, std::vector<Candidate>{localModel()}, sink, source.token()),
              std::chrono::seconds(5));
  EXPECT_EQ(recorded.outcome.receipt.status, ReceiptV2::Status::cancelled);
  EXPECT_EQ(recorded.message(), "Message cancelled");
  EXPECT_TRUE(recorded.outcome.receiptStored);
  ASSERT_EQ(offline->openStreams.size(), 1u);
  EXPECT_TRUE(offline->openStreams[0].isTerminated()) << "the local model's stream was told to stop";
}

TEST(EngineUserMessage, Precedence) {
  ReceiptV2 receipt;
  FailoverTraceEntry consent;
  consent.outcome = AttemptOutcome::skipped;
  consent.skipReason = SkipReason::consentMissing;
  FailoverTraceEntry authFree;
  authFree.errorCode = "auth";
  authFree.poolSource = PoolSource::freeCloud;
  FailoverTraceEntry authKey = authFree;
  authKey.poolSource = PoolSource::byokPaid;
  struct Case {
    ReceiptV2::Status status;
    std::vector<FailoverTraceEntry> trace;
    bool secret;
    RouteMode mode;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ReceiptV2::Status::cancelled, {consent}, true, RouteMode::best, "Message cancelled"},
      {ReceiptV2::Status::partial, {}, true, RouteMode::best, "The response stopped. You can continue with another model."},
      {ReceiptV2::Status::failed, {consent}, true, RouteMode::best,
       "This looks private \u2014 send with your own key or Offline instead"},
      {ReceiptV2::Status::failed, {authKey, consent}, false, RouteMode::best, "Accept the free cloud terms to send this message."},
      {ReceiptV2::Status::failed, {authKey}, false, RouteMode::autoSave, "Key rejected \u2014 reconnect"},
      {ReceiptV2::Status::failed, {authFree}, false, RouteMode::autoSave,
       "No model could answer. Add a key or try again later."},
      {ReceiptV2::Status::failed, {}, false, RouteMode::best, "Connect a key for Best"},
      {ReceiptV2::Status::failed, {}, false, RouteMode::fast, "No model could answer. Add a key or try again later."},
  };
  for (const auto &c : cases) {
    receipt.status = c.status;
    EXPECT_EQ(CorvaneEngine::userMessage(receipt, c.trace, c.secret, c.mode), c.expected);
  }
}

TEST(AnswerBounds, AnAnswerGrowingToTheCapNeverHoldsMoreThanTheCapAndIsCopiedOnceAtMostPastTheReserve) {
  // 1000-byte pieces up to the cap, as a flood brings them.
  const std::string piece(1000, 'f');
  std::string text;
  std::size_t largest = 0;
  int copiesPastReserve = 0;
  while (AnswerBounds::fits(text.size(), piece.size())) {
    const char *before = text.data();
    AnswerBounds::append(text, piece);
    if (text.data() != before && text.size() > AnswerBounds::reserveWholeFrom) ++copiesPastReserve;
    largest = std::max(largest, text.capacity());
  }
  EXPECT_GT(text.size(), AnswerBounds::maxBytes - piece.size());
  EXPECT_LE(largest, AnswerBounds::maxBytes);
  EXPECT_LE(copiesPastReserve, 1);
  EXPECT_EQ(text.find_first_not_of('f'), std::string::npos);
}

// The receipt's times and token counts: what a receipt can carry exactly, and nothing else.
TEST(ReceiptNumbers, MillisecondsRoundHalfAwayAndCountsStayExact) {
  constexpr std::int64_t largest = ReceiptV2::maxExactInteger;
  const std::pair<double, std::int64_t> millis[] = {
      {0.0, 0},   {0.4999, 0}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.4, 0}, {-3.0, 0},
      {1e300, largest}, {static_cast<double>(largest) + 4096.0, largest}, {12345.49, 12345},
  };
  for (const auto &[in, out] : millis) EXPECT_EQ(ReceiptBuilder::roundedMillis(in), out) << in;
  const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> counts[] = {
      {std::nullopt, std::nullopt}, {0, 0}, {largest, largest}, {largest + 1, std::nullopt}, {-largest, -largest},
  };
  for (const auto &[in, out] : counts) EXPECT_EQ(ReceiptBuilder::exactCount(in), out);
}
