#include "ChildProcess.h"

#include "ProcessLineage.h"

#include "Platform/Cancellation.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

std::atomic<std::int64_t> forceKillDelayMillis{2000};

/// Frees the C strings of argv or envp.
struct CStringList {
  std::vector<char *> items;
  ~CStringList() {
    for (char *item : items) std::free(item);
  }
  void add(const std::string &text) { items.push_back(::strdup(text.c_str())); }
  char **terminated() {
    items.push_back(nullptr);
    return items.data();
  }
};

int decodeWaitStatus(int status) {
  if (WIFSIGNALED(status)) return 128 | WTERMSIG(status);
  return WEXITSTATUS(status);
}

/// The environment variable that marks every process of one run: the spawned child passes it on
/// to whatever it starts, also to helpers that leave its process group or session.
constexpr std::string_view kRunMarkName = "CORVANE_RUN_MARK";

/// The mark of the run of `handle`, unique while the handle lives: this process and its address.
std::string runMarkOf(const void *handle) {
  return std::to_string(::getpid()) + "." + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

/// The environment entry ("NAME=mark") that the processes of the run of `handle` carry.
std::string runMarkEntryOf(const void *handle) { return std::string(kRunMarkName) + "=" + runMarkOf(handle); }

/// This process adopts the orphans of its descendants (instead of the init process), so that a
/// helper whose parent has gone can still be found and reaped here.
void becomeSubreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

/// The run mark entry ("NAME=mark") in the environment of the process `pid`, empty when it
/// carries none or its environment cannot be read (a zombie's, another user's).
std::string environmentMarkOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string variable;
  while (std::getline(file, variable, '\0')) {
    if (variable.size() > kRunMarkName.size() && variable.starts_with(kRunMarkName) &&
        variable[kRunMarkName.size()] == '=') {
      return variable;
    }
  }
  return {};
}

/// The live children of this process (zombies carry no environment) whose environment holds
/// `entry`. Descendants whose parents have gone are this process's children (it is their
/// sub-reaper), and a marked process that is not yet one has a marked parent that will be.
std::vector<pid_t> childrenMarked(const std::string &entry) {
  std::vector<pid_t> found;
  DIR *tasks = ::opendir("/proc/self/task");
  if (!tasks) return found;
  while (dirent *task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children("/proc/self/task/" + std::string(task->d_name) + "/children");
    for (long pid = 0; children >> pid;) {
      if (environmentMarkOf(static_cast<pid_t>(pid)) == entry) found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(tasks);
  return found;
}

/// What is left of a run whose first child has exited: its marked children (orphans adopted
/// here) and the descendants the lineage recorded, to be ended with it.
std::vector<ProcessStamp> leftoversOf(pid_t leader, const std::string &markEntry) {
  std::vector<ProcessStamp> left = ProcessLineage::shared().finish(leader);
  for (const pid_t pid : childrenMarked(markEntry)) {
    const auto stamp = ProcessLineage::stampOf(pid);
    if (stamp && std::find(left.begin(), left.end(), *stamp) == left.end()) left.push_back(*stamp);
  }
  return left;
}

/// The revents of a look at `fd` that does not wait; none when the look fails.
short pollNow(int fd) {
  pollfd probe{fd, 0, 0};
  int result = 0;
  do {
    result = ::poll(&probe, 1, 0);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? 0 : probe.revents;
}

/// Whether any process of the run may still hold the pipe that `mark` names, told by this
/// process's own hold on it: the mark's write end reports an error once no reader is left, an
/// output's read end a hang-up once no writer is. The input pipe is opened for writing for the
/// moment of the look (a pipe's path opens like a FIFO's), which reports an error once no reader
/// is left; this process never holds its read end, so that end is the run's alone.
bool heldByRun(const RunPipe &mark) {
  if (mark.ownEnd < 0) return false;
  switch (mark.kind) {
  case RunPipe::Kind::mark:
    return (pollNow(mark.ownEnd) & POLLERR) == 0;
  case RunPipe::Kind::output:
    return (pollNow(mark.ownEnd) & POLLHUP) == 0;
  case RunPipe::Kind::input: {
    const int writer =
        ::open(("/proc/self/fd/" + std::to_string(mark.ownEnd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return true; // cannot tell: look for holders
    const short events = pollNow(writer);
    ::close(writer);
    return (events & POLLERR) == 0;
  }
  }
  return true;
}

/// The access mode (O_RDONLY, O_WRONLY or O_RDWR) of the descriptor `fd` of the process whose
/// /proc folder is `folder`, if it could be read.
std::optional<int> accessModeOf(const std::string &folder, const char *fd) {
  std::ifstream info(folder + "/fdinfo/" + fd);
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("flags:", 0) == 0) return static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8) & O_ACCMODE);
  }
  return std::nullopt;
}

/// What one process holds of a run: the run's end of its mark, the run's end of one of its
/// standard pipes, and the inodes of every pipe it reads (another run's mark among them, maybe).
struct Holdings {
  bool mark = false;
  bool standardPipe = false;
  std::vector<unsigned long> readPipes;
};

/// What the process `pid` holds of `marks`, whose pipes `links` ("pipe:[inode]") name. Only the
/// run's end counts: the other is this process's own (a child being spawned here holds a copy for a
/// moment, until it starts its program), which no run ever gets. A pipe opened again through /proc
/// may be open for reading and writing: that reads and writes.
Holdings holdingsOf(pid_t pid, const std::vector<RunPipe> &marks, const std::vector<std::string> &links) {
  Holdings holdings;
  const std::string folder = "/proc/" + std::to_string(pid);
  DIR *fds = ::opendir((folder + "/fd").c_str());
  if (!fds) return holdings; // gone, or another user's, which could not be signalled anyway
  char target[64];
  constexpr std::string_view pipePrefix = "pipe:[";
  while (const dirent *fd = ::readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target);
    if (length <= 0) continue;
    const std::string_view link(target, static_cast<std::size_t>(length));
    if (!link.starts_with(pipePrefix)) continue;
    const auto mode = accessModeOf(folder, fd->d_name);
    if (!mode) continue;
    if (*mode != O_WRONLY) holdings.readPipes.push_back(std::strtoul(target + pipePrefix.size(), nullptr, 10));
    const auto found = std::find(links.begin(), links.end(), link);
    if (found == links.end()) continue;
    switch (marks[static_cast<std::size_t>(found - links.begin())].kind) {
    case RunPipe::Kind::mark:
      holdings.mark = holdings.mark || *mode == O_RDONLY;
      break;
    case RunPipe::Kind::input:
      holdings.standardPipe = holdings.standardPipe || *mode != O_WRONLY;
      break;
    case RunPipe::Kind::output:
      holdings.standardPipe = holdings.standardPipe || *mode != O_RDONLY;
      break;
    }
  }
  ::closedir(fds);
  return holdings;
}

/// The run, its processes as far as they are known: its environment mark and the descendants
/// found at its exit; every other live run's marks, looked up once they are needed.
struct RunIdentity {
  ProcessStamp leader;
  std::string environment;
  const std::vector<ProcessStamp> &known;
  std::optional<std::vector<ProcessLineage::RunMarks>> others;
};

/// Whether `stamp`, which holds the run's end of one of its standard pipes, is of the run. Tools
/// hand their standard descriptors on to daemons they talk to (a connection-sharing master, a
/// session server), so holding them proves nothing alone: the holder must descend from this
/// process, and not through a branch this process started outside any run (one already running
/// when the run's first process started, such as a terminal or a browser the application opened
/// earlier, or a child something here waits for); and it is not the run's when it carries another live
/// run's mark (its environment entry or its descriptor mark) or that run's lineage recorded it,
/// unless it is known as this run's own. A holder no run tells as its own (a helper that cleared
/// its environment and closed its other descriptors) is the run's whose pipe it holds.
bool ofRun(const ProcessStamp &stamp, const Holdings &holdings, RunIdentity &run) {
  const auto branch = ProcessLineage::branchOf(stamp.pid);
  if (!branch) return false;
  // Everything of the run descends from its first process, so started no earlier than it; nothing
  // of it is a child something here waits for.
  if (*branch != run.leader &&
      (branch->start < run.leader.start || ProcessLineage::heldByDescriptor(branch->pid))) {
    return false;
  }
  const std::string environment = environmentMarkOf(stamp.pid);
  if (environment == run.environment) return true;
  if (std::find(run.known.begin(), run.known.end(), stamp) != run.known.end()) return true;
  if (!run.others) run.others = ProcessLineage::shared().otherRuns(run.leader.pid);
  for (const auto &other : *run.others) {
    if (!environment.empty() && environment == other.environment) return false;
    if (other.recorded.contains(stamp)) return false;
    const auto &reads = holdings.readPipes;
    if (std::find(reads.begin(), reads.end(), other.markPipe) != reads.end()) return false;
  }
  return true;
}

/// Every process that holds the run's end of its mark, and every one of the run that holds the
/// run's end of one of its standard pipes, other than this one, however it was started.
std::vector<ProcessStamp> runHolders(const std::array<RunPipe, 4> &marks, RunIdentity &run) {
  std::vector<ProcessStamp> found;
  std::vector<RunPipe> held;
  std::vector<std::string> links;
  for (const RunPipe &mark : marks) {
    if (!heldByRun(mark)) continue;
    held.push_back(mark);
    links.push_back("pipe:[" + std::to_string(mark.inode) + "]");
  }
  if (held.empty()) return found;
  const pid_t self = ::getpid();
  DIR *proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent *entry = ::readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == self) continue;
    // Taken before and after the look, the stamp proves that the holder is the process stamped
    // and not a later one given its id.
    const auto before = ProcessLineage::stampOf(static_cast<pid_t>(pid));
    if (!before) continue;
    const Holdings holdings = holdingsOf(static_cast<pid_t>(pid), held, links);
    if (!holdings.mark && !(holdings.standardPipe && ofRun(*before, holdings, run))) continue;
    if (ProcessLineage::stampOf(static_cast<pid_t>(pid)) == before) found.push_back(*before);
  }
  ::closedir(proc);
  return found;
}

/// The inode of the pipe `end` is an end of, if it is one.
std::optional<unsigned long> pipeInodeOf(int end) {
  struct stat status {};
  if (end < 0 || ::fstat(end, &status) != 0 || !S_ISFIFO(status.st_mode)) return std::nullopt;
  return static_cast<unsigned long>(status.st_ino);
}

/// The mark of an output pipe of a run, given this process's read end of it: a close-on-exec copy
/// of that end; a mark that tells nothing when there is no pipe to look at.
RunPipe outputMarkOf(int readEnd) {
  const auto inode = pipeInodeOf(readEnd);
  if (!inode) return {};
  const int copy = ::fcntl(readEnd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return {};
  return {copy, *inode, RunPipe::Kind::output};
}

/// The mark of the input pipe of a run, given its read end: a path to the pipe, which neither
/// reads nor writes, so the child still sees the end of its input and a child that stops reading
/// still makes the writer fail; a mark that tells nothing when there is no pipe.
RunPipe inputMarkOf(int readEnd) {
  const auto inode = pipeInodeOf(readEnd);
  if (!inode) return {};
  const int path = ::open(("/proc/self/fd/" + std::to_string(readEnd)).c_str(), O_PATH | O_CLOEXEC);
  if (path < 0) return {};
  return {path, *inode, RunPipe::Kind::input};
}

} // namespace

std::mutex &SpawnLock::shared() {
  static auto *lock = new std::mutex;
  return *lock;
}

ChildPipes ChildPipes::open() {
  ChildPipes pipes;
  int ends[3][2];
  for (int i = 0; i < 3; ++i) {
    if (::pipe2(ends[i], O_CLOEXEC) != 0) {
      const int error = errno;
      for (int j = 0; j < i; ++j) {
        ::close(ends[j][0]);
        ::close(ends[j][1]);
      }
      throw ChildProcessError::pipeFailed(error);
    }
  }
  pipes.stdinRead = ends[0][0];
  pipes.stdinWrite = ends[0][1];
  pipes.stdoutRead = ends[1][0];
  pipes.stdoutWrite = ends[1][1];
  pipes.stderrRead = ends[2][0];
  pipes.stderrWrite = ends[2][1];
  return pipes;
}

void ChildPipes::closeOne(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void ChildPipes::closeAll() {
  for (int *fd : {&stdinRead, &stdinWrite, &stdoutRead, &stdoutWrite, &stderrRead, &stderrWrite}) closeOne(*fd);
}

pid_t ChildSpawner::spawn(const std::filesystem::path &executable, const std::vector<std::string> &arguments,
                          const std::map<std::string, std::string> &environment, const ChildPipes &pipes,
                          const std::filesystem::path &workingFolder, int runMark) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) throw ChildProcessError::spawnFailed(errno);
  ::posix_spawn_file_actions_adddup2(&actions, pipes.stdinRead, 0);
  ::posix_spawn_file_actions_adddup2(&actions, pipes.stdoutWrite, 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipes.stderrWrite, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Nothing of the application beyond the three pipes and the run's mark reaches the child. The
  // mark goes through descriptor 3 while everything above it is closed, then moves up.
  if (runMark >= 0) {
    const int markAt = runMarkDescriptor();
    ::posix_spawn_file_actions_adddup2(&actions, runMark, 3);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    if (markAt != 3) {
      ::posix_spawn_file_actions_adddup2(&actions, 3, markAt);
      ::posix_spawn_file_actions_addclose(&actions, 3);
    }
  } else {
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }

  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    const int error = errno;
    ::posix_spawn_file_actions_destroy(&actions);
    throw ChildProcessError::spawnFailed(error);
  }
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  ::sigfillset(&defaults);
  ::sigdelset(&defaults, SIGKILL);
  ::sigdelset(&defaults, SIGSTOP);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t mask;
  ::sigemptyset(&mask);
  ::posix_spawnattr_setsigmask(&attributes, &mask);

  CStringList argv;
  argv.add(executable.string());
  for (const auto &argument : arguments) argv.add(argument);
  CStringList envp;
  for (const auto &[name, value] : environment) envp.add(name + "=" + value);

  pid_t pid = 0;
  int result = 0;
  {
    std::lock_guard guard(SpawnLock::shared());
    result = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.terminated(), envp.terminated());
    if (result == 0) ProcessLineage::shared().spawned(pid);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw ChildProcessError::spawnFailed(result);
  return pid;
}

int ChildSpawner::runMarkDescriptor() {
  constexpr int preferred = 1000;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > preferred) {
    return preferred;
  }
  return std::max(3, static_cast<int>(limit.rlim_cur) - 1);
}

ChildProcessHandle::ChildProcessHandle(std::filesystem::path executable, std::vector<std::string> arguments,
                                       std::map<std::string, std::string> environment,
                                       std::filesystem::path workingFolder)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), environment_(std::move(environment)),
      workingFolder_(std::move(workingFolder)) {}

ChildProcessHandle::~ChildProcessHandle() { releaseMark(); }

void ChildProcessHandle::releaseMark() {
  for (RunPipe &mark : marks_) ChildPipes::closeOne(mark.ownEnd);
}

std::chrono::milliseconds ChildProcessHandle::forceKillDelay() {
  return std::chrono::milliseconds(forceKillDelayMillis.load());
}

void ChildProcessHandle::setForceKillDelay(std::chrono::milliseconds delay) { forceKillDelayMillis = delay.count(); }

std::optional<ChildTermination> ChildProcessHandle::requested() const {
  std::lock_guard guard(lock_);
  return requested_;
}

pid_t ChildProcessHandle::pid() const {
  std::lock_guard guard(lock_);
  return pid_;
}

bool ChildProcessHandle::isReaped() const {
  std::lock_guard guard(lock_);
  return reaped_;
}

void ChildProcessHandle::launch(const ChildPipes &pipes, ExitCallback onExit, ExitWatch watch) {
  std::lock_guard guard(lock_);
  if (requested_ == ChildTermination::cancelled) throw CancelledError();
  if (requested_ == ChildTermination::timedOut) throw ChildProcessError::timedOut();
  becomeSubreaper();
  auto environment = environment_;
  environment[std::string(kRunMarkName)] = runMarkOf(this);
  int markEnds[2];
  if (::pipe2(markEnds, O_CLOEXEC) != 0) throw ChildProcessError::pipeFailed(errno);
  struct stat markStatus {};
  if (::fstat(markEnds[0], &markStatus) != 0) {
    const int error = errno;
    ::close(markEnds[0]);
    ::close(markEnds[1]);
    throw ChildProcessError::pipeFailed(error);
  }
  pid_t pid = 0;
  try {
    pid = ChildSpawner::spawn(executable_, arguments_, environment, pipes, workingFolder_, markEnds[0]);
  } catch (...) {
    ::close(markEnds[0]);
    ::close(markEnds[1]);
    throw;
  }
  ::close(markEnds[0]);
  const auto markInode = static_cast<unsigned long>(markStatus.st_ino);
  marks_ = {RunPipe{markEnds[1], markInode, RunPipe::Kind::mark}, inputMarkOf(pipes.stdinRead),
            outputMarkOf(pipes.stdoutRead), outputMarkOf(pipes.stderrRead)};
  ProcessLineage::shared().started(pid, runMarkEntryOf(this), markInode);
  pid_ = pid;
  launched_ = true;
  onExit_ = std::move(onExit);
  if (watch == ExitWatch::eventLoop && watchOnEventLoop(pid)) return;
  if (startWatcherThread(pid)) return;
  // Without a watcher nobody could reap the child: end it here and report the failed start.
  ::killpg(pid, SIGKILL);
  int status = 0;
  ProcessLineage::shared().reap(pid, status);
  reaped_ = true;
  onExit_ = nullptr;
  releaseMark();
  throw ChildProcessError::spawnFailed(EAGAIN);
}

bool ChildProcessHandle::startWatcherThread(pid_t pid) {
  try {
    std::thread([self = shared_from_this(), pid] { self->watch(pid); }).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

bool ChildProcessHandle::watchOnEventLoop(pid_t pid) {
  // Close-on-exec from the start, so no other child inherits it.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) return false;
  // The notifier belongs to the loop's thread and is deleted there once the exit is seen; until
  // then it keeps the handle alive.
  auto *notifier = new QSocketNotifier(static_cast<qintptr>(descriptor), QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [self = shared_from_this(), pid, notifier] {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int result = 0;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    if (result == 0 && info.si_pid == 0) return; // not exited after all: keep watching
    notifier->setEnabled(false);
    ::close(static_cast<int>(notifier->socket()));
    notifier->deleteLater();
    if (result != 0) {
      self->abandon(error);
      return;
    }
    self->exitSeenOnEventLoop(pid);
  });
  return true;
}

void ChildProcessHandle::exitSeenOnEventLoop(pid_t pid) {
  const std::vector<ProcessStamp> left = leftoversOf(pid, runMarkEntryOf(this));
  if (finishExit(pid, left, false)) return;
  // The group's grace or the sweep may take seconds: not on the event loop.
  try {
    std::thread([self = shared_from_this(), pid, left] { self->finishExit(pid, left, true); }).detach();
  } catch (const std::system_error &) {
    finishExit(pid, left, true);
  }
}

void ChildProcessHandle::abandon(int error) {
  std::unique_lock guard(lock_);
  abandoned_ = true;
  ProcessLineage::shared().forget(pid_);
  releaseMark();
  auto callback = std::exchange(onExit_, nullptr);
  guard.unlock();
  changed_.notify_all();
  if (callback) callback(ChildExit::unconfirmed(error));
}

void ChildProcessHandle::watch(pid_t pid) {
  siginfo_t info;
  int result = 0;
  do {
    std::memset(&info, 0, sizeof info);
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    abandon(errno);
    return;
  }
  finishExit(pid, leftoversOf(pid, runMarkEntryOf(this)), true);
}

bool ChildProcessHandle::finishExit(pid_t pid, const std::vector<ProcessStamp> &left, bool mayWait) {
  std::unique_lock guard(lock_);
  if (!mayWait && (requested_ || !left.empty() || std::any_of(marks_.begin(), marks_.end(), heldByRun))) return false;
  if (!requested_) {
    // The leader is still unreaped, so the group id cannot have been reused: end any descendant
    // left in the group.
    ::killpg(pid, SIGKILL);
  } else {
    // A group whose other members have all gone is swept already. Members that received the
    // SIGTERM together with the leader may need a moment to die, so look again a few times,
    // briefly, before waiting for the force kill.
    auto swept = [this] { return groupSwept_; };
    for (int step = 2; step <= 128 && !groupSwept_; step *= 2) {
      guard.unlock();
      const bool live = groupHasLiveMembers(pid);
      guard.lock();
      if (!live) break;
      if (step == 128) changed_.wait(guard, swept);
      else changed_.wait_for(guard, std::chrono::milliseconds(step), swept);
    }
  }

  // Helpers that left the group (a new session, a detached start, a cleared environment) end with
  // the run, after the group has had its grace: those carrying the run's environment mark, those
  // the lineage saw descend from it, every process still holding its descriptor mark, however it
  // was started, and every one of the run still holding its end of the run's standard input,
  // output or error. Whatever they start meanwhile holds the marks too: the look is repeated until
  // nobody holds them. Those ended are gone before the reap, so the output ends with them and is
  // not awaited. A daemon of another run that this run's tool handed its standard pipes to is
  // left to its own run, and the output it holds open is awaited no longer than the drain allows.
  const std::array<RunPipe, 4> marks = marks_;
  guard.unlock();
  RunIdentity run{ProcessLineage::stampOf(pid).value_or(ProcessStamp{pid, 0}), runMarkEntryOf(this), left,
                  std::nullopt};
  std::vector<ProcessStamp> ending = left;
  for (int round = 0; round < 3; ++round) {
    for (const ProcessStamp &holder : runHolders(marks, run)) {
      if (std::find(ending.begin(), ending.end(), holder) == ending.end()) ending.push_back(holder);
    }
    if (ending.empty()) break;
    ProcessLineage::shared().end(ending, std::chrono::seconds(2));
    ending.clear();
  }
  guard.lock();
  releaseMark();

  int status = 0;
  const pid_t reap = ProcessLineage::shared().reap(pid, status);
  const int reapError = errno;
  reaped_ = true;
  auto callback = std::exchange(onExit_, nullptr);
  guard.unlock();
  changed_.notify_all();
  if (callback) callback(reap < 0 ? ChildExit::unconfirmed(reapError) : ChildExit::exited(decodeWaitStatus(status)));
  return true;
}

void ChildProcessHandle::requestTermination(ChildTermination reason) {
  std::lock_guard guard(lock_);
  if (requested_) return;
  requested_ = reason;
  if (!launched_ || reaped_ || abandoned_) return;
  // What the run has started so far, looked up before the signal scatters it.
  ProcessLineage::shared().scan();
  ::killpg(pid_, SIGTERM);
  const pid_t pid = pid_;
  try {
    std::thread([self = shared_from_this(), pid] { self->forceKillLater(pid); }).detach();
  } catch (const std::system_error &) {
    // No timer thread: force the group down now rather than leave the watcher waiting.
    ::killpg(pid_, SIGKILL);
    groupSwept_ = true;
    changed_.notify_all();
  }
}

void ChildProcessHandle::forceKillLater(pid_t pid) {
  std::unique_lock guard(lock_);
  // Ends early once the child has been reaped (its group was already gone) or abandoned.
  changed_.wait_for(guard, forceKillDelay(), [this] { return reaped_ || abandoned_; });
  if (launched_ && !reaped_ && !abandoned_ && pid_ == pid) ::killpg(pid, SIGKILL);
  groupSwept_ = true;
  guard.unlock();
  changed_.notify_all();
}

bool ChildProcessHandle::groupHasLiveMembers(pid_t group) {
  DIR *proc = ::opendir("/proc");
  if (!proc) return true; // cannot tell: assume someone is left and wait for the force kill
  bool live = false;
  while (dirent *entry = ::readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == group) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(line.c_str() + close + 3, "%ld %ld", &ppid, &pgrp) != 2) continue;
    if (pgrp == group && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

QUuid ChildProcessRegistry::registerHandle(std::shared_ptr<ChildProcessHandle> handle) {
  if (stopLatched_) throw CancelledError();
  QUuid id = QUuid::createUuid();
  children_.emplace(id, std::move(handle));
  return id;
}

void ChildProcessRegistry::unregister(const QUuid &id) { children_.erase(id); }

void ChildProcessRegistry::terminateAll() {
  stopLatched_ = true;
  for (const auto &[id, handle] : children_) handle->requestTermination(ChildTermination::cancelled);
}

} // namespace corvane
