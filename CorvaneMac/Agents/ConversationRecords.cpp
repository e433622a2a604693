/*
 * Reads a transcript turn's body variant for its answer trace or approval card, and updates or
 * adds a worker chip in the run in progress.
 */
#include "ConversationRecords.h"

namespace corvane::agentchat {

const DelegationTrace *ChatTurn::trace() const {
  // The returned pointer points into `body`, so it lasts only while the turn lives and keeps the
  // same kind of body.
  const auto *answer = std::get_if<Answer>(&body);
  return answer ? &answer->trace : nullptr;
}

const ApprovalTurn *ChatTurn::approval() const { return std::get_if<ApprovalTurn>(&body); }

ApprovalTurn *ChatTurn::approval() { return std::get_if<ApprovalTurn>(&body); }

// For example, pill {s1, "Ada", queued} given ("s1", "", running) becomes {s1, "Ada", running}.
void ActiveRun::upsert(const std::string &subtaskID, const std::string &workerName, SubtaskStatus status) {
  for (auto &pill : pills) {
    if (pill.id != subtaskID) continue;
    pill.status = status;
    // An empty name never erases the one a pill already has.
    if (!workerName.empty()) pill.workerName = workerName;
    return;
  }
  pills.push_back(WorkerPill{subtaskID, workerName, status});
}

} // namespace corvane::agentchat
