#include "Orchestration/Orchestration.h"

namespace corvane {

std::optional<std::size_t> Orchestration::chooseWorker(const std::vector<WorkerPool> &, const OrchestrateSubtask &,
                                                       bool) {
  return std::nullopt;
}

QCoro::Task<std::vector<Orchestration::SubtaskOutput>> Orchestration::scheduleWorkers(
    std::vector<OrchestrateSubtask> tasks, std::vector<WorkerPool>, bool, Execute, CancelToken) {
  std::vector<SubtaskOutput> result;
  for (auto &task : tasks) result.push_back(SubtaskOutput{std::move(task), {}});
  co_return result;
}

} // namespace corvane
