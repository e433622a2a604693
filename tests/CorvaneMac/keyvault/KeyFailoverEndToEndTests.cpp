// The engine with the real vault and the real transport against a scripted endpoint on 127.0.0.1
// that the user reaches with two custom accounts: a refusal of the first key is answered with the
// second key's reply, and the first key cools.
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
  auto engine = CorvaneEngine::create({Platform::macos, transport, f.vault, ledger, signer, manifest, {priced}, true, nullptr,
                                       VaultMode::deviceOnly, SystemClock::shared()});
  ChatRequest request;
  request.messages = {ChatMessage{ChatMessage::Role::user, "Hello there"}};
  request.mode = RouteMode::manual;
  request.manualModel = ManualModel{"custom", "served-model"};
  const auto events = runTask(engine->chat(request).collect());

  std::string text;
  for (const auto &event : events) {
    if (const auto *delta = event.asDelta()) text += *delta;
  }
  EXPECT_EQ(text, "Hello");
  ASSERT_TRUE(events.back().asDone()) << "the caller saw one successful answer";
  EXPECT_EQ(events.back().asDone()->failoverTrace.size(), 1u);
  EXPECT_EQ(events.back().asDone()->poolSource.wrappedValue, PoolSource::byokPaid);
  EXPECT_EQ(authorizations, (std::vector<QByteArray>{"Bearer " + QByteArray::fromStdString(kFirst),
                                                     "Bearer " + QByteArray::fromStdString(kSecond)}));
  EXPECT_EQ(runTask(f.vault->key("custom")), kSecond);
  EXPECT_EQ(runTask(f.vault->orderedKeys(ProviderID::custom)).back().account.id, first.id) << "the first key cools";
}

} // namespace
} // namespace corvane
