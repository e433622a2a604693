#include "Orchestration/Orchestration.h"

#include "Platform/TextTrim.h"

#include <algorithm>
#include <map>
#include <set>

namespace corvane {

namespace {

constexpr std::string_view kFence = "```";

const char *const kInvalidPlan = "Planner returned an invalid plan";
const char *const kRepeatedID = "Planner repeated a subtask ID";
const char *const kUnknownDependency = "Planner referenced an unknown dependency";
const char *const kCycle = "Planner returned a dependency cycle";
const char *const kInvalidAnswer = "Synthesis returned an invalid answer";
const char *const kInvalidChecks = "Synthesis returned invalid acceptance checks";

bool isBlank(std::string_view text) { return TextTrim::whitespaceAndNewlines(text).empty(); }

/// A lower-case t and one digit from 1 to 8, nothing else.
bool isSubtaskID(std::string_view id) { return id.size() == 2 && id[0] == 't' && id[1] >= '1' && id[1] <= '8'; }

bool subtaskIsValid(const OrchestrateSubtask &subtask) {
  if (!isSubtaskID(subtask.id)) return false;
  if (isBlank(subtask.title) || isBlank(subtask.spec)) return false;
  if (subtask.acceptance.empty() || subtask.acceptance.size() > 5) return false;
  for (const auto &criterion : subtask.acceptance) {
    if (isBlank(criterion)) return false;
  }
  if (subtask.estOutputTokens < 1 || subtask.estOutputTokens > 4000) return false;
  std::set<std::string_view> seen;
  for (const auto &dependency : subtask.dependsOn) {
    if (!isSubtaskID(dependency) || !seen.insert(dependency).second) return false;
  }
  return true;
}

} // namespace

Orchestration::SynthesisPayload::Check Orchestration::SynthesisPayload::Check::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return Check{r.required<std::string>("subtask_id"), r.required<std::vector<bool>>("met")};
}

JSON Orchestration::SynthesisPayload::Check::toJSON() const {
  return ObjectWriter().required("subtask_id", subtaskID).required("met", met).take();
}

Orchestration::SynthesisPayload Orchestration::SynthesisPayload::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return SynthesisPayload{r.required<std::string>("final_text"), r.required<std::vector<Check>>("checks")};
}

JSON Orchestration::SynthesisPayload::toJSON() const {
  return ObjectWriter().required("final_text", finalText).required("checks", checks).take();
}

std::string Orchestration::stripMarkdownJSON(std::string_view text) {
  std::string trimmed = TextTrim::whitespaceAndNewlines(text);
  if (!trimmed.starts_with(kFence)) return trimmed;
  // The fence line ends at the first line feed, also when a carriage return comes before it.
  std::string_view body = trimmed;
  if (const auto lineEnd = body.find('\n'); lineEnd != std::string_view::npos) body.remove_prefix(lineEnd + 1);
  if (body.ends_with(kFence)) body.remove_suffix(kFence.size());
  return TextTrim::whitespaceAndNewlines(body);
}

OrchestratePlan Orchestration::parsePlan(std::string_view text) {
  OrchestratePlan plan;
  try {
    plan = decodeJSON<OrchestratePlan>(parseJSON(stripMarkdownJSON(text)));
  } catch (const std::exception &) {
    throw OrchestrationError::invalidPlan(kInvalidPlan);
  }
  if (isBlank(plan.goal) || isBlank(plan.synthesisInstructions)) throw OrchestrationError::invalidPlan(kInvalidPlan);
  if (plan.subtasks.empty() || plan.subtasks.size() > 8) throw OrchestrationError::invalidPlan(kInvalidPlan);
  for (const auto &subtask : plan.subtasks) {
    if (!subtaskIsValid(subtask)) throw OrchestrationError::invalidPlan(kInvalidPlan);
  }
  (void)directedOrder(plan.subtasks);
  return plan;
}

Orchestration::SynthesisResult Orchestration::parseSynthesis(std::string_view text, const OrchestratePlan &plan) {
  SynthesisPayload payload;
  try {
    payload = decodeJSON<SynthesisPayload>(parseJSON(stripMarkdownJSON(text)));
  } catch (const std::exception &) {
    throw OrchestrationError::invalidSynthesis(kInvalidAnswer);
  }
  if (isBlank(payload.finalText)) throw OrchestrationError::invalidSynthesis(kInvalidAnswer);

  std::map<std::string_view, const std::vector<bool> *> metByID;
  for (const auto &check : payload.checks) {
    const OrchestrateSubtask *subtask = nullptr;
    for (const auto &candidate : plan.subtasks) {
      if (candidate.id == check.subtaskID) {
        subtask = &candidate;
        break;
      }
    }
    if (!subtask || metByID.contains(check.subtaskID) || check.met.size() != subtask->acceptance.size()) {
      throw OrchestrationError::invalidSynthesis(kInvalidChecks);
    }
    metByID.emplace(check.subtaskID, &check.met);
  }

  SynthesisResult result;
  result.finalText = std::move(payload.finalText);
  for (const auto &subtask : plan.subtasks) {
    const auto found = metByID.find(subtask.id);
    const bool met = found != metByID.end() && std::find(found->second->begin(), found->second->end(), false) ==
                                                   found->second->end();
    if (!met) result.unmet.push_back(subtask);
  }
  return result;
}

std::vector<OrchestrateSubtask> Orchestration::directedOrder(const std::vector<OrchestrateSubtask> &subtasks) {
  std::map<std::string_view, std::size_t> indexByID;
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    if (!indexByID.emplace(subtasks[i].id, i).second) throw OrchestrationError::invalidPlan(kRepeatedID);
  }

  // Depth-first post-order with an explicit stack, so a long chain from a caller cannot exhaust
  // the call stack. Each frame is a subtask in progress and the next of its dependencies to visit.
  enum class Mark { none, inProgress, done };
  std::vector<Mark> marks(subtasks.size(), Mark::none);
  std::vector<OrchestrateSubtask> order;
  order.reserve(subtasks.size());
  struct Frame {
    std::size_t index;
    std::size_t nextDependency;
  };
  std::vector<Frame> stack;

  const auto visit = [&](std::string_view id) {
    const auto found = indexByID.find(id);
    if (found != indexByID.end() && marks[found->second] == Mark::inProgress) {
      throw OrchestrationError::invalidPlan(kCycle);
    }
    if (found != indexByID.end() && marks[found->second] == Mark::done) return;
    if (found == indexByID.end()) throw OrchestrationError::invalidPlan(kUnknownDependency);
    marks[found->second] = Mark::inProgress;
    stack.push_back(Frame{found->second, 0});
  };

  for (const auto &subtask : subtasks) {
    visit(subtask.id);
    while (!stack.empty()) {
      Frame &frame = stack.back();
      const auto &dependencies = subtasks[frame.index].dependsOn;
      if (frame.nextDependency < dependencies.size()) {
        const std::string &dependency = dependencies[frame.nextDependency++];
        visit(dependency); // may push, so `frame` is not used after this
        continue;
      }
      marks[frame.index] = Mark::done;
      order.push_back(subtasks[frame.index]);
      stack.pop_back();
    }
  }
  return order;
}

} // namespace corvane
