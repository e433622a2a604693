#include "Models/OrchestrationRecords.h"

namespace corvane {

OrchestrateSubtask OrchestrateSubtask::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return OrchestrateSubtask{r.required<std::string>("id"),
                            r.required<std::string>("title"),
                            r.required<std::string>("spec"),
                            r.required<std::vector<std::string>>("acceptance"),
                            r.required<std::int64_t>("est_output_tokens"),
                            r.required<bool>("requires_private"),
                            r.required<std::vector<std::string>>("depends_on")};
}

JSON OrchestrateSubtask::toJSON() const {
  return ObjectWriter()
      .required("id", id)
      .required("title", title)
      .required("spec", spec)
      .required("acceptance", acceptance)
      .required("est_output_tokens", estOutputTokens)
      .required("requires_private", requiresPrivate)
      .required("depends_on", dependsOn)
      .take();
}

OrchestratePlan OrchestratePlan::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return OrchestratePlan{r.required<std::string>("goal"), r.required<std::vector<OrchestrateSubtask>>("subtasks"),
                         r.required<std::string>("synthesis_instructions")};
}

JSON OrchestratePlan::toJSON() const {
  return ObjectWriter()
      .required("goal", goal)
      .required("subtasks", subtasks)
      .required("synthesis_instructions", synthesisInstructions)
      .take();
}

OrchestrateResult::Output OrchestrateResult::Output::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return Output{r.required<std::string>("subtask_id"), r.required<std::string>("receipt_id"),
                r.required<std::string>("text"), r.required<std::vector<bool>>("met")};
}

JSON OrchestrateResult::Output::toJSON() const {
  return ObjectWriter()
      .required("subtask_id", subtaskID)
      .required("receipt_id", receiptID)
      .required("text", text)
      .required("met", met)
      .take();
}

OrchestrateResult::Unmet OrchestrateResult::Unmet::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return Unmet{r.required<std::string>("subtask_id"), r.required<std::int64_t>("acceptance_index")};
}

JSON OrchestrateResult::Unmet::toJSON() const {
  return ObjectWriter().required("subtask_id", subtaskID).required("acceptance_index", acceptanceIndex).take();
}

OrchestrateResult OrchestrateResult::fromJSON(const JSON &json) {
  ObjectReader r(json);
  return OrchestrateResult{r.required<OrchestratePlan>("plan"), r.required<std::vector<Output>>("outputs"),
                           r.required<std::string>("final_text"), r.required<std::vector<Unmet>>("unmet"),
                           r.required<std::string>("parent_receipt_id")};
}

JSON OrchestrateResult::toJSON() const {
  return ObjectWriter()
      .required("plan", plan)
      .required("outputs", outputs)
      .required("final_text", finalText)
      .required("unmet", unmet)
      .required("parent_receipt_id", parentReceiptID)
      .take();
}

} // namespace corvane
