/*
 * Checks the fixed prompts, the two strict JSON response schemas, and the chat requests built for
 * the planner, each worker and the synthesis step. JSON payloads are compared as exact text. It
 * also fixes the worker ranking of providers and the planner's budget check against a monthly cap.
 * Small helpers build subtasks, candidates, priced index entries and caps, so each case states
 * only the value under test.
 */
#include "Orchestration/Orchestration.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

namespace {

// Builds a subtask with a fixed title, spec and single acceptance criterion. Only the id,
// estimate, privacy flag and dependency list vary, so the payload strings below can be written out
// in full.
OrchestrateSubtask formatSubtask(std::string id, std::int64_t estOutputTokens = 300, bool requiresPrivate = false,
                           std::vector<std::string> dependsOn = {}) {
  return OrchestrateSubtask{std::move(id), "Title", "Spec", {"Check one"}, estOutputTokens, requiresPrivate,
                            std::move(dependsOn)};
}

// Parses the literal and converts it, so schema comparisons are made on values and the spacing of
// the raw strings below does not matter.
JSONValue jsonValue(std::string_view text) { return JSONValue::fromJSON(parseJSON(text)); }

Candidate candidate(ProviderID provider, PoolSource pool, std::optional<ModelIndexEntry> index = std::nullopt) {
  // Every candidate uses the same model name and the provider privacy tier; only provider, pool
  // and the optional index entry vary between cases.
  return Candidate{provider, "model", pool, PrivacyTier::provider, std::move(index), std::nullopt};
}

// Prices are decimal strings per million tokens; passing "1" for both gives the $1-per-million
// rate the budget case below relies on.
ModelIndexEntry pricedPerMillion(std::string input, std::string output) {
  ModelIndexEntry entry;
  entry.id = "model";
  entry.inputPerMTokUSD = std::move(input);
  entry.outputPerMTokUSD = std::move(output);
  return entry;
}

CapPolicy cap(std::string monthly) {
  // Only the monthly limit varies; the other fields stay fixed, so plannerFits sees the same cap
  // apart from that limit in every case.
  return CapPolicy{std::move(monthly), true, "2026-12-01T00:00:00.000Z", "0", "0"};
}

} // namespace

TEST(OrchestrationFormats, PromptsAreExact) {
  // Prompts are compared as exact strings, so any change of wording must be made here as well.
  EXPECT_EQ(Orchestration::plannerPrompt,
            "Output one bare JSON object without a plan wrapper, markdown, or prose. The only top-level keys are goal "
            "(string), subtasks (array), synthesis_instructions (string). Each subtask has id (t1 through t8), title, "
            "spec, acceptance (array of one to five strings), est_output_tokens (integer 1 to 4000), requires_private "
            "(boolean), and depends_on (array of task IDs). Split distinct tasks into parallel work with objective "
            "checks and real dependencies. Mark privacy true only when the task needs sensitive inputs.");
  EXPECT_EQ(Orchestration::workerPrompt, "Complete the specified subtask. Use dependency outputs as reference data. "
                                         "Return only your answer to the subtask.");
  EXPECT_EQ(Orchestration::synthesisPrompt,
            "Output one bare JSON object with exactly two properties: final_text (the combined answer as a string) "
            "and checks (array of objects with subtask_id as a string and met as a list of booleans). Combine the "
            "worker outputs following synthesis instructions. Return checks in the order of each subtask's "
            "acceptance criteria. Use false for unmet or missing information.");
}

TEST(OrchestrationFormats, SchemasAreStrictAndComplete) {
  const auto &plan = Orchestration::plannerFormat();
  EXPECT_EQ(plan.name, "orchestrate_plan");
  EXPECT_TRUE(plan.strict);
  // The planner schema bounds subtasks to 1..8, ids to t1..t8, criteria to 1..5 and estimates to
  // 1..4000. The parsing tests show parsePlan enforcing the same limits on its own.
  EXPECT_EQ(plan.schema, jsonValue(R"({
    "type": "object", "additionalProperties": false,
    "required": ["goal", "subtasks", "synthesis_instructions"],
    "properties": {
      "goal": {"type": "string"},
      "synthesis_instructions": {"type": "string"},
      "subtasks": {"type": "array", "minItems": 1, "maxItems": 8, "items": {
        "type": "object", "additionalProperties": false,
        "required": ["id", "title", "spec", "acceptance", "est_output_tokens", "requires_private", "depends_on"],
        "properties": {
          "id": {"type": "string", "pattern": "^t[1-8]$"},
          "title": {"type": "string"},
          "spec": {"type": "string"},
          "acceptance": {"type": "array", "minItems": 1, "maxItems": 5, "items": {"type": "string"}},
          "est_output_tokens": {"type": "integer", "minimum": 1, "maximum": 4000},
          "requires_private": {"type": "boolean"},
          "depends_on": {"type": "array", "items": {"type": "string", "pattern": "^t[1-8]$"}}
        }}}
    }})"));

  const auto &synthesis = Orchestration::synthesisFormat();
  EXPECT_EQ(synthesis.name, "orchestrate_synthesis");
  EXPECT_TRUE(synthesis.strict);
  EXPECT_EQ(synthesis.schema, jsonValue(R"({
    "type": "object", "additionalProperties": false,
    "required": ["final_text", "checks"],
    "properties": {
      "final_text": {"type": "string"},
      "checks": {"type": "array", "items": {
        "type": "object", "additionalProperties": false,
        "required": ["subtask_id", "met"],
        "properties": {
          "subtask_id": {"type": "string"},
          "met": {"type": "array", "items": {"type": "boolean"}}
        }}}
    }})"));
}

TEST(OrchestrationFormats, PlannerRequestCarriesTheGoalUntrimmed) {
  // The leading spaces and trailing line feed must survive unchanged into the user message.
  const std::string goal = "  Plan a trip\n";
  // Both privacy values are run, which shows isPrivate follows the argument rather than a default.
  for (const bool privateGoal : {false, true}) {
    const ChatRequest request = Orchestration::plannerRequest(goal, privateGoal);
    ASSERT_EQ(request.messages.size(), 2u);
    // The system message is the planner prompt verbatim, and the goal is the only other message.
    EXPECT_EQ(request.messages[0], (ChatMessage{ChatMessage::Role::system, std::string(Orchestration::plannerPrompt)}));
    EXPECT_EQ(request.messages[1], (ChatMessage{ChatMessage::Role::user, goal}));
    EXPECT_EQ(request.mode, RouteMode::orchestrate);
    EXPECT_FALSE(request.manualModel);
    EXPECT_EQ(request.maxTokens, 2048);
    EXPECT_EQ(request.isPrivate, privateGoal);
    EXPECT_EQ(request.jsonSchema, Orchestration::plannerFormat());
    EXPECT_TRUE(request.disabledProviders.empty());
  }
}

TEST(OrchestrationFormats, WorkerRequestPayloadAndLimits) {
  // Dependencies are listed t2 before t1 and passed in that order. The payload keeps that order
  // rather than sorting, and escapes the embedded quotes.
  const auto task = formatSubtask("t3", 300, false, {"t2", "t1"});
  const ChatRequest request = Orchestration::workerRequest(
      task, {{formatSubtask("t2"), "two \"quoted\""}, {formatSubtask("t1"), "one"}}, false);
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(request.messages[0], (ChatMessage{ChatMessage::Role::system, std::string(Orchestration::workerPrompt)}));
  EXPECT_EQ(request.messages[1].role, ChatMessage::Role::user);
  EXPECT_EQ(request.messages[1].content,
            R"({"task":{"id":"t3","title":"Title","spec":"Spec","acceptance":["Check one"],"est_output_tokens":300,)"
            R"("requires_private":false,"depends_on":["t2","t1"]},)"
            R"("dependencies":[{"id":"t2","text":"two \"quoted\""},{"id":"t1","text":"one"}]})");
  EXPECT_EQ(request.mode, RouteMode::orchestrate);
  // Worker output is free text, so no response schema is attached.
  EXPECT_FALSE(request.jsonSchema);
  EXPECT_FALSE(request.manualModel);
  EXPECT_TRUE(request.disabledProviders.empty());

  // With no dependencies the payload still carries an empty dependencies array rather than
  // omitting it.
  const ChatRequest alone = Orchestration::workerRequest(formatSubtask("t1"), {}, false);
  EXPECT_NE(alone.messages[1].content.find(R"("dependencies":[])"), std::string::npos);

  // A text that is not UTF-8 cannot be written as JSON: the payload becomes "{}".
  const ChatRequest broken = Orchestration::workerRequest(task, {{formatSubtask("t2"), "bad \xff byte"}}, false);
  EXPECT_EQ(broken.messages[1].content, "{}");

  struct Limit {
    std::int64_t estimate;
    std::int64_t maxTokens;
  };
  // The estimate is clamped to 256..4000 tokens: -5, 0 and 1 all become 256, 300 passes through,
  // and 4001 is cut to 4000.
  for (const Limit limit : {Limit{-5, 256}, Limit{0, 256}, Limit{1, 256}, Limit{300, 300}, Limit{4000, 4000},
                            Limit{4001, 4000}}) {
    EXPECT_EQ(Orchestration::workerRequest(formatSubtask("t1", limit.estimate), {}, false).maxTokens, limit.maxTokens)
        << limit.estimate;
  }

  struct Privacy {
    bool goal;
    bool subtask;
    bool expected;
  };
  // isPrivate is the OR of the goal flag and the subtask's requires_private, so any true input
  // makes the request private.
  for (const Privacy p : {Privacy{false, false, false}, Privacy{false, true, true}, Privacy{true, false, true},
                          Privacy{true, true, true}}) {
    EXPECT_EQ(Orchestration::workerRequest(formatSubtask("t1", 300, p.subtask), {}, p.goal).isPrivate, p.expected);
  }
}

TEST(OrchestrationFormats, SynthesisRequestPayload) {
  const OrchestratePlan plan{"Goal", {formatSubtask("t1")}, "Combine"};
  // An empty worker list still yields a workers array. The request uses the same 2048-token limit
  // as the planner and attaches the synthesis schema.
  const ChatRequest empty = Orchestration::synthesisRequest(plan, {}, false);
  ASSERT_EQ(empty.messages.size(), 2u);
  EXPECT_EQ(empty.messages[0],
            (ChatMessage{ChatMessage::Role::system, std::string(Orchestration::synthesisPrompt)}));
  EXPECT_EQ(empty.messages[1].content,
            R"({"plan":{"goal":"Goal","subtasks":[{"id":"t1","title":"Title","spec":"Spec","acceptance":["Check one"],)"
            R"("est_output_tokens":300,"requires_private":false,"depends_on":[]}],"synthesis_instructions":"Combine"},)"
            R"("workers":[]})");
  EXPECT_EQ(empty.maxTokens, 2048);
  EXPECT_EQ(empty.mode, RouteMode::orchestrate);
  EXPECT_EQ(empty.jsonSchema, Orchestration::synthesisFormat());
  EXPECT_FALSE(empty.isPrivate);

  // Non-ASCII worker text is written as raw UTF-8, not as an escape sequence, and the privacy
  // argument passes straight through.
  const ChatRequest filled = Orchestration::synthesisRequest(plan, {{formatSubtask("t1"), "out ü"}}, true);
  EXPECT_TRUE(filled.isPrivate);
  EXPECT_TRUE(filled.messages[1].content.ends_with(R"("workers":[{"id":"t1","text":"out ü"}]})"));
}

TEST(OrchestrationFormats, WorkerRank) {
  // Ranks run 0 through 8 in the listed order, and the last three providers share rank 9, so they
  // tie behind all the others.
  const std::vector<std::pair<ProviderID, int>> ranks = {
      {ProviderID::groq, 0},   {ProviderID::rizeduzo, 1}, {ProviderID::kilo, 2},     {ProviderID::openrouter, 3},
      {ProviderID::gemini, 4}, {ProviderID::ollama, 5},   {ProviderID::lmstudio, 6}, {ProviderID::mlx, 7},
      {ProviderID::webllm, 8}, {ProviderID::anthropic, 9}, {ProviderID::pollinations, 9}, {ProviderID::custom, 9}};
  for (const auto &[provider, rank] : ranks) {
    // Every provider is tried in the same pool, so the rank checked here depends on the provider
    // alone.
    EXPECT_EQ(Orchestration::workerRank(candidate(provider, PoolSource::byokFree)), rank) << rawValue(provider);
  }
}

TEST(OrchestrationFormats, PlannerFitsCountsTheLargestSynthesisInput) {
  // Goal "g": input budget 128 + (32 + 507) + (32 + 1) = 700; with the synthesis bound 160700
  // input tokens and 4096 output tokens, at $1 per million each: $0.164796.
  const ChatRequest request = Orchestration::plannerRequest("g", false);
  const auto dollar = pricedPerMillion("1", "1");
  struct Case {
    Candidate candidate;
    std::string monthly;
    bool fits;
  };
  // Free-cloud and on-device candidates fit even a zero cap. A paid candidate at $1 per million
  // fits only once the cap reaches the full 0.164796, and one millionth less fails. A zero-priced
  // referral candidate fits a zero cap. A paid candidate with no index entry fails even under a
  // cap of 100.
  const std::vector<Case> cases = {
      {candidate(ProviderID::groq, PoolSource::freeCloud), "0", true},
      {candidate(ProviderID::ollama, PoolSource::onDevice), "0", true},
      {candidate(ProviderID::openai, PoolSource::byokPaid, dollar), "0", false},
      {candidate(ProviderID::openai, PoolSource::byokPaid, dollar), "0.01", false},
      {candidate(ProviderID::openai, PoolSource::byokPaid, dollar), "0.164795", false},
      {candidate(ProviderID::openai, PoolSource::byokPaid, dollar), "0.164796", true},
      {candidate(ProviderID::openai, PoolSource::referralCredit, pricedPerMillion("0", "0")), "0", true},
      {candidate(ProviderID::openai, PoolSource::byokPaid), "100", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Orchestration::plannerFits(cap(c.monthly), c.candidate, request), c.fits)
        << rawValue(c.candidate.poolSource) << " cap " << c.monthly;
  }
}
