/*
 * Runs one delegated goal in stages. The coordinator's transport either plans or a supplied plan
 * is revalidated. The scheduler then calls a shared SubtaskDispatcher for each subtask, and the
 * coordinator's transport finally synthesizes the results. A DelegationLedger shared by the
 * dispatcher's calls holds each subtask's record and each worker's current load, and run reads
 * those records to build traces and synthesis inputs. Every bot call goes through
 * RunController::track, and progress is emitted as started, subtask started/finished, synthesized
 * or failed events.
 */
#include "WorkerDelegationRuntime.h"

#include "Platform/TextTrim.h"

namespace corvane {

namespace {

// Transport and request are taken by value, so they live in the coroutine frame for the whole
// await.
QCoro::Task<std::string> completeCall(std::shared_ptr<BotTransport> transport, ChatRequest request, CancelToken token) {
  auto completing = transport->complete(std::move(request), token);
  std::string reply = co_await completing;
  co_return reply;
}

/// An operation for `RunController::track` that sends `request` through `transport`.
std::function<QCoro::Task<std::string>(CancelToken)> callOf(std::shared_ptr<BotTransport> transport, ChatRequest request) {
  // Each invocation hands completeCall its own copy of the captured request, leaving the captured
  // one intact.
  return [transport, request](CancelToken token) { return completeCall(transport, request, token); };
}

// One pool per worker, in the same order. The candidate fields are the same for every worker
// except the model label, and the second member of each pool is left empty.
std::vector<Orchestration::WorkerPool> poolsFor(const std::vector<BotProfile> &workers) {
  std::vector<Orchestration::WorkerPool> pools;
  for (const auto &worker : workers) {
    Candidate candidate;
    candidate.provider = ProviderID::custom;
    candidate.model = worker.providerLabel();
    candidate.poolSource = PoolSource::byokPaid;
    candidate.privacyTier = PrivacyTier::provider;
    pools.push_back({candidate, std::nullopt});
  }
  return pools;
}

} // namespace

std::int64_t elapsedMillis(MonotonicTime from, MonotonicTime to) {
  // Truncates toward zero, so 1999.6 ms counts as 1999, and a `to` earlier than `from` gives a
  // negative count.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// MARK: - Ledger

DelegationLedger::DelegationLedger(const std::vector<OrchestrateSubtask> &subtasks) {
  for (const auto &subtask : subtasks) records_[subtask.id] = Record{};
}

BotProfile DelegationLedger::claimWorker(const std::vector<BotProfile> &among) {
  std::size_t choice = 0;
  // The strict `<` keeps the earlier worker on a tie. For example, loads 2, 1, 1 pick index 1,
  // whose load then becomes 2.
  for (std::size_t i = 1; i < among.size(); ++i) {
    if (load(among[i].id()) < load(among[choice].id())) choice = i;
  }
  ++load_[among[choice].id()];
  return among[choice];
}

// Releasing a bot that holds nothing stores a load of 0 rather than going negative.
void DelegationLedger::releaseWorker(const QUuid &botID) { load_[botID] = std::max<std::int64_t>(load(botID) - 1, 0); }

void DelegationLedger::markRunning(const std::string &subtaskID, const BotProfile &worker) {
  // An identifier not in the ledger is ignored.
  if (Record *record = find(subtaskID)) {
    record->status = SubtaskStatus::running;
    record->workerBotID = worker.id();
    record->workerName = worker.displayName();
    record->providerLabel = worker.providerLabel();
  }
}

std::int64_t DelegationLedger::load(const QUuid &botID) const {
  auto it = load_.find(botID);
  // A bot that was never claimed counts as 0, and reading its load inserts nothing.
  return it == load_.end() ? 0 : it->second;
}

std::optional<DelegationLedger::Record> DelegationLedger::record(const std::string &subtaskID) const {
  auto it = records_.find(subtaskID);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

DelegationLedger::Record *DelegationLedger::find(const std::string &subtaskID) {
  auto it = records_.find(subtaskID);
  return it == records_.end() ? nullptr : &it->second;
}

// MARK: - Dispatcher

SubtaskStatus SubtaskDispatcher::statusFor(std::exception_ptr error) {
  // The order of the handlers decides the status: cancellations and run-control errors are
  // `cancelled`, transport errors depend on their kind, and everything else is `failed`.
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError &) {
    return SubtaskStatus::cancelled;
  } catch (const RunControlError &) {
    return SubtaskStatus::cancelled;
  } catch (const BotTransportError &e) {
    return e.kind() == BotTransportError::Kind::cancelled ? SubtaskStatus::cancelled : SubtaskStatus::failed;
  } catch (...) {
    return SubtaskStatus::failed;
  }
}

QCoro::Task<std::string> SubtaskDispatcher::dispatch(OrchestrateSubtask subtask,
                                                     std::vector<Orchestration::SubtaskOutput> dependencies,
                                                     CancelToken token) const {
  // Everything used after a suspension is copied into the frame first.
  auto ledger = this->ledger;
  // The ledger is shared with run, so its records outlive this coroutine; the controller is only a
  // pointer to run's controller.
  auto *controller = this->controller;
  auto clock = this->clock;
  const QUuid runID = this->runID;
  // The worker is claimed before its transport is looked up, which is why the missing-transport
  // path must release the claim again.
  const BotProfile worker = ledger->claimWorker(workers);
  auto found = transports.find(worker.id());
  // With no transport, the subtask is recorded as failed with zero latency and no worker
  // identifier, and no start or finish event is emitted. Because of the missing worker,
  // synthesisText later shows it as "[NOT RUN] No transport".
  if (found == transports.end() || !found->second) {
    ledger->releaseWorker(worker.id());
    if (auto *record = ledger->find(subtask.id)) {
      record->status = SubtaskStatus::failed;
      record->latencyMS = 0;
      record->text.clear();
      record->errorMessage = "No transport";
    }
    co_return std::string();
  }
  auto transport = found->second;
  ledger->markRunning(subtask.id, worker);
  controller->emit(RunEvent::subtaskStarted(runID, subtask.id, worker.id()));
  ChatRequest request = Orchestration::workerRequest(subtask, dependencies, privateGoal);
  // The start time is taken after the request is built, so the latency covers only the tracked
  // call.
  const MonotonicTime start = clock->monotonicNow();

  SubtaskStatus status = SubtaskStatus::done;
  std::string text;
  std::optional<std::string> errorMessage;
  try {
    auto call = callOf(transport, std::move(request));
    auto tracked = controller->track<std::string>(std::move(call), token);
    text = co_await tracked;
  } catch (...) {
    const auto error = std::current_exception();
    status = statusFor(error);
    // A cancelled outcome always reads "Cancelled"; other failures use the same one-line text as a
    // failed run.
    errorMessage = status == SubtaskStatus::cancelled ? std::string("Cancelled") : WorkerDelegationRuntime::failureMessage(error);
    text.clear();
  }
  // Latency is recorded for failures and cancellations too, not only for finished calls.
  const std::int64_t latency = elapsedMillis(start, clock->monotonicNow());
  if (auto *record = ledger->find(subtask.id)) {
    record->status = status;
    record->latencyMS = latency;
    record->text = text;
    record->errorMessage = errorMessage;
  }
  // The claim is released only after the outcome is written, so the finish event follows a
  // complete record.
  ledger->releaseWorker(worker.id());
  controller->emit(RunEvent::subtaskFinished(runID, subtask.id, worker.id(), status, latency));
  co_return text;
}

// MARK: - Runtime

std::string WorkerDelegationRuntime::failureMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BotTransportError &e) {
    // Transport failures show their own summary.
    return e.summary();
  } catch (const DelegationError &e) {
    switch (e.kind()) {
    case DelegationError::Kind::missingTransport: return "A selected bot has no transport";
    case DelegationError::Kind::noWorkers: return "No worker bots were selected";
    case DelegationError::Kind::noWorkerOutput: return "No worker produced output";
    }
  } catch (const OrchestrationError &e) {
    switch (e.kind()) {
    case OrchestrationError::Kind::invalidPlan:
    // Plan and synthesis errors carry a message that is shown as it is.
    case OrchestrationError::Kind::invalidSynthesis: return e.message();
    case OrchestrationError::Kind::emptyGoal: return "The goal is empty";
    default: return "Orchestration failed";
    }
  } catch (...) {
  }
  // Reached for any exception without a matching case above.
  return "The run failed";
}

std::string WorkerDelegationRuntime::synthesisText(const SubtaskTrace &trace) {
  switch (trace.status) {
  case SubtaskStatus::done: return trace.text;
  case SubtaskStatus::queued:
  // A subtask still queued or running when synthesis starts never produced output.
  case SubtaskStatus::running: return "[NOT RUN] The subtask did not complete.";
  case SubtaskStatus::failed:
    // A failure without a worker means no worker call was made, either because dispatch found no
    // transport or because trace had no record.
    if (!trace.workerBotID) return "[NOT RUN] " + trace.errorMessage.value_or("The subtask was not started.");
    return "[FAILED] " + trace.errorMessage.value_or("The worker failed.");
  case SubtaskStatus::cancelled: return "[CANCELLED] The run was stopped before this subtask finished.";
  }
  // Returned only for a status outside the listed cases.
  return {};
}

SubtaskTrace WorkerDelegationRuntime::trace(const OrchestrateSubtask &subtask,
                                            const std::optional<DelegationLedger::Record> &record) {
  SubtaskTrace trace;
  trace.subtaskID = subtask.id;
  trace.title = subtask.title;
  // Without a record, the subtask counts as failed without a worker, so synthesisText shows it as
  // "[NOT RUN]" with this message.
  if (!record) {
    trace.status = SubtaskStatus::failed;
    trace.errorMessage = "Not started: a dependency did not finish";
    return trace;
  }
  trace.workerBotID = record->workerBotID;
  trace.workerName = record->workerName;
  trace.providerLabel = record->providerLabel;
  trace.status = record->status;
  trace.latencyMS = record->latencyMS;
  trace.text = record->text;
  trace.errorMessage = record->errorMessage;
  return trace;
}

OrchestratePlan WorkerDelegationRuntime::validated(const OrchestratePlan &plan) {
  // The supplied plan is serialized and parsed again, so it passes the same checks as a planner
  // reply.
  return Orchestration::parsePlan(dumpJSON(plan.toJSON()));
}

QCoro::Task<DelegationTrace> WorkerDelegationRuntime::run(std::string goal, BotProfile coordinator,
                                                          std::vector<BotProfile> workers, BotTransports transports,
                                                          RunController &controller,
                                                          std::optional<OrchestratePlan> suppliedPlan, bool privateGoal,
                                                          CancelToken token) {
  // Copied into the frame so the clock stays alive across every suspension.
  auto clock = clock_;
  const std::string trimmedGoal = TextTrim::whitespaceAndNewlines(goal);
  // All of these checks run before the started event, so a rejected run emits nothing.
  if (trimmedGoal.empty()) throw OrchestrationError::emptyGoal();
  if (workers.empty()) throw DelegationError::noWorkers();
  for (const auto &worker : workers) {
    if (!transports.contains(worker.id()) || !transports.at(worker.id())) throw DelegationError::missingTransport(worker.id());
  }
  if (!transports.contains(coordinator.id()) || !transports.at(coordinator.id())) {
    throw DelegationError::missingTransport(coordinator.id());
  }
  auto coordinatorTransport = transports.at(coordinator.id());

  DelegationTrace result;
  result.runID = QUuid::createUuid();
  result.goal = trimmedGoal;
  result.startedAt = clock->now();
  controller.emit(RunEvent::started(result.runID));

  std::exception_ptr failure;
  // Every failure after the started event is caught here and handled once below.
  try {
    MonotonicTime mark = clock->monotonicNow();
    if (suppliedPlan) {
      result.plan = validated(*suppliedPlan);
    } else {
      auto call = callOf(coordinatorTransport, Orchestration::plannerRequest(trimmedGoal, privateGoal));
      auto tracked = controller.track<std::string>(std::move(call), token);
      const std::string reply = co_await tracked;
      result.plan = Orchestration::parsePlan(reply);
    }
    // With a supplied plan, this measures only the revalidation.
    const std::int64_t planLatency = elapsedMillis(mark, clock->monotonicNow());

    // The execute operation holds the dispatcher by shared pointer, which keeps it and its ledger
    // alive for every scheduled call.
    auto dispatcher = std::make_shared<SubtaskDispatcher>();
    dispatcher->runID = result.runID;
    dispatcher->workers = workers;
    dispatcher->transports = transports;
    dispatcher->controller = &controller;
    dispatcher->ledger = std::make_shared<DelegationLedger>(result.plan.subtasks);
    dispatcher->privateGoal = privateGoal;
    dispatcher->clock = clock;
    // The scheduler's chosen candidate is discarded; dispatch claims the least-loaded worker from
    // the ledger instead.
    Orchestration::Execute execute = [dispatcher](OrchestrateSubtask subtask, Candidate,
                                                  std::vector<Orchestration::SubtaskOutput> dependencies,
                                                  CancelToken subtaskToken) {
      return dispatcher->dispatch(std::move(subtask), std::move(dependencies), subtaskToken);
    };
    auto scheduled = Orchestration::scheduleWorkers(result.plan.subtasks, poolsFor(workers), privateGoal,
                                                    std::move(execute), token);
    const std::vector<Orchestration::SubtaskOutput> outputs = co_await scheduled;
    // Scheduling can return normally after a stop-all, so the run is ended here with a
    // RunControlError before any synthesis call.
    if (controller.isStopped()) throw RunControlError::stopped();

    bool anyDone = false;
    // One finished subtask is enough to go on. For example, with 3 subtasks and 1 done, the two
    // others reach synthesis as "[FAILED]" or "[NOT RUN]" lines.
    for (const auto &output : outputs) {
      const auto record = dispatcher->ledger->record(output.subtask.id);
      anyDone = anyDone || (record && record->status == SubtaskStatus::done);
    }
    if (!anyDone) throw DelegationError::noWorkerOutput();

    std::vector<Orchestration::SubtaskOutput> synthesisInputs;
    // Plan order is used rather than output order, so every planned subtask gets one trace and one
    // synthesis input.
    for (const auto &subtask : result.plan.subtasks) {
      result.subtasks.push_back(trace(subtask, dispatcher->ledger->record(subtask.id)));
      synthesisInputs.push_back({subtask, synthesisText(result.subtasks.back())});
    }

    mark = clock->monotonicNow();
    auto call = callOf(coordinatorTransport, Orchestration::synthesisRequest(result.plan, synthesisInputs, privateGoal));
    auto tracked = controller.track<std::string>(std::move(call), token);
    const std::string reply = co_await tracked;
    const std::int64_t synthesisLatency = elapsedMillis(mark, clock->monotonicNow());
    // A reply that does not parse throws an OrchestrationError, which is reported through the
    // failure path below.
    const auto synthesis = Orchestration::parseSynthesis(reply, result.plan);
    controller.emit(RunEvent::synthesized(result.runID));

    // The coordinator trace and final text are filled only when synthesis succeeds.
    result.coordinator = CoordinatorTrace{coordinator.id(), coordinator.displayName(), coordinator.providerLabel(),
                                          planLatency, synthesisLatency};
    result.finalText = synthesis.finalText;
    for (const auto &unmet : synthesis.unmet) result.unmetSubtaskIDs.push_back(unmet.id);
    result.completedAt = clock->now();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A RunControlError is rethrown without a failed event. Any other failure emits `failed` with
    // its message first. Both follow the earlier started event.
    bool runControl = false;
    try {
      std::rethrow_exception(failure);
    } catch (const RunControlError &) {
      runControl = true;
    } catch (...) {
    }
    if (!runControl) controller.emit(RunEvent::failed(result.runID, failureMessage(failure)));
    // Rethrowing the stored exception keeps its concrete type for the caller.
    std::rethrow_exception(failure);
  }
  co_return result;
}

} // namespace corvane
