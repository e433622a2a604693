#include "Orchestration/Orchestration.h"

namespace corvane {

Orchestration::SynthesisPayload::Check Orchestration::SynthesisPayload::Check::fromJSON(const JSON &) { return {}; }
JSON Orchestration::SynthesisPayload::Check::toJSON() const { return JSON::object(); }
Orchestration::SynthesisPayload Orchestration::SynthesisPayload::fromJSON(const JSON &) { return {}; }
JSON Orchestration::SynthesisPayload::toJSON() const { return JSON::object(); }

std::string Orchestration::stripMarkdownJSON(std::string_view text) { return std::string(text); }

OrchestratePlan Orchestration::parsePlan(std::string_view) {
  throw OrchestrationError::invalidPlan("Planner returned an invalid plan");
}

Orchestration::SynthesisResult Orchestration::parseSynthesis(std::string_view, const OrchestratePlan &) {
  throw OrchestrationError::invalidSynthesis("Synthesis returned an invalid answer");
}

std::vector<OrchestrateSubtask> Orchestration::directedOrder(const std::vector<OrchestrateSubtask> &subtasks) {
  return subtasks;
}

} // namespace corvane
