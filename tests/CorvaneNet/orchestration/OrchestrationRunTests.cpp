/*
 * Tests drive whole orchestration runs through CorvaneEngine, which plans, runs subtasks side by
 * side in dependency order, synthesises and sometimes revises, and they also test the
 * parent-receipt helpers on their own. Every model call, whether it goes to the scripted local
 * router or to the fake HTTP transport, is answered by the fixture's shared Models object
 * according to the system prompt it carries, so each test scripts a run by changing Models,
 * localFails, the router's candidates or the ledger's counters. The fixture builds the engine
 * lazily from its fields on the first engine() call, so manifest and consent setup must happen
 * before that call. Results are read from the recorded ChatEvents, the fake ledger's stored
 * receipts and the lists of cloud roles and worker hosts that the transport handler fills.
 */
#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"
#include "ScriptedLocalRouter.h"

#include "Candidates/AttemptCost.h"
#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ModelIndexClient.h"
#include "Engine/ParentReceipt.h"
#include "Orchestration/Orchestration.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// A provider key placed in the fake vault so that a cloud route becomes a candidate; the transport
// handler never looks at it.
const std::string kGroqKey = "gsk_abcdefghijklmnopqrstuvwxyz0123";
// A goal carrying a token shaped like a secret key, built as "sk-" followed by 24 letters, used to
// check that such a goal stays off the free pool.
const std::string kSecretGoal = "Rotate the deploy key sk-" + std::string(24, 'a') + " and write the notes";

// The only candidate the scripted router offers by default, so a run with no cloud setup does all
// its work on this on-device model.
Candidate localModel() { return {ProviderID::ollama, "llama3.2", PoolSource::onDevice, PrivacyTier::onDevice}; }

// Builds one plan subtask in the JSON shape the planner is expected to return, with exactly one
// acceptance criterion, so a synthesis check needs a single boolean per subtask.
JSON subtaskJSON(const std::string &id, const std::string &title, std::vector<std::string> dependsOn = {},
                 bool requiresPrivate = false) {
  return JSON{{"id", id},
              {"title", title},
              {"spec", "Do " + title},
              {"acceptance", {"It is done"}},
              {"est_output_tokens", 300},
              {"requires_private", requiresPrivate},
              {"depends_on", dependsOn}};
}

/// t1 and t2 side by side, t3 on both.
std::string threeTaskPlan() {
  // The plan's goal text differs from the run's goal on purpose:
  // PlanStreamDeliversPlanOnceThenOneAnswerAndTheParentLast checks that the reported plan carries
  // the caller's goal. t3 lists its dependencies as t2 then t1 to show that this order is kept
  // when outputs are handed over.
  return JSON{{"goal", "the planner's own wording"},
              {"subtasks",
               {subtaskJSON("t1", "Title one"), subtaskJSON("t2", "Title two"),
                subtaskJSON("t3", "Title three", {"t2", "t1"})}},
              {"synthesis_instructions", "Join them"}}
      .dump();
}

// Two subtasks with no dependencies, so a complete run makes four calls: planner, t1, t2 and
// synthesis.
std::string twoTaskPlan() {
  return JSON{{"goal", "g"},
              {"subtasks", {subtaskJSON("t1", "Title one"), subtaskJSON("t2", "Title two")}},
              {"synthesis_instructions", "Join them"}}
      .dump();
}

// Streams `text` as a single chat-completion delta, then a chunk that reports 1000 prompt and 500
// completion tokens, then the end marker. Each cloud call therefore reports the same usage, so
// four cloud calls add up to 4000 and 2000 tokens.
QByteArray sse(const std::string &text) {
  QByteArray body;
  body += "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
  body += R"(data: {"model":"llama-3.3-70b-versatile","choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":500}})"
          "\n\n";
  body += "data: [DONE]\n\n";
  return body;
}

// Which stage of a run a call belongs to, judged only from its system prompt.
enum class Role { planner, worker, synthesis, other };

// Compares the first message with the three prompts exactly. An empty list or any other prompt
// gives `other`, which Models answers with empty text, and empty text counts as a failed call.
Role roleOf(const std::vector<ChatMessage> &messages) {
  if (messages.empty()) return Role::other;
  const auto &system = messages.front().content;
  if (system == Orchestration::plannerPrompt) return Role::planner;
  if (system == Orchestration::workerPrompt) return Role::worker;
  if (system == Orchestration::synthesisPrompt) return Role::synthesis;
  return Role::other;
}

/// Every model of a run, answering by the system prompt it is given. Empty text: the call fails.
struct Models {
  // Tests replace this default three-task plan before the run when they need a different shape.
  std::string planText = threeTaskPlan();
  /// Worker answers by subtask id; "answer <id>" when not set.
  std::map<std::string, std::string> workerText;
  /// The synthesis answer; by default a final text with every criterion met.
  std::optional<std::string> synthesisText;
  /// Worker answers on the local model wait until released.
  bool holdWorkers = false;
  /// Worker calls seen: subtask id and the dependency ids handed over, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> workerCalls;

  // A worker's second message is the JSON payload holding the task and its dependency outputs in
  // the order they are handed over, and that order is recorded before the answer is picked. A
  // synthesis payload holds the plan, and the default synthesis answer marks each of its subtasks
  // met, so no revision follows.
  std::string answer(const std::vector<ChatMessage> &messages) {
    switch (roleOf(messages)) {
    case Role::planner: return planText;
    case Role::worker: {
      // at() throws if a worker call has fewer than two messages or if the payload lacks these
      // keys, so the test fails loudly rather than answering.
      const auto payload = JSON::parse(messages.at(1).content);
      const std::string id = payload.at("task").at("id").get<std::string>();
      std::vector<std::string> dependencies;
      for (const auto &dependency : payload.at("dependencies")) dependencies.push_back(dependency.at("id"));
      workerCalls.emplace_back(id, dependencies);
      const auto found = workerText.find(id);
      return found != workerText.end() ? found->second : "answer " + id;
    }
    case Role::synthesis: {
      if (synthesisText) return *synthesisText;
      const auto payload = JSON::parse(messages.at(1).content);
      JSON checks = JSON::array();
      for (const auto &subtask : payload.at("plan").at("subtasks")) {
        // `met` holds one boolean per acceptance criterion, and subtaskJSON gives each subtask
        // exactly one.
        checks.push_back({{"subtask_id", subtask.at("id")}, {"met", {true}}});
      }
      return JSON{{"final_text", "Final answer"}, {"checks", checks}}.dump();
    }
    // Unknown calls get empty text, which the router turns into an answer with no chunks and the
    // transport turns into a 503.
    case Role::other: return {};
    }
    // Reached only if roleOf returned a value outside the enum.
    return {};
  }
};

// Captures a run's chat events from the sink and any plans reported through the plan callback.
struct Recorded {
  std::vector<ChatEvent> events;
  std::vector<OrchestratePlan> plans;

  std::vector<ChatEvent::Kind> kinds() const {
    std::vector<ChatEvent::Kind> result;
    for (const auto &event : events) result.push_back(event.kind());
    return result;
  }
  /// The events after the planner's attempt entries.
  std::vector<ChatEvent::Kind> endKinds() const {
    // Skips only the leading attempt entries. For example, [attempt, attempt, delta, done] becomes
    // [delta, done].
    auto all = kinds();
    std::size_t first = 0;
    while (first < all.size() && all[first] == ChatEvent::Kind::attempt) ++first;
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }
  // Expects the last event to be done or error; any other last event would dereference a null
  // error.
  const ReceiptV2 &parent() const {
    const auto &last = events.back();
    return last.asDone() ? *last.asDone() : last.asError()->receipt;
  }
  // "(done)" is a marker that the EveryEnding cases compare against for successful runs.
  std::string message() const { return events.back().asError() ? events.back().asError()->userMessage : "(done)"; }
};

class OrchestrationRun : public ::testing::Test {
public:
  // Wires the fakes into the fixture. Both model paths answer through `models`, so a script works
  // the same way whether the engine picks the local model or a cloud key.
  OrchestrationRun() {
    ledger = std::make_shared<FakeLedger>();
    vault = std::make_shared<FakeVault>();
    transport = std::make_shared<FakeTransport>();
    router = std::make_shared<ScriptedLocalRouter>();
    clock = std::make_shared<ManualClock>();
    // A fixed seed gives a deterministic signing key, and expectChainValid checks against its
    // public key.
    signer = std::make_shared<Ed25519SeedSigner>("dev_TEST", std::string(32, '\x07'));
    // The fallback flagship name for a parent whose planner has no full index prices.
    manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
    manifest.consentVersion = "v1";
    router->candidates = {localModel()};
    router->handler = [this](const std::string &, const std::vector<ChatMessage> &messages) {
      ScriptedLocalRouter::Answer answer;
      // Roles listed in localFails get an answer with no chunks, which is a failed local call,
      // while the cloud path for the same role still answers.
      if (localFails.contains(roleOf(messages))) return answer;
      const std::string text = models.answer(messages);
      if (!text.empty()) answer.chunks = {text};
      // Only worker answers are held, so planning and synthesis go through at once while tests
      // count held workers to see how many run at the same time.
      answer.held = models.holdWorkers && roleOf(messages) == Role::worker;
      return answer;
    };
    // Model-list requests get one model id. Chat requests are rebuilt into messages from the
    // request body, all tagged as user, which is enough because roleOf reads only the content.
    // Each cloud call's role is logged, and for workers so is the host, so tests can tell which
    // provider served them.
    transport->setHandler([this](const HTTPRequest &request) {
      if (request.url.path().endsWith(QStringLiteral("/models"))) {
        return FakeTransport::Reply::ok(R"({"data":[{"id":"llama-3.3-70b-versatile"}]})");
      }
      const auto body = JSON::parse(request.body->toStdString());
      std::vector<ChatMessage> messages;
      for (const auto &message : body.at("messages")) {
        messages.push_back(ChatMessage{ChatMessage::Role::user, message.at("content").get<std::string>()});
      }
      cloudRoles.push_back(roleOf(messages));
      if (roleOf(messages) == Role::worker) workerHosts.push_back(request.url.host());
      const std::string text = models.answer(messages);
      // An empty scripted answer becomes a 503, so a role the script leaves empty also fails on
      // the cloud path.
      if (text.empty()) return FakeTransport::Reply::withStatus(503, "{}");
      return FakeTransport::Reply::ok(sse(text));
    });
  }

  // Built once and then reused, so every later run in a test shares the same ledger chain and
  // reads the manifest, candidates and vault as they stood at the first call.
  std::shared_ptr<CorvaneEngine> engine() {
    if (!engine_) {
      engine_ = CorvaneEngine::create({Platform::macos, transport, vault, ledger, signer, manifest,
                                       ModelIndexClient::bundledFallback(), true, router, VaultMode::deviceOnly,
                                       clock});
    }
    return engine_;
  }

  /// An enabled free leg for this platform, with the user's consent recorded.
  void offerFreeLeg(ProviderID provider = ProviderID::kilo) {
    // Tests call this before their first run, because engine() reads `manifest` only when it first
    // builds the engine.
    FreeRouteLeg leg;
    leg.id = provider;
    leg.order = 1;
    leg.enabled = true;
    leg.model = "free-model";
    leg.platforms = {Platform::macos};
    leg.ttfbTimeoutMS = 15000;
    manifest.legs = {leg};
    // The recorded consent version matches manifest.consentVersion set in the constructor.
    ledger->consentState.freeCloud = ConsentState::FreeCloud{"v1", "2023-11-14T22:13:20.000Z"};
  }

  /// Runs `goal` to its end, releasing held answers as they come.
  Recorded run(std::string goal, CancelToken token = {}) {
    // The sink and plan callback capture `recorded` by reference, which is valid because runTask
    // finishes the run before it is returned.
    Recorded recorded;
    auto sink = [&recorded](const ChatEvent &event) { recorded.events.push_back(event); };
    auto plans = [&recorded](const OrchestratePlan &plan) { recorded.plans.push_back(plan); };
    runTask(engine()->executeOrchestrate(std::move(goal), sink, plans, token));
    return recorded;
  }

  /// Processes events until `done` holds; held answers are released as they come unless told not to.
  void pump(const std::function<bool()> &done, bool release = true) {
    // Runs up to 500 rounds, each draining up to five events and checking `done` before and after.
    // When `release` is false, held answers stay held, which lets a test wait until a given number
    // of workers are under way at the same moment.
    for (int round = 0; round < 500; ++round) {
      if (done()) return;
      drainEvents(5);
      if (done()) return;
      // Frees held answers only after draining, so answers that arrived in this round are held and
      // counted before they are let go.
      if (release && router->held() > 0) router->release();
    }
    FAIL() << "the awaited state never came";
  }

  // Verifies every receipt stored by this fixture as one chain, across all the runs of the test. A
  // break at index 0 is shown as 0 as well.
  void expectChainValid() {
    const auto verdict = ReceiptVerifier::verifyChain(ledger->stored, signer->publicKeyRaw());
    EXPECT_TRUE(verdict.ok) << "chain broken at " << verdict.breakAt.value_or(0);
  }

  /// The parent is the last stored receipt, listing exactly the children stored for it.
  void expectParentLast(const ReceiptV2 &parent) {
    ASSERT_FALSE(ledger->stored.empty());
    EXPECT_EQ(ledger->stored.back(), parent);
    std::vector<std::string> stored;
    for (const auto &receipt : ledger->stored) {
      if (receipt.parentID == std::optional<std::string>(parent.id)) stored.push_back(receipt.id);
    }
    std::vector<std::string> listed = parent.children.value_or(std::vector<std::string>{});
    std::vector<std::string> sortedListed = listed;
    std::sort(sortedListed.begin(), sortedListed.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(sortedListed, stored);
  }

  std::shared_ptr<FakeLedger> ledger;
  std::shared_ptr<FakeVault> vault;
  std::shared_ptr<FakeTransport> transport;
  std::shared_ptr<ScriptedLocalRouter> router;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Ed25519SeedSigner> signer;
  FreeRouteManifest manifest;
  std::shared_ptr<CorvaneEngine> engine_;
  Models models;
  std::set<Role> localFails;
  std::vector<Role> cloudRoles;
  std::vector<QString> workerHosts;
};

// Collects every event of an orchestrate stream until next() yields nothing, then sets `done` so
// pump can wait for the stream's end.
QCoro::Task<void> collectInto(AsyncStream<OrchestrateEvent> stream, std::vector<OrchestrateEvent> *out, bool *done) {
  while (auto event = co_await stream.next()) out->push_back(std::move(*event));
  *done = true;
}

} // namespace

// MARK: - Parent receipt

TEST(ParentReceiptBuild, AggregatesCostUsageTierAndTrace) {
  // Builds a child receipt whose id, used model and trace model names come from `traceLength`. Its
  // trace models are named "m<length>-<index>", which makes the merged order readable in the
  // checks below.
  auto child = [](std::optional<std::string> cost, ReceiptV2::Usage usage, PrivacyTier tier, std::size_t traceLength) {
    ReceiptV2 receipt;
    receipt.id = "rcpt_child" + std::to_string(traceLength);
    receipt.providerCostUSD = RequiredNullable<std::string>(std::move(cost));
    receipt.usage = usage;
    receipt.privacyTier = tier;
    receipt.modelUsed = RequiredNullable<std::string>("used-" + std::to_string(traceLength));
    for (std::size_t i = 0; i < traceLength; ++i) {
      FailoverTraceEntry entry;
      entry.seq = static_cast<std::int64_t>(i);
      entry.model = "m" + std::to_string(traceLength) + "-" + std::to_string(i);
      receipt.failoverTrace.push_back(entry);
    }
    return receipt;
  };
  const ReceiptV2::Usage reported{1000, 500, ReceiptV2::Usage::Source::reported};
  const ReceiptV2::Usage estimated{10, 5, ReceiptV2::Usage::Source::estimated};
  // An input count is missing while the source still says reported, so the count itself must
  // matter.
  const ReceiptV2::Usage missingCount{std::nullopt, 5, ReceiptV2::Usage::Source::reported};
  const ReceiptV2::Usage unknown{std::nullopt, std::nullopt, ReceiptV2::Usage::Source::unknown};
  // Two of these overflow a 64-bit input sum, which must give unknown usage.
  const ReceiptV2::Usage big{std::numeric_limits<std::int64_t>::max(), 1, ReceiptV2::Usage::Source::reported};

  struct Case {
    const char *name;
    std::vector<ReceiptV2> children;
    std::optional<std::string> cost;
    ReceiptV2::CostBasis basis;
    ReceiptV2::Usage usage;
    PrivacyTier tier;
  };
  const std::string maxAtoms = "184467440737.09551615"; // 2^64 - 1 atoms
  // Cost strings are summed exactly in atoms of eight decimal places: "0.1" plus "0.2" gives "0.3"
  // with no float error. A null or unreadable child cost, or a sum past 64 bits, gives a null cost
  // with an unknown basis, and a total of zero counts as free. Usage is summed only when every
  // child reports both counts; any estimated, missing or overflowing count makes it unknown. The
  // tier is the weakest child's tier, for example zdr with onDevice gives zdr, and with no
  // children it stays onDevice.
  const std::vector<Case> cases = {
      {"no children", {}, std::nullopt, ReceiptV2::CostBasis::unknown, unknown, PrivacyTier::onDevice},
      {"every cost zero",
       {child("0", reported, PrivacyTier::zdr, 1), child("0", reported, PrivacyTier::onDevice, 2)},
       "0", ReceiptV2::CostBasis::free, {2000, 1000, ReceiptV2::Usage::Source::reported}, PrivacyTier::zdr},
      {"priced costs add up exactly",
       {child("0.1", reported, PrivacyTier::provider, 1), child("0.2", reported, PrivacyTier::public_, 1)},
       "0.3", ReceiptV2::CostBasis::listPrice, {2000, 1000, ReceiptV2::Usage::Source::reported}, PrivacyTier::public_},
      {"a null cost among priced ones",
       {child("0.1", reported, PrivacyTier::zdr, 1), child(std::nullopt, reported, PrivacyTier::zdr, 1)},
       std::nullopt, ReceiptV2::CostBasis::unknown, {2000, 1000, ReceiptV2::Usage::Source::reported}, PrivacyTier::zdr},
      {"an unreadable cost", {child("-1", reported, PrivacyTier::zdr, 1)}, std::nullopt, ReceiptV2::CostBasis::unknown,
       reported, PrivacyTier::zdr},
      {"a sum beyond 64 bits of atoms",
       {child(maxAtoms, reported, PrivacyTier::zdr, 1), child("0.00000001", reported, PrivacyTier::zdr, 1)},
       std::nullopt, ReceiptV2::CostBasis::unknown, {2000, 1000, ReceiptV2::Usage::Source::reported}, PrivacyTier::zdr},
      {"one estimated child", {child("0", reported, PrivacyTier::zdr, 1), child("0", estimated, PrivacyTier::zdr, 1)},
       "0", ReceiptV2::CostBasis::free, unknown, PrivacyTier::zdr},
      {"one child missing a count", {child("0", missingCount, PrivacyTier::zdr, 1)}, "0", ReceiptV2::CostBasis::free,
       unknown, PrivacyTier::zdr},
      {"token sums beyond 64 bits", {child("0", big, PrivacyTier::zdr, 1), child("0", big, PrivacyTier::zdr, 1)}, "0",
       ReceiptV2::CostBasis::free, unknown, PrivacyTier::zdr},
  };
  FreeRouteManifest manifest;
  manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CorvaneEngine::aggregateCost(c.children), c.cost);
    EXPECT_EQ(CorvaneEngine::aggregateUsage(c.children), c.usage);
    // A fixed start time keeps the built receipt deterministic.
    const auto start = WallTime(std::chrono::milliseconds(1'700'000'000'000));
    // No planner candidate is given, so only the children shape cost, usage and tier here.
    const auto parent = ParentReceipt::build({"rcpt_parent", start, start + 5ms, c.children, std::nullopt,
                                              ReceiptV2::Status::partial},
                                             Platform::macos, manifest, "dev_TEST");
    EXPECT_EQ(parent.providerCostUSD.wrappedValue, c.cost);
    EXPECT_EQ(parent.costBasis, c.basis);
    EXPECT_EQ(parent.usage, c.usage);
    EXPECT_EQ(parent.privacyTier, c.tier);
    EXPECT_EQ(parent.children->size(), c.children.size());
  }

  // Two and three trace entries merge into five, numbered from 0, in child order.
  const std::vector<ReceiptV2> traced = {child("0", reported, PrivacyTier::zdr, 2),
                                         child("0", reported, PrivacyTier::zdr, 3)};
  const auto merged = ParentReceipt::mergedTrace(traced);
  ASSERT_EQ(merged.size(), 5u);
  for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i].seq, static_cast<std::int64_t>(i));
  // The first child's second entry is followed by the second child's first entry, so the
  // children's own seq values are replaced by positions in the merged trace.
  EXPECT_EQ(merged[1].model, "m2-1");
  EXPECT_EQ(merged[2].model, "m3-0");
}

TEST(ParentReceiptBuild, FieldsWithAndWithoutAPlanner) {
  FreeRouteManifest manifest;
  manifest.flagshipReference = FlagshipReference{"flagship", "4", "20"};
  const auto start = WallTime(std::chrono::milliseconds(1'700'000'000'000));
  // Ends 1234.5 ms after start, a half millisecond that shows how the latency is rounded.
  const auto end = start + std::chrono::microseconds(1'234'500);

  // Failed before the planner call: nothing to list, nothing to price.
  auto empty = ParentReceipt::build({"rcpt_p1", start, end, {}, std::nullopt, ReceiptV2::Status::failed},
                                    Platform::server, manifest, "srv_KID");
  EXPECT_EQ(empty.receiptVersion, "cv.v2");
  EXPECT_EQ(empty.id, "rcpt_p1");
  EXPECT_EQ(empty.kind, ReceiptV2::Kind::orchestrated);
  EXPECT_EQ(empty.parentID, std::nullopt);
  EXPECT_EQ(empty.children, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(empty.status, ReceiptV2::Status::failed);
  EXPECT_EQ(empty.routeMode, RouteMode::orchestrate);
  EXPECT_EQ(empty.createdAt, "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(empty.completedAt, "2023-11-14T22:13:21.234Z");
  // The completion timestamp is cut to .234 while the latency rounds 1234.5 up to 1235.
  EXPECT_EQ(empty.latencyMS, 1235);
  EXPECT_FALSE(empty.modelUsed.hasValue());
  EXPECT_EQ(empty.modelRequested, "auto");
  EXPECT_FALSE(empty.provider.hasValue());
  EXPECT_FALSE(empty.poolSource.hasValue());
  EXPECT_FALSE(empty.keyRef.has_value());
  EXPECT_FALSE(empty.ttfbMS.hasValue());
  EXPECT_FALSE(empty.savedVsFlagshipUSD.hasValue());
  EXPECT_EQ(empty.flagshipReference, "flagship");
  EXPECT_TRUE(empty.failoverTrace.empty());
  // A server platform signs as a server with the given key id, while the macOS builds below sign
  // as a device.
  EXPECT_EQ(empty.signer, (ReceiptV2::Signer{ReceiptV2::Signer::Kind::server, "srv_KID"}));
  EXPECT_EQ(empty.sig, "");

  ReceiptV2 plannerChild;
  plannerChild.id = "rcpt_c1";
  plannerChild.modelUsed = RequiredNullable<std::string>("planner-used");
  plannerChild.providerCostUSD = RequiredNullable<std::string>("0.001");
  // One million input tokens and no output, so the planner's own prices put the flagship cost at 1
  // USD.
  plannerChild.usage = {1'000'000, 0, ReceiptV2::Usage::Source::reported};
  plannerChild.privacyTier = PrivacyTier::provider;
  ModelIndexEntry priced;
  priced.inputPerMTokUSD = RequiredNullable<std::string>("1");
  priced.outputPerMTokUSD = RequiredNullable<std::string>("2");
  Candidate planner{ProviderID::openai, "planner-model", PoolSource::byokPaid, PrivacyTier::zdr, priced};

  // A planner with both prices: savings against its own prices, under its own name.
  auto withPrices = ParentReceipt::build({"rcpt_p2", start, end, {plannerChild}, planner, ReceiptV2::Status::ok},
                                         Platform::macos, manifest, "dev_TEST");
  EXPECT_EQ(withPrices.modelUsed.wrappedValue, std::optional<std::string>("planner-used"));
  EXPECT_EQ(withPrices.modelRequested, "planner-model");
  EXPECT_EQ(withPrices.provider.wrappedValue, std::optional<ProviderID>(ProviderID::openai));
  EXPECT_EQ(withPrices.poolSource.wrappedValue, std::optional<PoolSource>(PoolSource::byokPaid));
  EXPECT_EQ(withPrices.flagshipReference, "planner-model");
  // 1 USD at the planner's prices minus the child's 0.001 USD of actual cost gives 0.999.
  EXPECT_EQ(withPrices.savedVsFlagshipUSD.wrappedValue, std::optional<std::string>("0.999"));
  EXPECT_EQ(withPrices.signer.kind, ReceiptV2::Signer::Kind::device);

  // Without index prices: the manifest's flagship, and no saving.
  planner.index->outputPerMTokUSD = RequiredNullable<std::string>();
  auto withoutPrices = ParentReceipt::build({"rcpt_p3", start, end, {plannerChild}, planner, ReceiptV2::Status::ok},
                                            Platform::macos, manifest, "dev_TEST");
  EXPECT_EQ(withoutPrices.flagshipReference, "flagship");
  EXPECT_FALSE(withoutPrices.savedVsFlagshipUSD.hasValue());

  // A clock that went backwards gives no negative latency.
  auto backwards = ParentReceipt::build({"rcpt_p4", end, start, {}, std::nullopt, ReceiptV2::Status::failed},
                                        Platform::macos, manifest, "dev_TEST");
  EXPECT_EQ(backwards.latencyMS, 0);
}

// MARK: - Whole runs

TEST_F(OrchestrationRun, PlanStreamDeliversPlanOnceThenOneAnswerAndTheParentLast) {
  // Held workers let the test see t1 and t2 under way together before anything finishes.
  models.holdWorkers = true;
  // Leading spaces and a trailing newline are kept on purpose: the plan must carry the goal
  // untouched, not trimmed.
  const std::string goal = "  Write three notes\n";
  std::vector<OrchestrateEvent> events;
  bool done = false;
  // The collecting task keeps draining the stream while pump drives the event loop.
  auto collecting = collectInto(engine()->orchestrateWithPlan(goal), &events, &done);
  // t1 and t2 are under way together; t3 waits for both.
  pump([this] { return router->held() == 2; }, false);
  // Frees t1 and t2. The next pump releases t3 once it is held too, and lets the run finish.
  router->release();
  pump([&] { return done; });

  // attempt…, plan, delta, done.
  std::size_t i = 0;
  while (i < events.size() && events[i].asChat() && events[i].asChat()->kind() == ChatEvent::Kind::attempt) ++i;
  ASSERT_GE(i, 1u) << "the planner's attempt is reported";
  ASSERT_EQ(events.size(), i + 3);
  ASSERT_EQ(events[i].kind(), OrchestrateEvent::Kind::plan);
  const auto &plan = *events[i].asPlan();
  EXPECT_EQ(plan.goal, goal) << "the plan carries the goal as passed in";
  ASSERT_EQ(plan.subtasks.size(), 3u);
  ASSERT_TRUE(events[i + 1].asChat() && events[i + 1].asChat()->asDelta());
  EXPECT_EQ(*events[i + 1].asChat()->asDelta(), "Final answer");
  ASSERT_TRUE(events[i + 2].asChat() && events[i + 2].asChat()->asDone());
  const ReceiptV2 parent = *events[i + 2].asChat()->asDone();
  EXPECT_TRUE(events[i + 2].asChat()->receiptStored());

  // Dependency outputs reach t3 in its "depends_on" order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expectedCalls = {
      {"t1", {}}, {"t2", {}}, {"t3", {"t2", "t1"}}};
  EXPECT_EQ(models.workerCalls, expectedCalls);

  // planner, t1, t2, t3, synthesis — each stored as it finished, the parent after them.
  ASSERT_EQ(ledger->stored.size(), 6u);
  // Six stored receipts are the five children plus the parent.
  EXPECT_EQ(parent.status, ReceiptV2::Status::ok);
  EXPECT_EQ(parent.kind, ReceiptV2::Kind::orchestrated);
  std::vector<std::string> childIDs;
  for (std::size_t k = 0; k < 5; ++k) {
    const auto &child = ledger->stored[k];
    EXPECT_EQ(child.kind, ReceiptV2::Kind::orchestratedChild);
    EXPECT_EQ(child.parentID, std::optional<std::string>(parent.id));
    childIDs.push_back(child.id);
  }
  EXPECT_EQ(parent.children, std::optional<std::vector<std::string>>(childIDs));
  expectParentLast(parent);
  // The parent is chained directly after the synthesis child, the last receipt stored before it.
  EXPECT_EQ(parent.prevHash, ReceiptVerifier::hash(ledger->stored[4]));
  EXPECT_EQ(parent.provider.wrappedValue, std::optional<ProviderID>(ProviderID::ollama));
  EXPECT_EQ(parent.modelRequested, "llama3.2");
  EXPECT_EQ(parent.modelUsed.wrappedValue, std::optional<std::string>("llama3.2"));
  EXPECT_EQ(parent.privacyTier, PrivacyTier::onDevice);
  // On-device calls cost nothing, so the summed cost is exactly "0".
  EXPECT_EQ(parent.providerCostUSD.wrappedValue, std::optional<std::string>("0"));
  // One trace entry for each of the five calls.
  EXPECT_EQ(parent.failoverTrace.size(), 5u);
  // t3 was never held at the same time as t1 and t2, so its dependencies held it back.
  EXPECT_EQ(router->peakHeld(), 2u);
  expectChainValid();
}

TEST_F(OrchestrationRun, CloudRunSumsTheChildrenAndTakesTheirWeakestTier) {
  vault->add(ProviderID::groq, kGroqKey);
  models.planText = twoTaskPlan();
  // Two requests left on the groq key: the planner takes one, t1 the other, t2 goes local.
  const std::string groqModel = "llama-3.3-70b-versatile";
  // Allows two requests on the groq model, which shapes where the planner and the workers land.
  ledger->counters[{"groq", groqModel}] =
      QuotaCounter{"groq", groqModel, 2, std::nullopt, false, std::nullopt, std::nullopt, "2023-11-14T22:00:00.000Z"};
  const auto recorded = run("Two things");
  const auto &parent = recorded.parent();
  ASSERT_EQ(parent.status, ReceiptV2::Status::ok) << recorded.message();
  ASSERT_EQ(parent.children->size(), 4u);
  // The planner, t1 and synthesis ran on groq; t2 on the local model.
  EXPECT_EQ(std::count(cloudRoles.begin(), cloudRoles.end(), Role::worker), 1);
  // The parent takes provider and pool from the planner's candidate, while the tier is the weakest
  // across the children: provider is weaker than onDevice.
  EXPECT_EQ(parent.provider.wrappedValue, std::optional<ProviderID>(ProviderID::groq));
  EXPECT_EQ(parent.poolSource.wrappedValue, std::optional<PoolSource>(PoolSource::byokFree));
  EXPECT_EQ(parent.privacyTier, PrivacyTier::provider);
  // The local child reported no usage, so neither does the parent.
  EXPECT_EQ(parent.usage.source, ReceiptV2::Usage::Source::unknown);
  EXPECT_EQ(parent.providerCostUSD.wrappedValue, std::optional<std::string>("0"));
  EXPECT_EQ(parent.costBasis, ReceiptV2::CostBasis::free);
  // One trace entry per call, renumbered across the children.
  ASSERT_EQ(parent.failoverTrace.size(), 4u);
  EXPECT_EQ(std::count_if(parent.failoverTrace.begin(), parent.failoverTrace.end(),
                          [](const FailoverTraceEntry &e) { return e.provider == ProviderID::ollama; }),
            1);
  // Each child's trace is renumbered from 0 across the merged list.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(parent.failoverTrace[k].seq, static_cast<std::int64_t>(k));
  expectParentLast(parent);

  // All on groq: the reported usage adds up.
  ledger->counters.clear();
  const auto cloudOnly = run("Two things");
  EXPECT_EQ(cloudOnly.parent().usage, (ReceiptV2::Usage{4000, 2000, ReceiptV2::Usage::Source::reported}));
  expectParentLast(cloudOnly.parent());
  expectChainValid();
}

TEST_F(OrchestrationRun, EveryEnding) {
  const std::string noModel = "No available model could complete orchestration.";
  // The length of t1's output that puts the synthesis request's input budget exactly at the bound.
  OrchestratePlan boundPlan = Orchestration::parsePlan(twoTaskPlan());
  // Matches the goal the cases run with, so the request measured here matches the real synthesis
  // request.
  boundPlan.goal = "Goal";
  // Measures the synthesis request's input-token budget when t1's output has `length` characters.
  auto synthesisBudget = [&boundPlan](std::size_t length) {
    const std::vector<Orchestration::SubtaskOutput> outputs = {{boundPlan.subtasks[0], std::string(length, 'x')},
                                                               {boundPlan.subtasks[1], "answer t2"}};
    return AttemptCost::tokenBudget(Orchestration::synthesisRequest(boundPlan, outputs, false)).input;
  };
  // Starts from 150,000 characters and adds the gap between the bound and the budget measured
  // there. The ASSERT below confirms the result lands exactly on the bound, and the case after it
  // adds one character to go a single token over.
  const std::size_t atBound = 150'000 + static_cast<std::size_t>(Orchestration::synthesisInputBound -
                                                                 synthesisBudget(150'000));
  ASSERT_EQ(synthesisBudget(atBound), Orchestration::synthesisInputBound);
  struct Case {
    const char *name;
    std::string goal;
    std::function<void(OrchestrationRun &)> script;
    ReceiptV2::Status status;
    std::string message;
    std::vector<ChatEvent::Kind> endKinds;
    std::size_t children;
    std::optional<std::string> delta;
  };
  using K = ChatEvent::Kind;
  const std::vector<Case> cases = {
      {"goal of spaces and line ends", " \n\t \r\n", [](OrchestrationRun &) {}, ReceiptV2::Status::failed, noModel,
       {K::error}, 0, std::nullopt},
      {"no planner candidate", "Goal", [](OrchestrationRun &t) { t.router->candidates.clear(); },
       ReceiptV2::Status::failed, noModel, {K::error}, 0, std::nullopt},
      {"planner answers nothing", "Goal", [](OrchestrationRun &t) { t.localFails = {Role::planner}; },
       ReceiptV2::Status::partial, noModel, {K::error}, 1, std::nullopt},
      {"invalid plan", "Goal", [](OrchestrationRun &t) { t.models.planText = "Here is my plan: none"; },
       ReceiptV2::Status::partial, noModel, {K::error}, 1, std::nullopt},
      {"synthesis input exactly at the bound", "Goal",
       [atBound](OrchestrationRun &t) {
         t.models.planText = twoTaskPlan();
         t.models.workerText["t1"] = std::string(atBound, 'x');
       },
       ReceiptV2::Status::ok, "(done)", {K::delta, K::done}, 4, "Final answer"},
      {"synthesis input one token over the bound", "Goal",
       [atBound](OrchestrationRun &t) {
         t.models.planText = twoTaskPlan();
         t.models.workerText["t1"] = std::string(atBound + 1, 'x');
       },
       ReceiptV2::Status::partial, noModel, {K::error}, 3, std::nullopt},
      {"synthesis answers nothing", "Goal",
       [](OrchestrationRun &t) {
         t.models.planText = twoTaskPlan();
         t.localFails = {Role::synthesis};
       },
       ReceiptV2::Status::partial, noModel, {K::error}, 4, std::nullopt},
      {"synthesis answer invalid", "Goal",
       [](OrchestrationRun &t) {
         t.models.planText = twoTaskPlan();
         t.models.synthesisText = R"({"final_text":"F","checks":[{"subtask_id":"t9","met":[true]}]})";
       },
       ReceiptV2::Status::partial, noModel, {K::error}, 4, std::nullopt},
      {"nothing to revise", "Goal", [](OrchestrationRun &t) { t.models.planText = twoTaskPlan(); },
       ReceiptV2::Status::ok, "(done)", {K::delta, K::done}, 4, "Final answer"},
      {"an unmet and an empty subtask are revised", "Goal",
       [](OrchestrationRun &t) {
         t.models.planText = threeTaskPlan();
         // t2 comes back empty, so t3 never runs; synthesis marks t1 unmet.
         t.models.workerText["t2"] = "";
         t.models.synthesisText =
             R"({"final_text":"Draft","checks":[{"subtask_id":"t1","met":[false]},{"subtask_id":"t3","met":[true]}]})";
       },
       ReceiptV2::Status::partial, "Acceptance still needs verification for: Title one, Title two, Title three.",
       // Revision runs all three side by side; t2 is empty again and adds nothing.
       {K::delta, K::error}, 1 + 2 + 1 + 3,
       "Draft\n\nRevised worker output \u2014 Title one\nanswer t1\n\nRevised worker output \u2014 Title three\nanswer t3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the shared script for each case, while the engine, ledger and chain carry over
    // between cases.
    models = Models{};
    localFails.clear();
    router->candidates = {localModel()};
    c.script(*this);
    // Taken before the run, so a case with no children can show that the router was not asked.
    const auto calls = router->calls.size();
    const auto recorded = run(c.goal);
    EXPECT_EQ(recorded.endKinds(), c.endKinds);
    const auto &parent = recorded.parent();
    EXPECT_EQ(parent.status, c.status);
    EXPECT_EQ(recorded.message(), c.message);
    EXPECT_EQ(parent.children->size(), c.children);
    if (c.delta) {
      // The delta is the event just before the terminal one.
      ASSERT_TRUE(recorded.events[recorded.events.size() - 2].asDelta());
      EXPECT_EQ(*recorded.events[recorded.events.size() - 2].asDelta(), *c.delta);
    }
    if (c.children == 0) {
      EXPECT_EQ(router->calls.size(), calls) << "no model was asked";
    }
    // A plan is reported only once a valid plan was parsed: every case with three or more
    // children, and every ok case, got past planning, while the one-child and no-child cases
    // stopped at or before the planner.
    EXPECT_EQ(recorded.plans.size(), c.children >= 3 || c.status == ReceiptV2::Status::ok ? 1u : 0u);
    expectParentLast(parent);
  }
  // Checked once for every case's receipts together as one chain.
  expectChainValid();
}

TEST_F(OrchestrationRun, CancellationEndsWithACancelledParentListingWhatRan) {
  // Cancelled while two workers are under way: their receipts still join the parent.
  models.holdWorkers = true;
  CancelSource source;
  Recorded recorded;
  auto sink = [&recorded](const ChatEvent &event) { recorded.events.push_back(event); };
  bool finished = false;
  // Started as an immediately invoked coroutine so the test can cancel it while it is suspended on
  // held workers. The finished flag lets pump wait for its end.
  auto running = [](std::shared_ptr<CorvaneEngine> engine, CorvaneEngine::EventSink sink, CancelToken token,
                    bool *finished) -> QCoro::Task<void> {
    co_await engine->executeOrchestrate("Goal", std::move(sink), nullptr, std::move(token));
    *finished = true;
  }(engine(), sink, source.token(), &finished);
  // Both first-round workers are held, so cancelling now catches two calls under way.
  pump([this] { return router->held() == 2; }, false);
  source.cancel();
  pump([&] { return finished; });
  ASSERT_EQ(recorded.endKinds(), std::vector<ChatEvent::Kind>{ChatEvent::Kind::error});
  EXPECT_EQ(recorded.message(), "Orchestration cancelled");
  const auto &parent = recorded.parent();
  EXPECT_EQ(parent.status, ReceiptV2::Status::cancelled);
  ASSERT_EQ(parent.children->size(), 3u) << "the planner and both cancelled workers";
  // Receipts 1 and 2 are the two workers, stored after the planner at index 0.
  for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(ledger->stored[k].status, ReceiptV2::Status::cancelled);
  EXPECT_EQ(models.workerCalls.size(), 2u) << "t3 never started";
  expectParentLast(parent);

  // Cancelled during the revision stage: the run ends cancelled and lists the revision's receipt.
  // (When the cancelled call was the stage's last, scheduling itself returns and the draft may
  // already have gone out as the one delta.)
  models = Models{};
  models.planText = twoTaskPlan();
  models.holdWorkers = true;
  // t1 is marked unmet, so the revision stage reruns only t1.
  models.synthesisText = R"({"final_text":"Draft","checks":[{"subtask_id":"t1","met":[false]},{"subtask_id":"t2","met":[true]}]})";
  CancelSource duringRevision;
  Recorded revision;
  auto revisionSink = [&revision](const ChatEvent &event) { revision.events.push_back(event); };
  finished = false;
  auto revising = [](std::shared_ptr<CorvaneEngine> engine, CorvaneEngine::EventSink sink, CancelToken token,
                     bool *finished) -> QCoro::Task<void> {
    co_await engine->executeOrchestrate("Goal", std::move(sink), nullptr, std::move(token));
    *finished = true;
  }(engine(), revisionSink, duringRevision.token(), &finished);
  pump([this] { return router->held() == 2; }, false);
  router->release();
  // Three worker calls means t1, t2 and the revision of t1, and the single held answer is the
  // revision's.
  pump([this] { return router->held() == 1 && models.workerCalls.size() == 3; }, false);
  duringRevision.cancel();
  pump([&] { return finished; });
  const auto revisionEnd = revision.endKinds();
  ASSERT_FALSE(revisionEnd.empty());
  EXPECT_EQ(revisionEnd.back(), ChatEvent::Kind::error);
  // At most the draft delta, then the cancelled error.
  EXPECT_LE(revisionEnd.size(), 2u);
  EXPECT_EQ(revision.message(), "Orchestration cancelled");
  ASSERT_EQ(revision.parent().children->size(), 5u) << "planner, two workers, synthesis and the revision";
  // The revision's receipt is the last child, stored just before the parent.
  EXPECT_EQ(ledger->stored[ledger->stored.size() - 2].status, ReceiptV2::Status::cancelled);
  expectParentLast(revision.parent());

  // Cancelled once the answer was sent: the delta stays, the end says cancelled.
  models = Models{};
  models.planText = twoTaskPlan();
  CancelSource late;
  Recorded afterDelta;
  auto cancelOnDelta = [&afterDelta, &late](const ChatEvent &event) {
    afterDelta.events.push_back(event);
    // Cancels from inside the sink the moment the answer arrives, so cancelling only happens after
    // the delta went out.
    if (event.kind() == ChatEvent::Kind::delta) late.cancel();
  };
  runTask(engine()->executeOrchestrate("Goal", cancelOnDelta, nullptr, late.token()));
  EXPECT_EQ(afterDelta.endKinds(), (std::vector<ChatEvent::Kind>{ChatEvent::Kind::delta, ChatEvent::Kind::error}));
  EXPECT_EQ(afterDelta.message(), "Orchestration cancelled");
  EXPECT_EQ(afterDelta.parent().status, ReceiptV2::Status::cancelled);
  expectParentLast(afterDelta.parent());
  expectChainValid();
}

TEST_F(OrchestrationRun, DroppingTheStreamCancelsTheRunWhichStillStoresItsParent) {
  models.holdWorkers = true;
  {
    // The stream lives only inside this block, so leaving it drops the stream while two workers
    // are held.
    auto stream = engine()->orchestrate("Goal");
    pump([this] { return router->held() == 2; }, false);
  } // dropped
  // Pump releases held answers here while waiting for the cancelled run to store its parent.
  pump([this] { return !ledger->stored.empty() && ledger->stored.back().kind == ReceiptV2::Kind::orchestrated; });
  EXPECT_EQ(ledger->stored.back().status, ReceiptV2::Status::cancelled);

  // Dropped before the run began: no model is asked, and the cancelled parent is still stored.
  const auto calls = router->calls.size();
  const auto stored = ledger->stored.size();
  { auto stream = engine()->orchestrate("Goal"); }
  pump([&] { return ledger->stored.size() == stored + 1; });
  EXPECT_EQ(router->calls.size(), calls);
  EXPECT_EQ(ledger->stored.back().kind, ReceiptV2::Kind::orchestrated);
  EXPECT_EQ(ledger->stored.back().status, ReceiptV2::Status::cancelled);
  EXPECT_TRUE(ledger->stored.back().children->empty());
  expectChainValid();
}

TEST_F(OrchestrationRun, SecretLikeGoalNeverReachesTheFreePool) {
  // Offers a free leg with consent, and locally only workers fail, so the free pool is the
  // workers' only way to succeed.
  offerFreeLeg();
  models.planText = twoTaskPlan();
  // The local model plans and synthesises but cannot work: only the free pool could.
  localFails = {Role::worker};

  run("Write two notes");
  EXPECT_FALSE(cloudRoles.empty()) << "the free pool is usable for an ordinary goal";

  cloudRoles.clear();
  const auto secret = run(kSecretGoal);
  // Workers cannot run locally or on the free pool, so t1 and t2 both fail and the run ends
  // partial with both titles still to be verified.
  EXPECT_TRUE(cloudRoles.empty()) << "a secret-like goal must not reach the free pool";
  const auto &parent = secret.parent();
  EXPECT_EQ(parent.status, ReceiptV2::Status::partial);
  for (const auto &receipt : ledger->stored) {
    if (receipt.parentID == std::optional<std::string>(parent.id)) {
      EXPECT_NE(receipt.poolSource.wrappedValue, std::optional<PoolSource>(PoolSource::freeCloud));
      for (const auto &entry : receipt.failoverTrace) {
        // Free-cloud entries may appear in the trace, but only as skipped for privacy.
        if (entry.poolSource == PoolSource::freeCloud) {
          EXPECT_EQ(entry.skipReason, SkipReason::privacyRequired);
        }
      }
    }
  }
  EXPECT_EQ(secret.message(), "Acceptance still needs verification for: Title one, Title two.");
  expectChainValid();
}

TEST_F(OrchestrationRun, PollinationsNeverPlansOrWorks) {
  // A free leg of this provider is offered, yet the run finishes on the local model with no cloud
  // call.
  offerFreeLeg(ProviderID::pollinations);
  models.planText = twoTaskPlan();
  const auto recorded = run("Write two notes");
  EXPECT_EQ(recorded.parent().status, ReceiptV2::Status::ok) << recorded.message();
  EXPECT_TRUE(cloudRoles.empty());
  for (const auto &entry : recorded.parent().failoverTrace) EXPECT_NE(entry.provider, ProviderID::pollinations);
}

TEST_F(OrchestrationRun, WorkerPoolsCountFromCountersBroughtUpToDate) {
  offerFreeLeg();
  models.planText = twoTaskPlan();
  // The key the free pool's counter is stored under; the model key joins the leg's provider and
  // model.
  const std::string pool(QuotaLogic::kFreeCloudPool);
  const std::string model = "kilo:free-model";
  struct Case {
    const char *name;
    QuotaCounter counter;
    bool freeWorks;
  };
  // Stored as spent, with nothing remaining out of 10 but a reset time recorded; the case expects
  // the engine to bring it up to date and count the allowance as renewed.
  QuotaCounter spentButRenewed{pool, model, 0, 10, true, "2023-11-14T00:00:00.000Z", std::nullopt,
                               "2023-11-13T00:00:00.000Z"};
  // Five requests remain, but a cooldown is recorded, and the case expects that to leave nothing.
  QuotaCounter coolingDown{pool, model, 5, 10, true, std::nullopt, "2023-11-14T23:00:00.000Z",
                           "2023-11-14T22:00:00.000Z"};
  const std::vector<Case> cases = {
      {"an allowance renewed since it was stored is used", spentButRenewed, true},
      {"a running cooldown leaves the pool nothing", coolingDown, false},
  };
  // The planner runs on a groq key with one request left, so the free leg's counter is untouched
  // until the pools are built, and groq is spent for the workers.
  vault->add(ProviderID::groq, kGroqKey);
  const std::string groqModel = "llama-3.3-70b-versatile";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ledger->counters.clear();
    ledger->counters[{pool, model}] = c.counter;
    // One groq request remains, and the planner uses it, so the workers must use the free leg or
    // the local model.
    ledger->counters[{"groq", groqModel}] =
        QuotaCounter{"groq", groqModel, 1, std::nullopt, false, std::nullopt, std::nullopt, "2023-11-14T22:00:00.000Z"};
    workerHosts.clear();
    const auto recorded = run("Write two notes");
    EXPECT_EQ(recorded.parent().status, ReceiptV2::Status::ok) << recorded.message();
    EXPECT_EQ(recorded.parent().provider.wrappedValue, std::optional<ProviderID>(ProviderID::groq));
    const auto onFree = std::count_if(workerHosts.begin(), workerHosts.end(),
                                      [](const QString &host) { return host.contains(QStringLiteral("kilo")); });
    // Either both workers reach the free leg's host or neither does.
    EXPECT_EQ(onFree, c.freeWorks ? 2 : 0);
    // No worker reached any other host, so none went to groq.
    EXPECT_EQ(workerHosts.size(), static_cast<std::size_t>(onFree)) << "groq is spent for the workers";
  }
}

TEST_F(OrchestrationRun, LedgerFailuresNeverStopTheRun) {
  models.planText = twoTaskPlan();
  // Reads fail: the run goes on with free routes only, and says its receipts were not kept.
  ledger->failReads = true;
  auto recorded = run("Goal");
  EXPECT_EQ(recorded.parent().status, ReceiptV2::Status::ok);
  EXPECT_FALSE(recorded.events.back().receiptStored());
  const auto parentID = recorded.parent().id;
  EXPECT_TRUE(std::none_of(ledger->stored.begin(), ledger->stored.end(),
                           [&](const ReceiptV2 &r) { return r.id == parentID; }));
  // The parent is still signed and verifies on its own, although it joined no stored chain.
  EXPECT_TRUE(ReceiptVerifier::verify(recorded.parent(), signer->publicKeyRaw()));

  // Readable again: stored. The parent's append refused: the terminal event still comes, flagged.
  ledger->failReads = false;
  recorded = run("Goal");
  EXPECT_TRUE(recorded.events.back().receiptStored());
  // Reads succeed but appends fail, so the run still ends with done and flags the receipt as
  // unstored.
  ledger->appendFailure = LedgerError(LedgerError::Kind::invalidDatabase);
  recorded = run("Goal");
  EXPECT_EQ(recorded.kinds().back(), ChatEvent::Kind::done);
  EXPECT_FALSE(recorded.events.back().receiptStored());
}

TEST_F(OrchestrationRun, HundredRunsAtOnceLeaveOneValidChain) {
  models.planText = twoTaskPlan();
  // Every worker answer is held, then all are released at once.
  models.holdWorkers = true;
  constexpr int kRuns = 100;
  std::vector<std::vector<ChatEvent>> events(kRuns);
  std::vector<QCoro::Task<void>> runs;
  for (int r = 0; r < kRuns; ++r) {
    auto sink = [&events, r](const ChatEvent &event) { events[static_cast<std::size_t>(r)].push_back(event); };
    runs.push_back(engine()->executeOrchestrate("Goal " + std::to_string(r), sink, nullptr, {}));
  }
  // 200 held answers means every run's two workers are waiting at once.
  pump([this] { return router->held() == 2 * kRuns; }, false);
  router->release();
  for (auto &task : runs) runTask(std::move(task));
  std::set<std::string> parents;
  for (const auto &runEvents : events) {
    ASSERT_FALSE(runEvents.empty());
    ASSERT_TRUE(runEvents.back().asDone());
    // Each run emits exactly one terminal event, whichever way it ends.
    EXPECT_EQ(std::count_if(runEvents.begin(), runEvents.end(),
                            [](const ChatEvent &e) { return e.kind() == ChatEvent::Kind::done || e.kind() == ChatEvent::Kind::error; }),
              1);
    parents.insert(runEvents.back().asDone()->id);
  }
  EXPECT_EQ(parents.size(), static_cast<std::size_t>(kRuns));
  // Each run stores five receipts: the planner, two workers, synthesis and the parent.
  EXPECT_EQ(ledger->stored.size(), static_cast<std::size_t>(kRuns * 5));
  // Appends from all runs interleave in one ledger, and the whole chain must still verify.
  expectChainValid();
}
