#pragma once

// Answers a goal with the user's own bots: the coordinator plans (or a supplied plan is checked),
// the subtasks go to worker bots in dependency order through the run controller, and the
// coordinator combines their outputs. Every bot call is tracked, so a stop-all ends the run at
// once; progress is reported as run events.

#include "BotProfile.h"
#include "BotTransport.h"
#include "DelegationTrace.h"
#include "RunController.h"

#include "Orchestration/Orchestration.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// The transport of each bot, by bot identifier.
using BotTransports = std::map<QUuid, std::shared_ptr<BotTransport>>;

class DelegationError : public std::exception {
public:
  enum class Kind { missingTransport, noWorkers, noWorkerOutput };
  static DelegationError missingTransport(QUuid botID) { return DelegationError(Kind::missingTransport, botID); }
  static DelegationError noWorkers() { return DelegationError(Kind::noWorkers, {}); }
  static DelegationError noWorkerOutput() { return DelegationError(Kind::noWorkerOutput, {}); }

  Kind kind() const { return kind_; }
  const QUuid &botID() const { return botID_; }
  const char *what() const noexcept override { return "The delegation could not run."; }
  bool operator==(const DelegationError &other) const { return kind_ == other.kind_ && botID_ == other.botID_; }

private:
  DelegationError(Kind kind, QUuid botID) : kind_(kind), botID_(botID) {}
  Kind kind_;
  QUuid botID_;
};

/// One run's bookkeeping: a record per subtask and how many subtasks each worker holds now.
class DelegationLedger {
public:
  struct Record {
    SubtaskStatus status = SubtaskStatus::queued;
    std::optional<QUuid> workerBotID;
    std::string workerName;
    std::string providerLabel;
    std::optional<std::int64_t> latencyMS;
    std::string text;
    std::optional<std::string> errorMessage;
    bool operator==(const Record &) const = default;
  };

  /// One queued record per subtask identifier (a repeated identifier replaces the earlier record).
  explicit DelegationLedger(const std::vector<OrchestrateSubtask> &subtasks);

  /// The least-loaded worker, the earlier one on a tie; its load goes up by one. `among` is never
  /// empty.
  BotProfile claimWorker(const std::vector<BotProfile> &among);
  /// Lowers the worker's load by one, never below 0.
  void releaseWorker(const QUuid &botID);
  void markRunning(const std::string &subtaskID, const BotProfile &worker);

  std::int64_t load(const QUuid &botID) const;
  std::optional<Record> record(const std::string &subtaskID) const;
  /// The record to write an outcome into, or none.
  Record *find(const std::string &subtaskID);

private:
  std::map<std::string, Record> records_;
  std::map<QUuid, std::int64_t> load_;
};

/// Sends one subtask of a run to a worker bot and records what happened. Never fails: a failure
/// is recorded and gives an empty output.
struct SubtaskDispatcher {
  QUuid runID;
  std::vector<BotProfile> workers;
  BotTransports transports;
  RunController *controller = nullptr;
  std::shared_ptr<DelegationLedger> ledger;
  bool privateGoal = false;
  std::shared_ptr<Clock> clock;

  /// The scheduler's execute operation (the pool it chose is ignored: the ledger picks the worker).
  QCoro::Task<std::string> dispatch(OrchestrateSubtask subtask, std::vector<Orchestration::SubtaskOutput> dependencies,
                                    CancelToken token) const;
  /// `cancelled` for a cancellation, a run-control release or a cancelled transport; else `failed`.
  static SubtaskStatus statusFor(std::exception_ptr error);
};

class WorkerDelegationRuntime {
public:
  explicit WorkerDelegationRuntime(std::shared_ptr<Clock> clock = SystemClock::shared()) : clock_(std::move(clock)) {}

  /// Throws OrchestrationError::emptyGoal or DelegationError before anything starts; later, a
  /// RunControlError (stop-all) unchanged and without event, and any other failure after emitting
  /// `failed` with its `failureMessage`.
  QCoro::Task<DelegationTrace> run(std::string goal, BotProfile coordinator, std::vector<BotProfile> workers,
                                   BotTransports transports, RunController &controller,
                                   std::optional<OrchestratePlan> suppliedPlan, bool privateGoal, CancelToken token = {});

  /// The one-line text shown for any failure of a run.
  static std::string failureMessage(std::exception_ptr error);
  /// What stands for one subtask in the synthesis request.
  static std::string synthesisText(const SubtaskTrace &trace);
  static SubtaskTrace trace(const OrchestrateSubtask &subtask, const std::optional<DelegationLedger::Record> &record);
  /// A supplied plan checked exactly as a planner reply is.
  static OrchestratePlan validated(const OrchestratePlan &plan);

private:
  std::shared_ptr<Clock> clock_;
};

/// Whole milliseconds between two monotonic times, truncated.
std::int64_t elapsedMillis(MonotonicTime from, MonotonicTime to);

} // namespace corvane
