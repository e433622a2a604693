#include "Orchestration/Orchestration.h"

#include "Platform/OneShot.h"
#include "Platform/TaskGroup.h"

#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace corvane {

namespace {

/// What the worker calls hand back to the scheduling task: finished (id, text) pairs in the order
/// they finished, and the wake-up of a scheduling task waiting for the next one. The child tasks
/// only append here; everything else of the run is touched by the scheduling task alone.
struct Completions {
  std::deque<std::pair<std::string, std::string>> finished;
  std::optional<OneShot<void>> wake;

  void signal() {
    if (!wake) return;
    auto waiting = std::move(*wake);
    wake.reset();
    waiting.setValue();
  }
};

QCoro::Task<void> runWorker(std::shared_ptr<Completions> completions,
                            std::shared_ptr<const Orchestration::Execute> execute, OrchestrateSubtask subtask,
                            Candidate candidate, std::vector<Orchestration::SubtaskOutput> dependencies,
                            CancelToken token) {
  std::string id = subtask.id;
  std::string text;
  try {
    text = co_await (*execute)(std::move(subtask), std::move(candidate), std::move(dependencies), token);
  } catch (...) {
    // A worker that fails produced nothing.
    text.clear();
  }
  completions->finished.emplace_back(std::move(id), std::move(text));
  completions->signal();
}

} // namespace

std::optional<std::size_t> Orchestration::chooseWorker(const std::vector<WorkerPool> &from,
                                                       const OrchestrateSubtask &subtask, bool privateGoal) {
  const bool needsPrivate = privateGoal || subtask.requiresPrivate;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const WorkerPool &pool = from[i];
    if (pool.candidate.blocked) continue;
    if (pool.remaining && *pool.remaining < 1) continue;
    if (needsPrivate && pool.candidate.poolSource == PoolSource::freeCloud) continue;
    return i;
  }
  return std::nullopt;
}

QCoro::Task<std::vector<Orchestration::SubtaskOutput>> Orchestration::scheduleWorkers(
    std::vector<OrchestrateSubtask> tasks, std::vector<WorkerPool> pools, bool privateGoal, Execute execute,
    CancelToken token) {
  const std::vector<OrchestrateSubtask> order = directedOrder(tasks);
  std::map<std::string_view, std::size_t> orderIndex;
  for (std::size_t i = 0; i < order.size(); ++i) orderIndex.emplace(order[i].id, i);

  std::vector<std::size_t> pending(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) pending[i] = i;
  std::map<std::string, std::string> outputs;
  int running = 0;

  const auto sharedExecute = std::make_shared<const Execute>(std::move(execute));
  const auto completions = std::make_shared<Completions>();
  TaskGroup group(maxConcurrentWorkers, token);
  const auto wakeOnCancel = token.onCancel([completions] { completions->signal(); });

  while (!pending.empty() || running > 0) {
    if (token.isCancelled()) {
      group.cancel();
      try {
        co_await group.wait();
      } catch (...) {
      }
      throw CancelledError();
    }

    bool progress = false;
    std::vector<std::size_t> stillPending;
    for (const std::size_t index : pending) {
      const OrchestrateSubtask &subtask = order[index];
      if (running == maxConcurrentWorkers) {
        stillPending.push_back(index);
        continue;
      }
      bool waiting = false;
      bool dependencyEmpty = false;
      for (const auto &dependency : subtask.dependsOn) {
        const auto found = outputs.find(dependency);
        if (found == outputs.end()) {
          waiting = true;
          break;
        }
        if (found->second.empty()) dependencyEmpty = true;
      }
      if (waiting) {
        stillPending.push_back(index);
        continue;
      }
      progress = true;
      const auto chosen = dependencyEmpty ? std::nullopt : chooseWorker(pools, subtask, privateGoal);
      if (!chosen) {
        outputs.insert_or_assign(subtask.id, std::string());
        continue;
      }
      WorkerPool &pool = pools[*chosen];
      if (pool.remaining) --*pool.remaining;
      std::vector<SubtaskOutput> dependencies;
      dependencies.reserve(subtask.dependsOn.size());
      for (const auto &dependency : subtask.dependsOn) {
        dependencies.push_back(SubtaskOutput{order[orderIndex.at(dependency)], outputs.at(dependency)});
      }
      ++running;
      group.spawn([completions, sharedExecute, subtask, candidate = pool.candidate,
                   dependencies = std::move(dependencies)](CancelToken childToken) {
        return runWorker(completions, sharedExecute, subtask, candidate, dependencies, childToken);
      });
    }
    pending = std::move(stillPending);

    if (running == 0) {
      if (!progress && !pending.empty()) break;
      continue;
    }
    if (running < maxConcurrentWorkers && progress && !pending.empty()) continue;

    if (completions->finished.empty() && !token.isCancelled()) {
      OneShot<void> wake;
      completions->wake = wake;
      co_await wake;
    }
    if (!completions->finished.empty()) {
      auto [id, text] = std::move(completions->finished.front());
      completions->finished.pop_front();
      outputs.insert_or_assign(std::move(id), std::move(text));
      --running;
    }
  }

  // Every worker call has returned; let the child tasks finish their bookkeeping too.
  try {
    co_await group.wait();
  } catch (...) {
  }

  std::vector<SubtaskOutput> result;
  result.reserve(tasks.size());
  for (auto &task : tasks) {
    const auto found = outputs.find(task.id);
    std::string text = found != outputs.end() ? found->second : std::string();
    result.push_back(SubtaskOutput{std::move(task), std::move(text)});
  }
  co_return result;
}

} // namespace corvane
