#include "ProcessLineage.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace lineage {

using Steady = std::chrono::steady_clock;

/// A process's entry in the process table.
struct Entry {
  ProcessStamp stamp;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  bool zombie() const { return state == 'Z' || state == 'X'; }
};

std::optional<Entry> entryOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // "pid (comm) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime
  // stime cutime cstime priority nice num_threads itrealvalue starttime ...": the name may hold
  // spaces and parentheses, so the fields are read after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  Entry entry;
  entry.stamp.pid = pid;
  long parent = 0;
  long group = 0;
  long session = 0;
  if (!(fields >> entry.state >> parent >> group >> session)) return std::nullopt;
  std::string skipped;
  for (int field = 7; field < 22; ++field) fields >> skipped;
  if (!(fields >> entry.stamp.start)) return std::nullopt;
  entry.parent = static_cast<pid_t>(parent);
  entry.group = static_cast<pid_t>(group);
  entry.session = static_cast<pid_t>(session);
  return entry;
}

/// The children of `pid`, of every one of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> found;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = ::opendir(tasks.c_str());
  if (!dir) return found;
  while (dirent *task = ::readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(tasks + "/" + task->d_name + "/children");
    for (long child = 0; children >> child;) found.push_back(static_cast<pid_t>(child));
  }
  ::closedir(dir);
  return found;
}

std::vector<Entry> entriesOf(const std::vector<pid_t> &pids) {
  std::vector<Entry> entries;
  for (const pid_t pid : pids) {
    if (auto entry = entryOf(pid)) entries.push_back(*entry);
  }
  return entries;
}

/// Whether `stamp` still names a process in the table (a zombie included).
bool exists(const ProcessStamp &stamp) {
  const auto entry = entryOf(stamp.pid);
  return entry && entry->stamp == stamp;
}

/// The processes this process holds a process descriptor of: children something here waits for.
std::set<pid_t> heldByDescriptors() {
  std::set<pid_t> held;
  DIR *dir = ::opendir("/proc/self/fdinfo");
  if (!dir) return held;
  while (dirent *fd = ::readdir(dir)) {
    if (fd->d_name[0] == '.') continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + fd->d_name);
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("Pid:", 0) == 0) {
        held.insert(static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10)));
        break;
      }
    }
  }
  ::closedir(dir);
  return held;
}

/// Sends `signal` to the process `stamp` names, and to no later process with its id.
void signalStamped(const ProcessStamp &stamp, int signal) {
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, stamp.pid, 0));
  if (descriptor >= 0) {
    // The descriptor pins the process it was opened on: checked after opening, the stamp proves
    // the signal goes where it is meant.
    if (exists(stamp)) ::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0);
    ::close(descriptor);
    return;
  }
  if (exists(stamp)) ::kill(stamp.pid, signal);
}

} // namespace lineage


struct ProcessLineage::State {
  struct Run {
    ProcessStamp leader;
    std::set<ProcessStamp> members;
    std::string environment;
    unsigned long markPipe = 0;
  };

  std::mutex mutex;
  std::condition_variable wake;
  bool threadStarted = false;
  /// Children the spawner started, which their spawners reap (an id twice while one is reaped and
  /// a new child has been given its id).
  std::multiset<pid_t> own;
  /// Live runs by their first child's id.
  std::map<pid_t, Run> runs;
  /// Descendants of ended runs not seen gone yet: reaped once they end as this process's children.
  std::set<ProcessStamp> orphans;
  /// Ended children nobody claims, with the time they were first seen so.
  std::map<ProcessStamp, lineage::Steady::time_point> strays;

  /// Adds to every live run the processes that descend from it now. Holds SpawnLock and mutex.
  void record() {
    const std::vector<lineage::Entry> mine = lineage::entriesOf(lineage::childrenOf(::getpid()));
    for (auto &[leaderID, run] : runs) {
      std::erase_if(run.members, [](const ProcessStamp &member) { return !lineage::exists(member); });
      std::set<pid_t> ids = {run.leader.pid};
      for (const auto &member : run.members) ids.insert(member.pid);
      std::vector<pid_t> frontier(ids.begin(), ids.end());
      for (bool grew = true; grew;) {
        grew = false;
        while (!frontier.empty()) {
          const pid_t pid = frontier.back();
          frontier.pop_back();
          for (const lineage::Entry &child : lineage::entriesOf(lineage::childrenOf(pid))) {
            if (child.stamp.pid == run.leader.pid || !run.members.insert(child.stamp).second) continue;
            ids.insert(child.stamp.pid);
            frontier.push_back(child.stamp.pid);
          }
        }
        // Orphans adopted here whose process group or session is the run's.
        for (const lineage::Entry &child : mine) {
          if (own.count(child.stamp.pid) || run.members.contains(child.stamp)) continue;
          if (!ids.contains(child.group) && !ids.contains(child.session)) continue;
          run.members.insert(child.stamp);
          ids.insert(child.stamp.pid);
          frontier.push_back(child.stamp.pid);
          grew = true;
        }
      }
    }
  }

  bool claimed(const ProcessStamp &stamp) const {
    if (orphans.contains(stamp)) return true;
    return std::any_of(runs.begin(), runs.end(), [&](const auto &run) { return run.second.members.contains(stamp); });
  }

  /// Reaps the ended children that are orphans. Holds SpawnLock (no child of the spawner is
  /// unknown here) and mutex.
  void reapOrphans() {
    const auto now = lineage::Steady::now();
    std::optional<std::set<pid_t>> held;
    std::set<ProcessStamp> ended;
    for (const lineage::Entry &child : lineage::entriesOf(lineage::childrenOf(::getpid()))) {
      if (own.count(child.stamp.pid) || !child.zombie()) continue;
      if (!claimed(child.stamp)) {
        if (!held) held = lineage::heldByDescriptors();
        if (held->contains(child.stamp.pid)) continue;
        // A child someone here waits for by its id is reaped by its waiter at once; an orphan
        // nobody waits for stays.
        const auto first = strays.try_emplace(child.stamp, now).first->second;
        ended.insert(child.stamp);
        if (now - first < strayGrace) continue;
      }
      int status = 0;
      ::waitpid(child.stamp.pid, &status, WNOHANG);
      strays.erase(child.stamp);
      orphans.erase(child.stamp);
      for (auto &[leaderID, run] : runs) run.members.erase(child.stamp);
    }
    std::erase_if(strays, [&](const auto &stray) { return !ended.contains(stray.first); });
    std::erase_if(orphans, [](const ProcessStamp &orphan) { return !lineage::exists(orphan); });
  }
};

ProcessLineage &ProcessLineage::shared() {
  static auto *lineage = new ProcessLineage;
  return *lineage;
}

ProcessLineage::State &ProcessLineage::state() {
  static auto *state = new State;
  return *state;
}

std::optional<ProcessStamp> ProcessLineage::stampOf(pid_t pid) {
  const auto entry = lineage::entryOf(pid);
  if (!entry) return std::nullopt;
  return entry->stamp;
}

std::optional<ProcessStamp> ProcessLineage::branchOf(pid_t pid) {
  const pid_t self = ::getpid();
  // The chain ends at the init process (1) or outside this process's view (0); the bound stops a
  // walk that ids given anew while it runs would send round in a circle.
  for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
    const auto entry = lineage::entryOf(pid);
    if (!entry) return std::nullopt;
    if (entry->parent == self) return entry->stamp;
    pid = entry->parent;
  }
  return std::nullopt;
}

bool ProcessLineage::heldByDescriptor(pid_t pid) { return lineage::heldByDescriptors().contains(pid); }

void ProcessLineage::spawned(pid_t pid) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  s.own.insert(pid);
}

void ProcessLineage::released(pid_t pid) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  if (const auto found = s.own.find(pid); found != s.own.end()) s.own.erase(found);
}

void ProcessLineage::started(pid_t leader, std::string environment, unsigned long markPipe) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  const auto entry = lineage::entryOf(leader);
  s.runs[leader] = State::Run{entry ? entry->stamp : ProcessStamp{leader, 0}, {}, std::move(environment), markPipe};
  if (!s.threadStarted) {
    try {
      std::thread([this] { watch(); }).detach();
      s.threadStarted = true;
    } catch (const std::system_error &) {
      // Tried again at the next start; meanwhile runs are recorded at their stops and exits.
    }
  }
  s.wake.notify_all();
}

void ProcessLineage::scan() {
  State &s = state();
  std::lock_guard spawning(SpawnLock::shared());
  std::lock_guard guard(s.mutex);
  s.record();
}

std::vector<ProcessStamp> ProcessLineage::finish(pid_t leader) {
  State &s = state();
  std::lock_guard spawning(SpawnLock::shared());
  std::lock_guard guard(s.mutex);
  s.record();
  const auto found = s.runs.find(leader);
  if (found == s.runs.end()) return {};
  std::vector<ProcessStamp> members(found->second.members.begin(), found->second.members.end());
  s.orphans.insert(members.begin(), members.end());
  s.runs.erase(found);
  return members;
}

pid_t ProcessLineage::reap(pid_t leader, int &status) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(leader, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  const int error = errno;
  // Released under the lock, so a new child with the same id is known as the spawner's.
  if (const auto found = s.own.find(leader); found != s.own.end()) s.own.erase(found);
  s.runs.erase(leader);
  errno = error;
  return reaped;
}

void ProcessLineage::forget(pid_t leader) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  s.runs.erase(leader);
}

std::vector<ProcessLineage::RunMarks> ProcessLineage::otherRuns(pid_t leader) {
  State &s = state();
  std::lock_guard guard(s.mutex);
  std::vector<RunMarks> others;
  for (const auto &[id, run] : s.runs) {
    if (id != leader) others.push_back({run.environment, run.markPipe, run.members});
  }
  return others;
}

void ProcessLineage::end(const std::vector<ProcessStamp> &processes, std::chrono::milliseconds patience) {
  if (processes.empty()) return;
  const pid_t self = ::getpid();
  // Stopped first, so none of them starts another process meanwhile; what they started since the
  // last look is found among their children (or, if its parent has gone, among this process's
  // children by group or session) and stopped too, until nothing new turns up.
  std::set<ProcessStamp> targets(processes.begin(), processes.end());
  std::vector<ProcessStamp> fresh(processes.begin(), processes.end());
  for (int round = 0; round < 20 && !fresh.empty(); ++round) {
    for (const auto &stamp : fresh) lineage::signalStamped(stamp, SIGSTOP);
    std::set<pid_t> ids;
    for (const auto &stamp : targets) ids.insert(stamp.pid);
    std::vector<ProcessStamp> next;
    for (const auto &stamp : fresh) {
      for (const lineage::Entry &child : lineage::entriesOf(lineage::childrenOf(stamp.pid))) {
        if (targets.insert(child.stamp).second) next.push_back(child.stamp);
      }
    }
    for (const lineage::Entry &child : lineage::entriesOf(lineage::childrenOf(self))) {
      if (!ids.contains(child.group) && !ids.contains(child.session)) continue;
      {
        State &s = state();
        std::lock_guard guard(s.mutex);
        if (s.own.count(child.stamp.pid)) continue;
      }
      if (targets.insert(child.stamp).second) next.push_back(child.stamp);
    }
    fresh = std::move(next);
  }
  for (const auto &stamp : targets) lineage::signalStamped(stamp, SIGKILL);

  // Reaps those that end as this process's children; a target whose parent is another target
  // becomes one when that parent has gone.
  const auto deadline = lineage::Steady::now() + patience;
  std::vector<ProcessStamp> waiting(targets.begin(), targets.end());
  while (!waiting.empty()) {
    std::erase_if(waiting, [&](const ProcessStamp &stamp) {
      const auto entry = lineage::entryOf(stamp.pid);
      if (!entry || entry->stamp != stamp) return true;
      if (!entry->zombie() || entry->parent != self) return false;
      int status = 0;
      ::waitpid(stamp.pid, &status, WNOHANG);
      return true;
    });
    if (waiting.empty() || lineage::Steady::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waiting.empty()) return;
  State &s = state();
  std::lock_guard guard(s.mutex);
  s.orphans.insert(waiting.begin(), waiting.end());
}

void ProcessLineage::watch() {
  State &s = state();
  for (;;) {
    {
      std::unique_lock guard(s.mutex);
      // While runs are live, their descendants are looked for often; otherwise only orphans that
      // end are looked for (this process may adopt one at any time: a detached start's).
      s.wake.wait_for(guard, s.runs.empty() ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100));
    }
    std::lock_guard spawning(SpawnLock::shared());
    std::lock_guard guard(s.mutex);
    s.record();
    s.reapOrphans();
  }
}

} // namespace corvane
