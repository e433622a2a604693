#include "Orchestration/Orchestration.h"

#include "Candidates/AttemptCost.h"
#include "Candidates/CapPreflight.h"

#include <algorithm>

namespace corvane {

namespace {

static_assert(Orchestration::plannerPrompt.size() == 507);
static_assert(Orchestration::workerPrompt.size() == 113);
static_assert(Orchestration::synthesisPrompt.size() == 361);

using Object = JSONValue::Object;
using Array = JSONValue::Array;

JSONValue stringNode() { return Object{{"type", "string"}}; }

JSONValue idNode() { return Object{{"type", "string"}, {"pattern", "^t[1-8]$"}}; }

JSONValue requiredList(std::initializer_list<const char *> names) {
  Array list;
  for (const char *name : names) list.emplace_back(name);
  return list;
}

JSONValue plannerSchema() {
  JSONValue subtask = Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", requiredList({"id", "title", "spec", "acceptance", "est_output_tokens", "requires_private",
                                 "depends_on"})},
      {"properties",
       Object{
           {"id", idNode()},
           {"title", stringNode()},
           {"spec", stringNode()},
           {"acceptance", Object{{"type", "array"}, {"minItems", 1}, {"maxItems", 5}, {"items", stringNode()}}},
           {"est_output_tokens", Object{{"type", "integer"}, {"minimum", 1}, {"maximum", 4000}}},
           {"requires_private", Object{{"type", "boolean"}}},
           {"depends_on", Object{{"type", "array"}, {"items", idNode()}}},
       }},
  };
  return Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", requiredList({"goal", "subtasks", "synthesis_instructions"})},
      {"properties",
       Object{
           {"goal", stringNode()},
           {"subtasks", Object{{"type", "array"}, {"minItems", 1}, {"maxItems", 8}, {"items", std::move(subtask)}}},
           {"synthesis_instructions", stringNode()},
       }},
  };
}

JSONValue synthesisSchema() {
  JSONValue check = Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", requiredList({"subtask_id", "met"})},
      {"properties",
       Object{
           {"subtask_id", stringNode()},
           {"met", Object{{"type", "array"}, {"items", Object{{"type", "boolean"}}}}},
       }},
  };
  return Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", requiredList({"final_text", "checks"})},
      {"properties",
       Object{
           {"final_text", stringNode()},
           {"checks", Object{{"type", "array"}, {"items", std::move(check)}}},
       }},
  };
}

/// `[{"id": …, "text": …}, …]` for the dependency and worker lists of the payloads.
JSON idTextList(const std::vector<Orchestration::SubtaskOutput> &outputs) {
  JSON list = JSON::array();
  for (const auto &output : outputs) {
    JSON entry = JSON::object();
    entry["id"] = output.subtask.id;
    entry["text"] = output.text;
    list.push_back(std::move(entry));
  }
  return list;
}

/// Compact JSON text; "{}" when a text in it is not valid UTF-8 and cannot be written.
std::string payloadText(const JSON &payload) {
  try {
    return dumpJSON(payload);
  } catch (const std::exception &) {
    return "{}";
  }
}

ChatRequest orchestrateRequest(std::string_view systemPrompt, std::string user, std::int64_t maxTokens,
                               bool isPrivate, std::optional<JSONSchemaFormat> format) {
  ChatRequest request;
  request.messages = {ChatMessage{ChatMessage::Role::system, std::string(systemPrompt)},
                      ChatMessage{ChatMessage::Role::user, std::move(user)}};
  request.mode = RouteMode::orchestrate;
  request.maxTokens = maxTokens;
  request.isPrivate = isPrivate;
  request.jsonSchema = std::move(format);
  return request;
}

} // namespace

const JSONSchemaFormat &Orchestration::plannerFormat() {
  static const JSONSchemaFormat format{"orchestrate_plan", plannerSchema(), true};
  return format;
}

const JSONSchemaFormat &Orchestration::synthesisFormat() {
  static const JSONSchemaFormat format{"orchestrate_synthesis", synthesisSchema(), true};
  return format;
}

ChatRequest Orchestration::plannerRequest(std::string goal, bool privateGoal) {
  return orchestrateRequest(plannerPrompt, std::move(goal), plannerTokens, privateGoal, plannerFormat());
}

ChatRequest Orchestration::workerRequest(const OrchestrateSubtask &task, const std::vector<SubtaskOutput> &dependencies,
                                         bool privateGoal) {
  JSON payload = JSON::object();
  payload["task"] = task.toJSON();
  payload["dependencies"] = idTextList(dependencies);
  const std::int64_t maxTokens = std::clamp<std::int64_t>(task.estOutputTokens, 256, 4000);
  return orchestrateRequest(workerPrompt, payloadText(payload), maxTokens, privateGoal || task.requiresPrivate,
                            std::nullopt);
}

ChatRequest Orchestration::synthesisRequest(const OrchestratePlan &plan, const std::vector<SubtaskOutput> &outputs,
                                            bool privateSynthesis) {
  JSON payload = JSON::object();
  payload["plan"] = plan.toJSON();
  payload["workers"] = idTextList(outputs);
  return orchestrateRequest(synthesisPrompt, payloadText(payload), plannerTokens, privateSynthesis,
                            synthesisFormat());
}

bool Orchestration::plannerFits(const CapPolicy &cap, const Candidate &candidate, const ChatRequest &request) {
  if (candidate.poolSource == PoolSource::freeCloud || candidate.poolSource == PoolSource::onDevice) return true;
  const std::int64_t inputTokens = AttemptCost::tokenBudget(request).input + synthesisInputBound;
  return CapPreflight::evaluate(cap, candidate.index, CapPreflight::defaultMaxOutputTokens, inputTokens).allowed;
}

int Orchestration::workerRank(const Candidate &candidate) {
  const auto found = std::find(workerRankOrder.begin(), workerRankOrder.end(), candidate.provider);
  return static_cast<int>(found - workerRankOrder.begin());
}

} // namespace corvane
