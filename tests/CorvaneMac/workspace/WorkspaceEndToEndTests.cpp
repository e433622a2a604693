// The workspace end to end: real SQLite files in a private storage folder, the private test
// keyring holding the receipt signer and the keys, the real engine over the real transport, and a
// scripted OpenAI-compatible server on 127.0.0.1 added as the user's custom endpoint. A plan reply
// runs a fake vendor tool through the real plan runner.

#include "EndToEndWorkspace.h"

#include "../plans/PlanTestSupport.h"

#include "Bots/MacPlan.h"
#include "Crypto/ReceiptVerifier.h"
#include "Plans/MacPlanDetector.h"
#include "Plans/MacPlanRunner.h"

#include <fstream>

using namespace corvane;
using namespace corvane::test;

namespace {

namespace fs = std::filesystem;

constexpr const char *kModel = EndToEndWorkspace::servedModel;

// The end-to-end workspace with a signed-in vendor tool that the plan runner runs.
struct EndToEnd : EndToEndWorkspace {
  fs::path home = files.root() / "home";
  fs::path tools = files.root() / "tools";

  EndToEnd() {
    // A signed-in vendor tool in a folder of its own.
    fs::create_directories(home / ".claude");
    fs::create_directories(tools);
    writeFile(home / ".claude/.credentials.json", "{}");
    writeScript(tools / "claude", "cat > /dev/null\nprintf 'A haiku from the plan.\\n'");
  }

  MacWorkspaceEnvironment planEnvironment() {
    MacWorkspaceEnvironment environment = EndToEndWorkspace::environment();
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

  MacRouterWorkspaceModel &make() { return EndToEndWorkspace::make(planEnvironment()); }

  void send(const char *prompt) {
    ASSERT_TRUE(model->submit(QString::fromUtf8(prompt)));
  }

  void waitForEnd() { EndToEndWorkspace::waitForEnd(*model); }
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

  EndToEndWorkspace::addEndpoint(model, e.server);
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
  ASSERT_EQ(e.chatRequests(), 1);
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
  ASSERT_TRUE(second.receiptID && second.receipt);
  EXPECT_TRUE(second.receipt->isVerified && !second.receipt->succeeded);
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
  EXPECT_EQ(chain.receipts[1].id, second.receiptID->toStdString()) << "the stopped reply holds its receipt";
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
