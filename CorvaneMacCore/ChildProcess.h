#pragma once

// The lowest layer under every child process the agents run: the three standard pipes, the spawn
// into a new process group with a clean signal state, the watch for its exit (a watcher thread, or
// a process descriptor on the event loop), termination of the whole group (SIGTERM, then SIGKILL
// after a grace period) and of the helpers it started outside the group (ProcessLineage.h, every
// process holding the run's descriptor mark, and every one descending from this process that
// holds the run's end of its standard input, output or error and is neither another live run's
// nor of what this process started outside any run), a single reap, and the registry through which
// a stop-all reaches every live child.

#include "ProcessLineage.h"

#include <QUuid>

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane {

/// Why a termination was requested.
enum class ChildTermination { cancelled, timedOut };

/// How a child ended: its exit code (0-255), 128 | signal when a signal ended it, or an exit the
/// watcher could not confirm (with the failed wait's error number).
struct ChildExit {
  enum class Kind { exited, unconfirmed };
  Kind kind = Kind::exited;
  int value = 0;

  static ChildExit exited(int status) { return {Kind::exited, status}; }
  static ChildExit unconfirmed(int error) { return {Kind::unconfirmed, error}; }
  bool operator==(const ChildExit &) const = default;
};

/// A child that could not be started. No text of its own.
class ChildProcessError : public std::exception {
public:
  enum class Kind { spawnFailed, pipeFailed, timedOut };

  static ChildProcessError spawnFailed(int code) { return ChildProcessError(Kind::spawnFailed, code); }
  static ChildProcessError pipeFailed(int code) { return ChildProcessError(Kind::pipeFailed, code); }
  /// The time-out fired before the child could be started; nothing was spawned.
  static ChildProcessError timedOut() { return ChildProcessError(Kind::timedOut, 0); }

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  const char *what() const noexcept override { return "The child process could not be started."; }
  bool operator==(const ChildProcessError &other) const { return kind_ == other.kind_ && code_ == other.code_; }

private:
  ChildProcessError(Kind kind, int code) : kind_(kind), code_(code) {}
  Kind kind_;
  int code_;
};

/// The process-wide lock around pipe creation and every spawn, so no child inherits another
/// child's pipe ends.
class SpawnLock {
public:
  static std::mutex &shared();
};

/// The three standard pipes of one child, every descriptor close-on-exec. The child's ends are
/// stdinRead, stdoutWrite and stderrWrite; the parent keeps the other three.
struct ChildPipes {
  int stdinRead = -1;
  int stdinWrite = -1;
  int stdoutRead = -1;
  int stdoutWrite = -1;
  int stderrRead = -1;
  int stderrWrite = -1;

  /// Call with SpawnLock::shared() held. Throws ChildProcessError::pipeFailed(errno), with every
  /// descriptor already made closed again.
  static ChildPipes open();
  /// Closes every descriptor still open.
  void closeAll();
  /// Closes one descriptor of the record and marks it closed.
  static void closeOne(int &fd);
};

class ChildSpawner {
public:
  /// Spawns `executable` by path (no PATH search) as the leader of a new process group, with
  /// default signal dispositions, an empty signal mask, the pipes as its descriptors 0 to 2, every
  /// other descriptor closed, `workingFolder` as its working folder and exactly `environment`.
  /// With a `runMark` (a descriptor of this process) the child also holds a copy of it, at
  /// `runMarkDescriptor()`, which it passes on to whatever it starts.
  /// Throws ChildProcessError::spawnFailed with posix_spawn's result (or errno for set-up).
  static pid_t spawn(const std::filesystem::path &executable, const std::vector<std::string> &arguments,
                     const std::map<std::string, std::string> &environment, const ChildPipes &pipes,
                     const std::filesystem::path &workingFolder, int runMark = -1);

  /// Where a child holds its run's mark: a high descriptor number, out of the way of the low ones
  /// that scripts redirect, below this process's descriptor limit (which the child inherits).
  static int runMarkDescriptor();
};

/// One pipe that marks the processes of a run, wherever they live now: in a session of their
/// own, with a cleared environment, or adopted here after their parents left. The run's mark is a
/// pipe whose read end the child and everything it starts inherit (a descriptor survives a new
/// program, a new session and a cleared environment); its standard input, output and error pipes
/// are handed on with the child's standard descriptors, also by tools that close every other
/// descriptor they inherit. This process keeps a hold on each (the mark's write end, a copy of
/// each output's read end, a path to the input pipe that neither reads nor writes, so the child
/// still sees the end of its input) until the run has ended, so the pipe, and the number that names
/// it, cannot pass to anyone else meanwhile, and a look through that hold tells whether any
/// process of the run still has the run's end.
struct RunPipe {
  enum class Kind {
    mark,   ///< the run's processes read; this process holds the write end
    input,  ///< the run's processes read; this process holds an O_PATH descriptor of the pipe
    output, ///< the run's processes write; this process holds a copy of the read end
  };
  int ownEnd = -1;
  unsigned long inode = 0;
  Kind kind = Kind::mark;
};

/// One child process. Thread-safe: termination may be requested from any thread at any time.
class ChildProcessHandle : public std::enable_shared_from_this<ChildProcessHandle> {
public:
  using ExitCallback = std::function<void(ChildExit)>;

  /// Where the exit is awaited. `thread`: a watcher thread of the child's own. `eventLoop`: a
  /// process descriptor watched on the calling thread's event loop (which must run), so the common
  /// exit (no termination requested, no marked descendant left) is reaped there with no thread at
  /// all; an exit that has to wait for the group's grace or sweep descendants moves to a thread.
  /// Without process descriptors the thread is used.
  enum class ExitWatch { thread, eventLoop };

  ChildProcessHandle(std::filesystem::path executable, std::vector<std::string> arguments,
                     std::map<std::string, std::string> environment, std::filesystem::path workingFolder);
  ChildProcessHandle(const ChildProcessHandle &) = delete;
  ChildProcessHandle &operator=(const ChildProcessHandle &) = delete;
  ~ChildProcessHandle();

  /// Spawns the child and starts watching for its exit; `onExit` runs once, on the thread that
  /// reaps (the watcher thread, or with `eventLoop` the event loop or the thread it hands a waiting
  /// exit to). A process that holds the read end of the standard input pipe or the write end of
  /// the standard output or error pipe in `pipes` (their other ends given there too) may count as
  /// the run's, so the caller closes its own copies of the child's ends once this returns, with
  /// SpawnLock::shared() held (no child spawned meanwhile then keeps one). Throws CancelledError when a cancellation was requested before,
  /// ChildProcessError::timedOut when the time-out was, or ChildProcessError::spawnFailed.
  void launch(const ChildPipes &pipes, ExitCallback onExit, ExitWatch watch = ExitWatch::thread);
  /// Asks the child's whole group to stop: SIGTERM now, SIGKILL after the grace period. Only the
  /// first reason counts; no signal is sent once the child has been reaped.
  void requestTermination(ChildTermination reason);

  std::optional<ChildTermination> requested() const;
  pid_t pid() const;
  bool isReaped() const;

  /// The grace period between SIGTERM and SIGKILL: 2 seconds unless a test sets another.
  static std::chrono::milliseconds forceKillDelay();
  static void setForceKillDelay(std::chrono::milliseconds delay);

private:
  void watch(pid_t pid);
  /// Starts a watcher thread for `pid`; false when no thread could be started.
  bool startWatcherThread(pid_t pid);
  /// Watches a process descriptor of `pid` on the current thread's event loop; false when the
  /// system gives no descriptor.
  bool watchOnEventLoop(pid_t pid);
  /// Called on the event loop when the descriptor of `pid` is readable.
  void exitSeenOnEventLoop(pid_t pid);
  /// Everything after the exit of `pid` was seen (the leader unreaped): ends or awaits what is
  /// left of its group, ends the run's helpers outside it (`left`: those found at the exit, and
  /// every process that still holds the run's mark or the run's end of its standard pipes), reaps
  /// and calls back. Without `mayWait` it does nothing and returns false when any of that would
  /// have to wait (a termination was requested, or helpers were found, or a mark is still held).
  bool finishExit(pid_t pid, const std::vector<ProcessStamp> &left, bool mayWait);
  /// The exit of `pid` could not be confirmed: gives up on it and calls back with `error`.
  void abandon(int error);
  void forceKillLater(pid_t pid);
  /// Closes this process's ends of the run's marks. Call with lock_ held.
  void releaseMark();
  /// Whether any process other than the (unreaped) leader still lives in the group.
  static bool groupHasLiveMembers(pid_t group);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  const std::filesystem::path executable_;
  const std::vector<std::string> arguments_;
  const std::map<std::string, std::string> environment_;
  const std::filesystem::path workingFolder_;
  pid_t pid_ = 0;
  bool launched_ = false;
  bool abandoned_ = false;
  bool reaped_ = false;
  bool groupSwept_ = false;
  std::optional<ChildTermination> requested_;
  ExitCallback onExit_;
  /// The run's mark (first) and its standard input, output and error pipes.
  std::array<RunPipe, 4> marks_;
};

/// The live children a stop-all reaches. Used from the event-loop thread.
class ChildProcessRegistry {
public:
  /// Keeps `handle` under a fresh identifier; throws CancelledError while a stop-all is latched.
  QUuid registerHandle(std::shared_ptr<ChildProcessHandle> handle);
  void unregister(const QUuid &id);
  /// Latches the registry and asks every registered child to stop; waits for none of them.
  void terminateAll();
  void clearStopLatch() { stopLatched_ = false; }
  bool isStopLatched() const { return stopLatched_; }
  std::size_t registeredCount() const { return children_.size(); }

private:
  std::map<QUuid, std::shared_ptr<ChildProcessHandle>> children_;
  bool stopLatched_ = false;
};

} // namespace corvane
