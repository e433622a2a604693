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

// Two custom endpoints, the first refusing its key outright: the model listing moves on to the
// second endpoint within the same call, a send reaches the second, the first stays marked
// refused, and neither server ever sees the other's key.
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
  EXPECT_EQ(authorizationsAt(refusing), std::vector<QByteArray>{bearerWrong});
  EXPECT_EQ(authorizationsAt(working), (std::vector<QByteArray>{bearerRight, bearerRight}));
}

} // namespace
} // namespace corvane
