#pragma once

// What the agents' runs leave behind once this process has become a sub-reaper: the helpers a
// run's children start (also those that clear their environment and leave for a session of their
// own, which no run mark then finds), and the orphans this process adopts.
//
// While runs are live, one watch thread records each run's descendants from the process table
// every 100 ms, and once more at every stop and at the exit of a run's first child: a descendant
// is any process whose parent is one already recorded, and any orphan this process adopted whose
// process group or session is that of a recorded one. Recorded descendants still alive when the
// run's first child exits are ended with the run. Every orphan is reaped when it ends: recorded
// ones at once, others (a detached start whose parent left before a scan saw it) once they have
// stayed unreaped for a second, so that no zombie stays while this process runs. A child this
// process started itself is never reaped here: those of the spawner are reaped by their handles,
// and a child that anyone else here waits for is held by a process descriptor, or reaped by its
// waiter at once.

#include <chrono>
#include <compare>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane {

/// One process, told apart from a later one with the same id by its start time.
struct ProcessStamp {
  pid_t pid = 0;
  unsigned long long start = 0;
  auto operator<=>(const ProcessStamp &) const = default;
};

class ProcessLineage {
public:
  /// The process-wide tracker, made on first use and never released.
  static ProcessLineage &shared();

  /// Call with SpawnLock::shared() held, right after spawning `pid`: a child of this process that
  /// its spawner reaps, never an orphan.
  void spawned(pid_t pid);
  /// The spawner has reaped `pid` itself (not through `reap`).
  void released(pid_t pid);
  /// What tells one live run's processes apart from another's: the environment entry and the
  /// descriptor mark (a pipe, by its inode) they inherit, and the descendants its lineage recorded.
  struct RunMarks {
    std::string environment;
    unsigned long markPipe = 0;
    std::set<ProcessStamp> recorded;
  };

  /// `leader`, spawned, is the first process of a new run, whose descendants are watched from now
  /// on; they inherit `environment` and the pipe `markPipe`. Starts the watch thread on first use.
  void started(pid_t leader, std::string environment, unsigned long markPipe);
  /// Records every run's descendants now, before a stop scatters them.
  void scan();
  /// The run of `leader`, whose exit has been seen (it is not reaped yet), ends: records its
  /// descendants a last time and gives those still alive, to be ended with it. The run is no
  /// longer watched.
  std::vector<ProcessStamp> finish(pid_t leader);
  /// Reaps `leader` (waitpid, blocking), spawned and whose exit has been seen, so that its id is
  /// never taken for an orphan's; its run, if still watched, ends. Gives waitpid's result.
  pid_t reap(pid_t leader, int &status);
  /// Forgets `leader` without reaping it (its exit could not be confirmed).
  void forget(pid_t leader);
  /// The marks of every live run but that of `leader`, as last recorded.
  std::vector<RunMarks> otherRuns(pid_t leader);
  /// Kills `processes` (each only while it is still the process stamped) and reaps those that are
  /// or become this process's children, for at most `patience`; later ends are reaped by the
  /// watch thread.
  void end(const std::vector<ProcessStamp> &processes, std::chrono::milliseconds patience);

  /// The stamp of the process `pid` names now, if any.
  static std::optional<ProcessStamp> stampOf(pid_t pid);
  /// The branch through which the process `pid` descends from this process: its ancestor (or
  /// itself) whose parent is this process; none when it does not descend from this process.
  /// Whatever a run starts does, however it left its parent: this process adopts the orphans of
  /// its descendants.
  static std::optional<ProcessStamp> branchOf(pid_t pid);
  /// Whether something in this process holds a process descriptor of `pid`: a child it waits for
  /// (a QProcess's, for one).
  static bool heldByDescriptor(pid_t pid);

  /// How long an orphan nobody claims stays unreaped before the watch thread reaps it.
  static constexpr std::chrono::milliseconds strayGrace{1000};

  ProcessLineage(const ProcessLineage &) = delete;
  ProcessLineage &operator=(const ProcessLineage &) = delete;

private:
  ProcessLineage() = default;
  struct State;
  void watch();
  State &state();
};

} // namespace corvane
