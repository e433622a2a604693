// Reads arbitrary bytes as a planner answer and as a synthesis answer. Every failure must be an
// OrchestrationError; an accepted plan must be in dependency order, survive being written and read
// again, and build its requests without failing.
#include "Orchestration/Orchestration.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using corvane::OrchestratePlan;
using corvane::Orchestration;
using corvane::OrchestrationError;

namespace {

const OrchestratePlan &fixedPlan() {
  static const OrchestratePlan plan{
      "Goal",
      {{"t1", "One", "Spec", {"a", "b"}, 100, false, {}}, {"t2", "Two", "Spec", {"c"}, 100, true, {"t1"}}},
      "Combine"};
  return plan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const OrchestratePlan *against = &fixedPlan();
  OrchestratePlan plan;
  try {
    plan = Orchestration::parsePlan(text);
    if (plan.subtasks.empty() || plan.subtasks.size() > 8) __builtin_trap();
    if (Orchestration::directedOrder(plan.subtasks).size() != plan.subtasks.size()) __builtin_trap();
    if (!(Orchestration::parsePlan(corvane::dumpJSON(plan.toJSON())) == plan)) __builtin_trap();
    std::vector<Orchestration::SubtaskOutput> outputs;
    for (const auto &subtask : plan.subtasks) {
      (void)Orchestration::workerRequest(subtask, outputs, false);
      outputs.push_back({subtask, "out"});
    }
    (void)Orchestration::synthesisRequest(plan, outputs, false);
    against = &plan;
  } catch (const OrchestrationError &error) {
    if (error.kind() != OrchestrationError::Kind::invalidPlan) __builtin_trap();
  }
  try {
    const auto result = Orchestration::parseSynthesis(text, *against);
    if (result.unmet.size() > against->subtasks.size()) __builtin_trap();
  } catch (const OrchestrationError &error) {
    if (error.kind() != OrchestrationError::Kind::invalidSynthesis) __builtin_trap();
  }
  return 0;
}
