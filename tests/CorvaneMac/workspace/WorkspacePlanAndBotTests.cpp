/*
 * Tests the plan road and the bot state. ScriptedPlanRunner stands in for the plan runner: it
 * records each plan and request and waits on a one-shot that the test fills with text or an
 * exception, and a cancelled token fills it with a cancel error. PlanHarness grants consent,
 * writes a state file naming the plan bot as active, installs that runner and bootstraps. The
 * tests cover several cases: a plan answer gets a signed, chained plan receipt; failures and stops
 * show text without a receipt; orchestrate, offline mode or a picked model send the turn to the
 * engine instead. The bot state file is read at construction, normalized and written back, and the
 * active bot shapes the chat request.
 */
#include "WorkspaceFixture.h"

#include "BotTransport.h"
#include "Bots/MacPlan.h"
#include "Platform/OneShot.h"

#include <fstream>

using namespace corvane;
using namespace corvane::test;

namespace {

// A plan runner whose answer the test gives; a cancelled token ends it as the runner does.
struct ScriptedPlanRunner {
  std::vector<MacPlan> plans;
  std::vector<ChatRequest> requests;
  // A single one-shot is shared by every call of this runner and by the test, so a case resolves
  // the answer exactly once.
  std::shared_ptr<OneShot<std::string>> answer = std::make_shared<OneShot<std::string>>();
  // Each cancel registration is held here for the runner's lifetime rather than dropped at the end
  // of the call.
  std::vector<CancelRegistration> registrations;

  void install(MacWorkspaceEnvironment &environment) {
    // The runner captures this, so it must be installed on the same harness that owns the model.
    environment.planRunner = [this](MacPlan plan, std::optional<MacPlanProfile>, ChatRequest request,
                                    CancelToken token) -> QCoro::Task<std::string> {
      plans.push_back(plan);
      requests.push_back(std::move(request));
      auto pending = answer;
      // A stop reaches the runner through the token and fails the awaited answer with a cancelled
      // transport error, as a real plan runner ends when stopped.
      registrations.push_back(token.onCancel(
          [pending] { pending->setException(std::make_exception_ptr(BotTransportError::cancelled())); }));
      // The coroutine takes the one-shot as a parameter, so its frame holds its own copy instead
      // of referring to the outer call's locals, which are gone once that call returns.
      return [](std::shared_ptr<OneShot<std::string>> pending) -> QCoro::Task<std::string> {
        std::string text = co_await *pending;
        co_return text;
      }(pending);
    };
  }
};

// Its id matches the activeBotID written into the state file, so this bot becomes the active one.
MacBot claudeBot() {
  MacBot bot;
  bot.id = "plan.claude";
  bot.name = "Claude Plan";
  bot.plan = MacPlan::claude;
  return bot;
}

struct PlanHarness : WorkspaceHarness {
  ScriptedPlanRunner runner;

  // The state file is written after grantConsent, which creates the storage folder. The roster is
  // set before bootstrap, so the active id names a known bot.
  MacRouterWorkspaceModel &readyWithPlanBot() {
    grantConsent();
    // The plan bot is the active one in the bot state file.
    std::ofstream(storage / "mac-bots.json") << R"({"activeBotID":"plan.claude","disabledSteps":{}})";
    auto env = environment();
    runner.install(env);
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, false, false, settings, nullptr, env);
    model->setBots({MacBot::auto_(), claudeBot()});
    runTask(model->bootstrap());
    return *model;
  }
};

TEST(WorkspacePlanRoad, APlanAnswerGetsAChainedPlanReceipt) {
  PlanHarness h;
  auto &model = h.readyWithPlanBot();
  EXPECT_FALSE(model.routeMayUseFreeCloud());
  ASSERT_TRUE(model.submit(QStringLiteral("Write a haiku")));
  ASSERT_TRUE(waitUntil([&] { return !h.runner.plans.empty(); }));
  // No engine request shows that the turn took the plan road.
  EXPECT_TRUE(h.engine->requests.empty());
  EXPECT_EQ(h.runner.plans.front(), MacPlan::claude);
  EXPECT_EQ(h.runner.requests.front().messages.back().content, "Write a haiku");
  // Leading spaces and a trailing newline check that the reply text is kept as given, not trimmed.
  h.runner.answer->setValue(std::string("  an answer, kept as given \n"));
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
  // Awaiting the idle history makes the stored messages and the ledger complete before they are
  // read.
  runTask(model.historyIdle());

  const MacChatTurn &reply = model.turns().back();
  EXPECT_EQ(reply.text, QStringLiteral("  an answer, kept as given \n"));
  EXPECT_FALSE(reply.failed);
  ASSERT_TRUE(reply.receipt);
  EXPECT_TRUE(reply.receipt->isVerified);
  const std::string id = reply.receiptID->toStdString();
  // The id is "plan_" followed by lowercase hex digits: 5 + 32 = 37 characters.
  EXPECT_EQ(id.size(), 37u);
  EXPECT_EQ(id.rfind("plan_", 0), 0u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);

  const auto chain = runTask(model.ledger()->chain()).receipts;
  ASSERT_EQ(chain.size(), 1u);
  const ReceiptV2 &stored = chain.front();
  EXPECT_EQ(stored.id, id);
  // A plan receipt records a manual route, the bot's name as model, zero provider cost, and a
  // single failover step with status 200. Its time to first byte equals its latency, as the answer
  // arrives as one string.
  EXPECT_EQ(stored.routeMode, RouteMode::manual);
  EXPECT_EQ(*stored.modelUsed, "Claude Plan");
  EXPECT_EQ(*stored.provider, ProviderID::anthropic);
  EXPECT_EQ(*stored.providerCostUSD, "0");
  EXPECT_EQ(*stored.ttfbMS, stored.latencyMS);
  EXPECT_GE(stored.latencyMS, 1);
  ASSERT_EQ(stored.failoverTrace.size(), 1u);
  EXPECT_EQ(stored.failoverTrace.front().httpStatus, 200);
  EXPECT_EQ(stored.sourceKind(), ReceiptSourceKind::plan);
  EXPECT_TRUE(ReceiptVerifier::verifyChain(chain, model.signer()->publicKeyRaw()).ok);
}

// Each case ends the pending plan call a different way. Every one must show a failed turn with the
// given text, no receipt id, an empty ledger chain, and a failed status on the stored reply.
TEST(WorkspacePlanRoad, FailuresAndStopsShowWithoutAReceipt) {
  struct Case {
    const char *name;
    std::function<void(PlanHarness &)> end;
    std::string text;
    StoredMessageStatus status;
  };
  const std::vector<Case> cases = {
      {"stopped", [](PlanHarness &h) { h.model->stopReply(); }, "Stopped.", StoredMessageStatus::failed},
      {"tool timed out",
       [](PlanHarness &h) { h.runner.answer->setException(std::make_exception_ptr(BotTransportError::timeout())); },
       "timed out", StoredMessageStatus::failed},
      {"other failure",
       [](PlanHarness &h) { h.runner.answer->setException(std::make_exception_ptr(std::runtime_error("boom"))); },
       "Claude Plan could not finish this reply.", StoredMessageStatus::failed},
      {"failure naming the free pool's upstream",
       [](PlanHarness &h) {
         // A provider error naming the free pool's upstream is shown under the free pool's own
         // display name.
         h.runner.answer->setException(
             std::make_exception_ptr(BotTransportError::providerFailure("Kilo gateway refused")));
       },
       "Corvane Free", StoredMessageStatus::failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case gives each one an empty ledger, history and runner.
    PlanHarness h;
    auto &model = h.readyWithPlanBot();
    ASSERT_TRUE(model.submit(QStringLiteral("Write a haiku")));
    ASSERT_TRUE(waitUntil([&] { return !h.runner.plans.empty(); }));
    c.end(h);
    ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
    runTask(model.historyIdle());
    const MacChatTurn &reply = model.turns().back();
    EXPECT_EQ(reply.text.toStdString(), c.text);
    EXPECT_TRUE(reply.failed);
    EXPECT_FALSE(reply.receipt);
    EXPECT_FALSE(reply.receiptID);
    EXPECT_TRUE(runTask(model.ledger()->chain()).receipts.empty());
    const auto stored = runTask(model.chatStore()->messages(model.conversationIDs().at("plan.claude")));
    // The conversation holds exactly the user message and the failed reply.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].status, c.status);
  }
}

// Each of these settings sends a plan bot's turn to the engine instead of the plan runner.
TEST(WorkspacePlanRoad, APlanBotGoesToTheEngineWithOrchestrateOfflineOrAPickedModel) {
  const std::vector<std::pair<const char *, std::function<void(MacRouterWorkspaceModel &)>>> cases = {
      {"orchestrate", [](MacRouterWorkspaceModel &m) { m.setSmartOrchestrate(true); }},
      {"offline", [](MacRouterWorkspaceModel &m) { m.setOfflineMode(true); }},
      {"picked model", [](MacRouterWorkspaceModel &m) { m.setModelChoice(MacModelChoice{"openai", "gpt-4o"}); }},
  };
  for (const auto &[name, configure] : cases) {
    SCOPED_TRACE(name);
    PlanHarness h;
    auto &model = h.readyWithPlanBot();
    configure(model);
    ASSERT_TRUE(model.submit(QStringLiteral("hi")));
    ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }));
    EXPECT_TRUE(h.runner.plans.empty());
    // Finishing the engine stream ends the send, so the history can settle before the harness
    // tears down.
    h.engine->last().finish();
    ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
    runTask(model.historyIdle());
  }
}

// The file repeats "free" in the step list; it loads as a set of two. The active id names a bot
// missing from the roster: activeBotID keeps it, while activeBot() falls back to "auto".
TEST(WorkspaceBotState, TheStateFileIsReadAtConstructionAndWrittenBack) {
  WorkspaceHarness h;
  std::filesystem::create_directories(h.storage);
  std::ofstream(h.storage / "mac-bots.json")
      << R"({"activeBotID":"bot.groq","disabledSteps":{"auto":["free","free","groq"]},)"
      << R"("conversations":{"auto":"C-AUTO"},"links":{"C-AUTO":"C-AGENT"}})";
  // Set before construction, because the state file is read by the constructor.
  h.settings->setBool(WorkspaceSettingKeys::keepHistory, false);
  auto &model = h.make();
  // An active bot that is not in the roster still stands.
  EXPECT_EQ(model.activeBotID(), QStringLiteral("bot.groq"));
  EXPECT_EQ(model.activeBot().id, "auto");
  EXPECT_EQ(model.disabledSteps().at("auto"), (std::set<std::string>{"free", "groq"}));
  // History off: the stored conversations are ignored, the links are not.
  EXPECT_TRUE(model.conversationIDs().empty());
  EXPECT_EQ(model.sessionLinks().at("C-AUTO"), "C-AGENT");

  // Written back, the file keeps the active id and the links but has no conversations, since
  // history is off.
  model.saveBotState();
  const MacBotState written = MacBotStateStore(h.storage / "mac-bots.json").load();
  EXPECT_EQ(written.activeBotID, "bot.groq");
  EXPECT_FALSE(written.conversations);
  EXPECT_EQ(written.links, (std::map<std::string, std::string>{{"C-AUTO", "C-AGENT"}}));
}

// Switching off the "free" step of the active bot puts both of the checked providers into the
// request's disabled set.
TEST(WorkspaceBotState, SwitchedOffStepsKeepTheirProvidersOutOfTheRequest) {
  WorkspaceHarness h;
  std::filesystem::create_directories(h.storage);
  std::ofstream(h.storage / "mac-bots.json")
      << R"({"activeBotID":"bot.groq","disabledSteps":{"bot.groq":["free"]}})";
  auto &model = h.make();
  model.setBots({MacBot::auto_(), MacBot::bot(ProviderID::groq)});
  const ChatRequest request = model.makeChatRequest({}, "hi");
  EXPECT_TRUE(request.disabledProviders.count(ProviderID::kilo));
  EXPECT_TRUE(request.disabledProviders.count(ProviderID::rizeduzo));
}

// Without connected models the provider bot routes in autoSave mode. Once a model of the bot's own
// provider is connected, the request becomes manual and is pinned to that model's live id; the
// other provider's model is ignored and free cloud is ruled out.
TEST(WorkspaceBotState, AProviderBotWithAConnectedModelPinsIt) {
  WorkspaceHarness h;
  std::filesystem::create_directories(h.storage);
  std::ofstream(h.storage / "mac-bots.json") << R"({"activeBotID":"bot.groq","disabledSteps":{}})";
  auto &model = h.make();
  model.setBots({MacBot::auto_(), MacBot::bot(ProviderID::groq)});
  EXPECT_EQ(model.makeChatRequest({}, "hi").mode, RouteMode::autoSave);
  ConnectedModel other;
  other.provider = ProviderID::openai;
  other.liveID = "gpt-4o";
  ConnectedModel groq;
  groq.provider = ProviderID::groq;
  groq.liveID = "llama-3.3-70b-versatile";
  model.setConnectedModels({other, groq});
  const ChatRequest pinned = model.makeChatRequest({}, "hi");
  EXPECT_EQ(pinned.mode, RouteMode::manual);
  EXPECT_EQ(pinned.manualModel, (ManualModel{"groq", "llama-3.3-70b-versatile"}));
  EXPECT_FALSE(model.routeMayUseFreeCloud());
}

} // namespace
