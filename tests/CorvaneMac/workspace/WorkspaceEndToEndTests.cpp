// The workspace end to end: real SQLite files in a private storage folder, the private test
// keyring holding the receipt signer and the keys, the real engine over the real transport, and a
// scripted OpenAI-compatible server on 127.0.0.1 added as the user's custom endpoint. A plan reply
// runs a fake vendor tool through the real plan runner.

#include "WorkspaceFixture.h"

#include "../../CorvaneNet/secrets/KeyringFixtures.h"
#include "../plans/PlanTestSupport.h"
#include "../../CorvaneMacCore/AgentTestSupport.h"

#include "Bots/MacPlan.h"
#include "Crypto/ReceiptVerifier.h"
#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"
#include "Plans/MacPlanDetector.h"
#include "Plans/MacPlanRunner.h"
#include "Vault/LibsecretSecretItemStore.h"

#include <fstream>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

constexpr const char *kModel = "served-model";

QByteArray textEvent(const std::string &text) {
  return "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
}

QByteArray usageEvent() {
  return "data: " +
         QByteArray::fromStdString(JSON{{"model", kModel},
                                        {"choices", JSON::array()},
                                        {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}}}}
                                       .dump()) +
         "\n\n";
}

struct EndToEnd {
  PrivateStorage files;
  fs::path storage = files.root() / "Corvane";
  fs::path home = files.root() / "home";
  fs::path tools = files.root() / "tools";
  std::shared_ptr<SecretItemStore> keyring = makeBackend(Backend::keyring);
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  ScriptedHttpServer server;
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> held;
  bool stallNext = false;
  std::unique_ptr<MacRouterWorkspaceModel> model;

  EndToEnd() {
    server.setHandler([this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
      const QByteArray &target = exchange->request().target;
      if (target.endsWith("/models")) {
        exchange->respond(200, {{"Content-Type", "application/json"}},
                          QByteArray::fromStdString(JSON{{"data", {{{"id", kModel}}}}}.dump()));
        return;
      }
      if (!target.endsWith("/chat/completions")) {
        exchange->respond(404);
        return;
      }
      exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
      exchange->sendChunk(textEvent("Hello"));
      if (stallNext) {
        // Half an answer, then nothing: the reply waits until it is stopped.
        held.push_back(std::move(exchange));
        return;
      }
      exchange->sendChunk(textEvent(", ledger."));
      exchange->sendChunk(usageEvent());
      exchange->sendChunk("data: [DONE]\n\n");
      exchange->endChunks();
    });
    // A signed-in vendor tool in a folder of its own.
    fs::create_directories(home / ".claude");
    fs::create_directories(tools);
    writeFile(home / ".claude/.credentials.json", "{}");
    writeScript(tools / "claude", "cat > /dev/null\nprintf 'A haiku from the plan.\\n'");
  }

  MacWorkspaceEnvironment environment() {
    MacWorkspaceEnvironment environment = MacWorkspaceEnvironment::standard();
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = 1; // no local server: the custom endpoint is picked by hand
    environment.documentsPublicKey.reset(); // nothing is fetched
    const fs::path toolHome = home, toolFolder = tools;
    environment.planRunner = [toolHome, toolFolder](MacPlan plan, std::optional<MacPlanProfile> profile,
                                                    ChatRequest request, CancelToken token) -> QCoro::Task<std::string> {
      MacPlanDetector detector{toolHome, {toolFolder}, [](const fs::path &, const std::vector<std::string> &) {
                                 return std::optional<std::int32_t>();
                               }};
      MacPlanCLIRunner runner;
      auto running = runner.complete(plan, std::move(profile), std::move(request), std::move(detector), 30,
                                     std::move(token));
      std::string reply = co_await running;
      co_return reply;
    };
    return environment;
  }

  MacRouterWorkspaceModel &make() {
    model = std::make_unique<MacRouterWorkspaceModel>(storage, keyring, true, false, settings,
                                                      std::make_shared<URLSessionTransport>(), environment());
    return *model;
  }

  void send(const char *prompt) {
    ASSERT_TRUE(model->submit(QString::fromUtf8(prompt)));
  }

  void waitForEnd() {
    ASSERT_TRUE(waitUntil([&] { return !model->hasSendTask(); }, std::chrono::seconds(30)));
    runTask(model->historyIdle());
  }
};

TEST(WorkspaceEndToEnd, RepliesStreamStopAndChainWithAPlanReceiptOverTheRealEngine) {
  EndToEnd e;
  if (!e.keyring) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh";
  ASSERT_TRUE(e.server.isListening());
  // The plan bot is the active bot, as the user left it; a model picked by hand still goes
  // through the engine.
  fs::create_directories(e.storage);
  fs::permissions(e.storage, fs::perms::owner_all);
  std::ofstream(e.storage / "mac-bots.json") << R"({"activeBotID":"plan.claude","disabledSteps":{}})";

  auto &model = e.make();
  MacBot planBot;
  planBot.id = "plan.claude";
  planBot.name = "Claude Plan";
  planBot.plan = MacPlan::claude;
  model.setBots({MacBot::auto_(), planBot});
  runTask(model.bootstrap());
  ASSERT_FALSE(model.setupError()) << model.setupError()->toStdString();
  ASSERT_TRUE(model.isReady());

  auto vault = std::dynamic_pointer_cast<MacKeyVault>(model.vault());
  ASSERT_TRUE(vault);
  runTask(vault->addAccount(ProviderID::custom, "Workbench", "ck-0123456789abcdefghijWXYZ",
                            e.server.url(QStringLiteral("/v1")).toString().toStdString()));
  model.setModelChoice(MacModelChoice{"custom", kModel});

  // 1. A whole reply streams in and ends with a verified receipt.
  e.send("What is a ledger?");
  e.waitForEnd();
  ASSERT_EQ(model.turns().size(), 2);
  const MacChatTurn first = model.turns().back();
  EXPECT_EQ(first.text, QStringLiteral("Hello, ledger."));
  EXPECT_FALSE(first.failed);
  ASSERT_TRUE(first.receipt);
  EXPECT_TRUE(first.receipt->isVerified);
  const auto chats = std::count_if(e.server.requests().begin(), e.server.requests().end(),
                                   [](const RecordedRequest &r) { return r.target.endsWith("/chat/completions"); });
  ASSERT_EQ(chats, 1);
  EXPECT_EQ(e.server.requests().back().header("Authorization"), QByteArray("Bearer ck-0123456789abcdefghijWXYZ"));

  // 2. A reply that stalls half-way is stopped: its text stays, the request is dropped upstream
  // and the ledger holds a cancelled receipt.
  e.stallNext = true;
  e.send("And a hash chain?");
  ASSERT_TRUE(waitUntil([&] { return model.turns().size() == 4 && model.turns().back().text == QStringLiteral("Hello"); },
                        std::chrono::seconds(30)));
  model.stopReply();
  e.waitForEnd();
  const MacChatTurn second = model.turns().back();
  EXPECT_TRUE(second.stopped);
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(second.text, QStringLiteral("Hello"));
  ASSERT_EQ(e.held.size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return e.held.front()->isConnectionClosed(); }, std::chrono::seconds(10)));

  // 3. Back to automatic: the active plan bot answers through its tool with a plan receipt.
  e.stallNext = false;
  model.setModelChoice(std::nullopt);
  e.send("Write a haiku");
  e.waitForEnd();
  const MacChatTurn third = model.turns().back();
  EXPECT_EQ(third.text, QStringLiteral("A haiku from the plan."));
  ASSERT_TRUE(third.receiptID);
  EXPECT_TRUE(third.receiptID->startsWith(QStringLiteral("plan_")));
  ASSERT_TRUE(third.receipt);
  EXPECT_TRUE(third.receipt->isVerified);

  // 4. One more engine reply after it.
  model.setModelChoice(MacModelChoice{"custom", kModel});
  e.send("Thanks");
  e.waitForEnd();
  EXPECT_EQ(model.turns().back().text, QStringLiteral("Hello, ledger."));

  // The chain: engine, cancelled engine, plan, engine; every link and signature holds.
  const auto chain = runTask(model.ledger()->chain());
  EXPECT_TRUE(chain.unreadableIDs.empty());
  ASSERT_EQ(chain.receipts.size(), 4u);
  EXPECT_EQ(chain.receipts[0].status, ReceiptV2::Status::ok);
  EXPECT_EQ(chain.receipts[1].status, ReceiptV2::Status::cancelled);
  EXPECT_EQ(chain.receipts[2].id, third.receiptID->toStdString());
  EXPECT_EQ(chain.receipts[3].status, ReceiptV2::Status::ok);
  const auto verdict = ReceiptVerifier::verifyChain(chain.receipts, model.signer()->publicKeyRaw());
  EXPECT_TRUE(verdict.ok) << "chain breaks at " << verdict.breakAt.value_or(0);

  // Chat history holds the engine conversation with its complete and stopped replies.
  const auto engineMessages = runTask(model.chatStore()->messages(model.conversationIDs().at("plan.claude")));
  std::vector<StoredMessageStatus> statuses;
  for (const auto &message : engineMessages) {
    if (message.role == StoredMessageRole::assistant) statuses.push_back(message.status);
  }
  EXPECT_EQ(statuses, (std::vector<StoredMessageStatus>{StoredMessageStatus::complete, StoredMessageStatus::stopped,
                                                        StoredMessageStatus::complete, StoredMessageStatus::complete}));
}

} // namespace
