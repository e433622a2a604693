// The engine with the real vault and the real transport against scripted endpoints on 127.0.0.1
// that the user reaches with two custom accounts: a refusal of the first key is answered with the
// second key's reply, and the first key cools; an endpoint that refuses its key outright leaves
// another endpoint to list its models and answer.
#include "Keys/AccountFailoverTransport.h"
#include "VaultFixture.h"

#include "EngineFakes.h"
#include "ScriptedHttpServer.h"

#include "Crypto/ReceiptSigning.h"
#include "Engine/CorvaneEngine.h"
#include "Net/URLSessionTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace corvane {
namespace {

using test::runTask;
using test::ScriptedHttpServer;

const std::string kFirst = "ck-first-0123456789abcdef";
const std::string kSecond = "ck-second-0123456789abcdef";

QByteArray textEvent(const std::string &text) {
  return "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
}

/// The engine over the vault and the real transport, through the account failover transport,
/// with a price for the endpoints' model "served-model".
std::shared_ptr<CorvaneEngine> engineOver(test::VaultFixture &f) {
  auto ledger = std::make_shared<test::FakeLedger>();
  ledger->consentState.freeCloud =
      RequiredNullable<ConsentState::FreeCloud>(ConsentState::FreeCloud{"v1", "2026-01-01T00:00:00.000Z"});
  FreeRouteManifest manifest;
  manifest.consentVersion = "v1";
  manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
  ModelIndexEntry priced;
  priced.id = "custom/served-model";
  priced.name = "served-model";
  priced.contextLength = RequiredNullable<std::int64_t>(128000);
  priced.inputPerMTokUSD = RequiredNullable<std::string>(std::string("1"));
  priced.outputPerMTokUSD = RequiredNullable<std::string>(std::string("2"));
  priced.qualityRank = RequiredNullable<std::int64_t>(1);

  auto transport = std::make_shared<AccountFailoverTransport>(std::make_shared<URLSessionTransport>(), f.vault, f.clock);
  auto signer = std::make_shared<Ed25519SeedSigner>("dev_E2E", std::string(32, '\x07'));
  return CorvaneEngine::create({Platform::macos, transport, f.vault, ledger, signer, manifest, {priced}, true, nullptr,
                                VaultMode::deviceOnly, SystemClock::shared()});
}

ChatRequest servedModelRequest() {
  ChatRequest request;
  request.messages = {ChatMessage{ChatMessage::Role::user, "Hello there"}};
  request.mode = RouteMode::manual;
  request.manualModel = ManualModel{"custom", "served-model"};
  return request;
}

std::string textOf(const std::vector<ChatEvent> &events) {
  std::string text;
  for (const auto &event : events) {
    if (const auto *delta = event.asDelta()) text += *delta;
  }
  return text;
}

TEST(KeyFailoverEndToEnd, ARefusedKeyIsAnsweredWithTheNextKeyAndCools) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.isListening());
  std::vector<QByteArray> authorizations;
  server.setHandler([&](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const auto authorization = exchange->request().header("Authorization").value_or("");
    if (exchange->request().target.endsWith("/models")) {
      exchange->respond(200, {{"Content-Type", "application/json"}}, R"({"data":[{"id":"served-model"}]})");
      return;
    }
    authorizations.push_back(authorization);
    if (authorization == "Bearer " + QByteArray::fromStdString(kFirst)) {
      exchange->respond(429, {{"Content-Type", "application/json"}}, R"({"error":"slow down"})");
      return;
    }
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk(textEvent("Hel") + textEvent("lo"));
    exchange->sendChunk("data: [DONE]\n\n");
    exchange->endChunks();
  });

  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
  const std::string endpoint = server.url(QStringLiteral("/v1")).toString().toStdString();
  const auto first = f.add(ProviderID::custom, "First", kFirst, endpoint);
  f.add(ProviderID::custom, "Second", kSecond, endpoint);

  auto engine = engineOver(f);
  const auto events = runTask(engine->chat(servedModelRequest()).collect());
  EXPECT_EQ(textOf(events), "Hello");
  ASSERT_TRUE(events.back().asDone()) << "the caller saw one successful answer";
  EXPECT_EQ(events.back().asDone()->failoverTrace.size(), 1u);
  EXPECT_EQ(events.back().asDone()->poolSource.wrappedValue, PoolSource::byokPaid);
  EXPECT_EQ(authorizations, (std::vector<QByteArray>{"Bearer " + QByteArray::fromStdString(kFirst),
                                                     "Bearer " + QByteArray::fromStdString(kSecond)}));
  EXPECT_EQ(runTask(f.vault->key("custom")), kSecond);
  EXPECT_EQ(runTask(f.vault->orderedKeys(ProviderID::custom)).back().account.id, first.id) << "the first key cools";
}

/// The Authorization headers a server received, in order.
std::vector<QByteArray> authorizationsAt(const ScriptedHttpServer &server) {
  std::vector<QByteArray> seen;
  for (const auto &request : server.requests()) seen.push_back(request.header("Authorization").value_or(""));
  return seen;
}

// Two custom endpoints, the first refusing its key outright: each is listed through its own key,
// the first contributes no model, a send reaches the second, the first stays marked refused, and
// neither server ever sees the other's key.
TEST(KeyFailoverEndToEnd, AnEndpointThatRefusesItsKeyLeavesTheNextToListAndAnswer) {
  const std::string wrong = "ck-wrong-0123456789abcdef";
  const std::string right = "ck-right-0123456789abcdef";
  ScriptedHttpServer refusing;
  ScriptedHttpServer working;
  ASSERT_TRUE(refusing.isListening() && working.isListening());
  refusing.setHandler([](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
  });
  working.setHandler([&](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    if (exchange->request().header("Authorization") != std::optional<QByteArray>("Bearer " + QByteArray::fromStdString(right))) {
      exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
    } else if (exchange->request().target.endsWith("/models")) {
      exchange->respond(200, {{"Content-Type", "application/json"}}, R"({"data":[{"id":"served-model"}]})");
    } else {
      exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
      exchange->sendChunk(textEvent("Hel") + textEvent("lo") + "data: [DONE]\n\n");
      exchange->endChunks();
    }
  });

  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
  const auto first = f.add(ProviderID::custom, "First", wrong, refusing.url(QStringLiteral("/v1")).toString().toStdString());
  const auto second = f.add(ProviderID::custom, "Second", right, working.url(QStringLiteral("/v1")).toString().toStdString());
  auto engine = engineOver(f);

  // The listing behind the picker: the first endpoint refuses, the second lists its model.
  const auto models = runTask(engine->connectedModels());
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].provider, ProviderID::custom);
  EXPECT_EQ(models[0].liveID, "served-model");
  EXPECT_EQ(f.vault->refusals(), (std::map<std::string, std::int64_t>{{first.id, 401}})) << "still shown refused";
  EXPECT_EQ(runTask(f.vault->activeAccountID(ProviderID::custom)), second.id);

  const auto events = runTask(engine->chat(servedModelRequest()).collect());
  EXPECT_EQ(textOf(events), "Hello");
  ASSERT_TRUE(events.back().asDone());
  EXPECT_EQ(events.back().asDone()->poolSource.wrappedValue, PoolSource::byokPaid);

  // Each key went to its own endpoint only.
  const QByteArray bearerWrong = "Bearer " + QByteArray::fromStdString(wrong);
  const QByteArray bearerRight = "Bearer " + QByteArray::fromStdString(right);
  // The refusing endpoint is asked again for its list at the send, with its own key only.
  EXPECT_EQ(authorizationsAt(refusing), (std::vector<QByteArray>{bearerWrong, bearerWrong}));
  EXPECT_EQ(authorizationsAt(working), (std::vector<QByteArray>{bearerRight, bearerRight}));
}

/// One custom endpoint on 127.0.0.1: it lists its models and answers with its own name, but only
/// to `key`; `chatStatus`, when set, answers every chat request with that status instead.
struct Endpoint {
  Endpoint(std::string name, std::string key, std::vector<std::string> models)
      : name(std::move(name)), key(std::move(key)), models(std::move(models)) {
    server.setHandler([this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
      if (exchange->request().header("Authorization") != std::optional<QByteArray>("Bearer " + QByteArray::fromStdString(this->key))) {
        exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
      } else if (exchange->request().target.endsWith("/models")) {
        JSON listed = JSON::array();
        for (const auto &model : this->models) listed.push_back({{"id", model}});
        exchange->respond(200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(JSON{{"data", listed}}.dump()));
      } else if (chatStatus) {
        exchange->respond(*chatStatus, {{"Content-Type", "application/json"}, {"Retry-After", "30"}}, R"({"error":"no"})");
      } else {
        exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
        exchange->sendChunk(textEvent("from " + this->name) + "data: [DONE]\n\n");
        exchange->endChunks();
      }
    });
  }
  std::string baseURL() const { return server.url(QStringLiteral("/v1")).toString().toStdString(); }
  long chats() const {
    return std::count_if(server.requests().begin(), server.requests().end(),
                         [](const test::RecordedRequest &r) { return r.target.endsWith("/chat/completions"); });
  }

  std::string name;
  std::string key;
  std::vector<std::string> models;
  std::optional<int> chatStatus;
  ScriptedHttpServer server;
};

/// A manual send of `model` as endpoint `at` listed it.
ChatRequest pickedFrom(const Endpoint &at, std::string model) {
  ChatRequest request = servedModelRequest();
  request.manualModel = ManualModel{"custom", std::move(model), at.baseURL()};
  return request;
}

/// The models listed, as "model@endpoint base URL".
std::set<std::string> listedModels(const std::vector<ConnectedModel> &models) {
  std::set<std::string> listed;
  for (const auto &model : models) listed.insert(model.liveID + "@" + model.endpoint.value_or("none"));
  return listed;
}

const std::string kKeyA = "ck-endpoint-a-0123456789";
const std::string kKeyB = "ck-endpoint-b-0123456789";

// Two endpoints that both serve "served-model": each is listed through its own key, a model goes
// only to the endpoint that listed it, and a later listing does not move it.
TEST(KeyFailoverEndToEnd, EachEndpointListsAndServesItsOwnModels) {
  Endpoint a("A", kKeyA, {"served-model", "a-only"});
  Endpoint b("B", kKeyB, {"served-model", "b-only"});
  ASSERT_TRUE(a.server.isListening() && b.server.isListening());
  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
  f.add(ProviderID::custom, "Alpha", kKeyA, a.baseURL());
  f.add(ProviderID::custom, "Beta", kKeyB, b.baseURL());
  auto engine = engineOver(f);
  // Every call lists both endpoints again: a later listing must not move a picked model.
  engine->modelCacheTTL = std::chrono::seconds(0);

  EXPECT_EQ(listedModels(runTask(engine->connectedModels())),
            (std::set<std::string>{"served-model@" + a.baseURL(), "a-only@" + a.baseURL(),
                                   "served-model@" + b.baseURL(), "b-only@" + b.baseURL()}));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(textOf(runTask(engine->chat(pickedFrom(b, "served-model")).collect())), "from B");
  }
  EXPECT_EQ(textOf(runTask(engine->chat(pickedFrom(a, "served-model")).collect())), "from A");
  EXPECT_EQ(a.chats(), 1);
  EXPECT_EQ(b.chats(), 2);
}

// B's model picked while B cannot be used: the send names B and nothing reaches A.
TEST(KeyFailoverEndToEnd, AnUnusableEndpointIsNamedAndNothingGoesElsewhere) {
  struct Case {
    const char *name;
    std::function<void(test::VaultFixture &, const MacAccount &, Endpoint &)> spoil;
    const char *says;
    /// Chat requests B receives over both sends.
    long chatsAtB;
  };
  const Case cases[] = {
      {"refused", [](auto &, auto &, Endpoint &b) { b.key = "ck-another-key-0123456789"; }, " refused its key", 2},
      {"paused", [](auto &f, auto &account, auto &) { runTask(f.vault->setEnabled(false, account.id)); }, " is paused", 0},
      {"removed", [](auto &f, auto &account, auto &) { runTask(f.vault->removeAccount(account.id)); },
       " is no longer connected", 0},
      {"cooling", [](auto &, auto &, Endpoint &b) { b.chatStatus = 429; }, " is cooling down", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Endpoint a("A", kKeyA, {"served-model"});
    Endpoint b("B", kKeyB, {"served-model"});
    ASSERT_TRUE(a.server.isListening() && b.server.isListening());
    test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
    f.add(ProviderID::custom, "Alpha", kKeyA, a.baseURL());
    const auto beta = f.add(ProviderID::custom, "Beta", kKeyB, b.baseURL());
    auto engine = engineOver(f);
    ASSERT_EQ(runTask(engine->connectedModels()).size(), 2u);

    c.spoil(f, beta, b);
    // Twice: the second send meets what the first one left (a refusal noted, a cooldown).
    for (int send = 0; send < 2; ++send) {
      const auto events = runTask(engine->chat(pickedFrom(b, "served-model")).collect());
      ASSERT_TRUE(events.back().asError());
      EXPECT_EQ(events.back().asError()->userMessage.rfind("The endpoint " + b.baseURL() + c.says, 0), 0u)
          << events.back().asError()->userMessage;
      EXPECT_EQ(textOf(events), "");
    }
    EXPECT_EQ(a.chats(), 0) << "nothing went to the other endpoint";
    EXPECT_EQ(b.chats(), c.chatsAtB);
  }
}

// An endpoint whose key was refused, removed and added again with a working key: its models are
// listed at the next listing and answer.
TEST(KeyFailoverEndToEnd, AnEndpointAddedAgainWithAWorkingKeyShowsItsModels) {
  Endpoint a("A", kKeyA, {"a-only"});
  Endpoint b("B", kKeyB, {"b-only", "served-model"});
  ASSERT_TRUE(a.server.isListening() && b.server.isListening());
  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
  f.add(ProviderID::custom, "Alpha", kKeyA, a.baseURL());
  const auto wrong = f.add(ProviderID::custom, "Beta", "ck-wrong-key-0123456789", b.baseURL());
  auto engine = engineOver(f);
  const auto before = listedModels(runTask(engine->connectedModels()));
  EXPECT_TRUE(before.contains("a-only@" + a.baseURL()));
  EXPECT_FALSE(before.contains("b-only@" + b.baseURL()));

  runTask(f.vault->removeAccount(wrong.id));
  f.add(ProviderID::custom, "Beta", kKeyB, b.baseURL());
  const auto after = listedModels(runTask(engine->connectedModels()));
  EXPECT_TRUE(after.contains("b-only@" + b.baseURL()));
  EXPECT_TRUE(after.contains("a-only@" + a.baseURL()));
  EXPECT_EQ(textOf(runTask(engine->chat(pickedFrom(b, "served-model")).collect())), "from B");
  EXPECT_EQ(a.chats(), 0);
}

} // namespace
} // namespace corvane
