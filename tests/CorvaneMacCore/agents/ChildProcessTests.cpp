#include "../AgentTestSupport.h"
#include "ChildProcessRunner.h"
#include "CoroHarness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::readFile;
using corvane::test::runTask;
using corvane::test::writeScript;
using Outcome = ChildProcessRunner::Outcome;

namespace {

using SteadyTime = std::chrono::steady_clock;

double secondsSince(SteadyTime::time_point start) {
  return std::chrono::duration<double>(SteadyTime::now() - start).count();
}

/// Gone, or a zombie waiting for a parent that is not this process.
bool processDead(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

/// A killed process may need a moment to be scheduled and die on a busy machine.
bool processGone(pid_t pid) {
  for (int i = 0; i < 1000 && !processDead(pid); ++i) std::this_thread::sleep_for(10ms);
  return processDead(pid);
}

pid_t readPid(const std::filesystem::path &file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

/// A live process that runs `sleep <length>`, or 0: helpers sleep for a length no other process
/// has, so a copy of one can be found whatever session or parent it has now.
pid_t sleeping(const std::string &length) {
  const std::string wanted = std::string("sleep") + '\0' + length + '\0';
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &) {
      continue; // the process ended while it was read
    }
    if (line == wanted) return static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
  }
  return 0;
}

/// Whether the helper sleeping for `length` has gone, given a moment to die on a busy machine.
bool sleepGone(const std::string &length) {
  for (int i = 0; i < 1000 && sleeping(length) != 0; ++i) std::this_thread::sleep_for(10ms);
  return sleeping(length) == 0;
}

/// Kills a helper sleeping for `length` that a failed case left, so no test leaves one running.
struct LeftoverSleep {
  std::string length;
  ~LeftoverSleep() {
    for (pid_t pid = sleeping(length); pid != 0; pid = sleeping(length)) ::kill(pid, SIGKILL);
  }
};

/// How a run with a helper ends once the helper is running: stopped through its registry,
/// cancelled, timed out, or by itself.
enum class RunEnd { stopAll, cancel, timeOut, exit };

/// Runs a child on a manual clock and ends the run the way `end` says once its output says
/// "ready", noting when.
class EndOnReady {
public:
  explicit EndOnReady(RunEnd end) : end_(end) {}

  Outcome run(ChildProcessRunner::Request r) {
    r.registry = registry_;
    r.onStdout = [this, timeout = r.timeout](std::string_view chunk) {
      if (chunk.find("ready") == std::string_view::npos) return;
      QTimer::singleShot(0, &context_, [this, timeout] {
        endedAt = SteadyTime::now();
        if (whenEnding) whenEnding();
        if (end_ == RunEnd::stopAll) registry_->terminateAll();
        if (end_ == RunEnd::cancel) source_.cancel();
        if (end_ == RunEnd::timeOut) clock.advance(timeout);
      });
    };
    return runTask(ChildProcessRunner::run(std::move(r), source_.token(), clock));
  }

  ManualClock clock;
  std::optional<SteadyTime::time_point> endedAt;
  std::function<void()> whenEnding;

private:
  RunEnd end_;
  std::shared_ptr<ChildProcessRegistry> registry_ = std::make_shared<ChildProcessRegistry>();
  CancelSource source_;
  QObject context_; // no ending is left pending once the run is gone
};

int openDescriptorCount() {
  int count = 0;
  DIR *dir = ::opendir("/proc/self/fd");
  while (dirent *entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// Whether the process's open descriptors come back to `count` within a few seconds. Other threads
// (a watcher still reading /proc after its report, the reaper) may hold one for a moment; a
// descriptor that leaked never goes.
bool descriptorsBackTo(int count) {
  const auto deadline = SteadyTime::now() + 5s;
  while (openDescriptorCount() != count) {
    if (SteadyTime::now() >= deadline) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ChildProcessTest : public ::testing::Test {
protected:
  void SetUp() override { ChildProcessHandle::setForceKillDelay(2000ms); }
  void TearDown() override { ChildProcessHandle::setForceKillDelay(2000ms); }

  std::filesystem::path script(const char *name, const std::string &body) {
    return writeScript(storage_.root() / name, body);
  }
  std::filesystem::path path(const char *name) const { return storage_.root() / name; }

  static ChildProcessRunner::Request request(std::filesystem::path executable, std::string input = {}) {
    ChildProcessRunner::Request r;
    r.executable = std::move(executable);
    r.input = std::move(input);
    r.timeout = 30s;
    return r;
  }

  /// Runs the request and cancels `source` after `delay` of real time.
  static Outcome runCancelledAfter(ChildProcessRunner::Request r, std::chrono::milliseconds delay) {
    CancelSource source;
    QTimer::singleShot(delay, [&] { source.cancel(); });
    return runTask(ChildProcessRunner::run(std::move(r), source.token()));
  }

  corvane::test::PrivateStorage storage_;
};

} // namespace

TEST_F(ChildProcessTest, ExitStatusesAndTerminations) {
  auto exits = runTask(ChildProcessRunner::run(request(script("exit3.sh", "echo out; echo err >&2; exit 3"))));
  EXPECT_EQ(exits.status, 3);
  EXPECT_EQ(exits.stdout, "out\n");
  EXPECT_EQ(exits.stderrTail, "err\n");
  EXPECT_FALSE(exits.termination);
  EXPECT_FALSE(exits.unconfirmedExitErrno);

  // A cooperative child is reaped as soon as its group is gone, not after the force kill. The
  // force kill waits long, so a busy machine's slow start or reap never looks like it.
  ChildProcessHandle::setForceKillDelay(60s);
  const auto start = SteadyTime::now();
  auto cancelled = runCancelledAfter(request(script("sleep.sh", "sleep 30 & wait")), 100ms);
  EXPECT_EQ(cancelled.status, 143);
  EXPECT_EQ(cancelled.termination, ChildTermination::cancelled);
  EXPECT_LT(secondsSince(start), 20.0);
}

TEST_F(ChildProcessTest, AChildIgnoringSigtermIsKilledAfterTwoSeconds) {
  // Timed out once it ignores SIGTERM and has said so, however long a busy machine took to start it.
  EndOnReady ending(RunEnd::timeOut);
  auto outcome = ending.run(request(script("stubborn.sh", "trap '' TERM; echo ready; while :; do sleep 0.05; done")));
  ASSERT_TRUE(ending.endedAt);
  const double elapsed = secondsSince(*ending.endedAt);
  EXPECT_EQ(outcome.status, 137);
  EXPECT_EQ(outcome.termination, ChildTermination::timedOut);
  EXPECT_EQ(outcome.stdout, "ready\n");
  EXPECT_GE(elapsed, 2.0);
  EXPECT_LT(elapsed, 4.0);
}

TEST_F(ChildProcessTest, GroupMembersAreSweptBeforeTheReap) {
  ChildProcessHandle::setForceKillDelay(400ms);
  // A grandchild ignoring SIGTERM keeps a stopped leader unreaped until the force kill.
  // The grandchild says it is ready only once it ignores SIGTERM; the run is stopped after that.
  const std::string stubborn = path("stubborn.pid").string();
  std::optional<SteadyTime::time_point> cancelledAt;
  CancelSource source;
  auto r = request(script("family.sh", "sh -c 'trap \"\" TERM; echo $$ > " + stubborn +
                                           "; echo ready; exec sleep 30' & exec sleep 30"));
  r.onStdout = [&](std::string_view chunk) {
    if (chunk.find("ready") == std::string_view::npos) return;
    QTimer::singleShot(0, [&] {
      cancelledAt = SteadyTime::now();
      source.cancel();
    });
  };
  auto stopped = runTask(ChildProcessRunner::run(std::move(r), source.token()));
  EXPECT_EQ(stopped.status, 143);
  ASSERT_TRUE(cancelledAt);
  EXPECT_GE(secondsSince(*cancelledAt), 0.4);
  EXPECT_TRUE(processGone(readPid(path("stubborn.pid"))));

  // A child that exits by itself takes its group with it.
  auto exited = runTask(ChildProcessRunner::run(request(
      script("leaver.sh", "sleep 30 >/dev/null 2>&1 & echo $! > " + path("left.pid").string() + "; exit 0"))));
  EXPECT_EQ(exited.status, 0);
  EXPECT_TRUE(processGone(readPid(path("left.pid"))));

  // Output held open by a process outside the group: it goes when the run ends, so the drain ends.
  auto held = runTask(ChildProcessRunner::run(request(
      script("holder.sh", "setsid sleep 30 & echo $! > " + path("holder.pid").string() + "; echo early; sleep 0.3; exit 0"))));
  EXPECT_EQ(held.stdout, "early\n");
  EXPECT_TRUE(processGone(readPid(path("holder.pid"))));
}

TEST_F(ChildProcessTest, DetachedHelpersDoNotOutliveTheirRun) {
  ChildProcessHandle::setForceKillDelay(400ms);
  // A helper in a session of its own, as a tool starts a detached process, keeping the run's
  // environment or clearing it. The run goes on only once the helper has written its pid, and is
  // stopped or timed out well after that even on a loaded machine, so the helper always exists
  // when the run ends.
  const std::string pidFile = path("helper.pid").string();
  const auto helper = [&](const std::string &start) {
    return start + " sh -c 'echo $$ > " + pidFile + ".part; mv " + pidFile + ".part " + pidFile +
           "; exec sleep 97' & while [ ! -s " + pidFile + " ]; do sleep 0.01; done; ";
  };
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> stopAfter;
  };
  std::vector<Case> cases;
  for (const std::string start : {"setsid", "setsid env -i"}) {
    cases.push_back({start + ", stopped", helper(start) + "exec sleep 30", std::nullopt, 1500ms});
    cases.push_back({start + ", timed out", helper(start) + "exec sleep 30", 1500ms, std::nullopt});
    cases.push_back({start + ", ended by itself", helper(start) + "sleep 0.5; exit 0", std::nullopt, std::nullopt});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("helper.pid"));
    auto r = request(script("detaching.sh", c.body));
    if (c.timeout) r.timeout = *c.timeout;
    if (c.stopAfter) {
      runCancelledAfter(std::move(r), *c.stopAfter);
    } else {
      try {
        runTask(ChildProcessRunner::run(std::move(r)));
      } catch (const ChildProcessError &) {
        // the time-out
      }
    }
    const pid_t pid = readPid(path("helper.pid"));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processGone(pid));
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left a zombie";
  }
}

TEST_F(ChildProcessTest, AnOrphanNobodyClaimsIsReapedWhenItEnds) {
  // The helper leaves through a subshell that ends at once, with a cleared environment, a session
  // of its own and none of the descriptors it inherited, not even the run's standard input, output
  // and error, and its run ends as soon as it has written its pid: this process adopts it and
  // cannot tell whose it is. It lives on; once it ends it is reaped, not left a zombie.
  const std::string pidFile = path("stray.pid").string();
  auto outcome = runTask(ChildProcessRunner::run(request(script(
      "leaving.sh", "( setsid env -i /bin/bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; [ $n -gt 2 ] && eval "
                    "\"exec $n<&-\"; done; echo $$ > " + pidFile + ".part; mv " + pidFile + ".part " + pidFile +
                        "; exec sleep 1' </dev/null >/dev/null 2>&1 & ); while [ ! -s " + pidFile +
                        " ]; do sleep 0.01; done; exit 0"))));
  EXPECT_EQ(outcome.status, 0);
  const pid_t pid = readPid(pidFile);
  ASSERT_GT(pid, 0);
  const auto deadline = SteadyTime::now() + 30s;
  while (::kill(pid, 0) == 0 && SteadyTime::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(pid, 0), 0) << "still running, or left a zombie";

  // A child that something else here waits for keeps its exit for its waiter, however long it
  // stays unreaped.
  QProcess waited;
  waited.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")});
  ASSERT_TRUE(waited.waitForStarted(10000));
  std::this_thread::sleep_for(ProcessLineage::strayGrace * 3);
  ASSERT_TRUE(waited.waitForFinished(10000));
  EXPECT_EQ(waited.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(waited.exitCode(), 7);
}

TEST_F(ChildProcessTest, NothingIsSpawnedWhenTerminationComesFirst) {
  const auto marker = path("ran");
  const auto toucher = script("toucher.sh", "touch " + marker.string());
  auto registry = std::make_shared<ChildProcessRegistry>();
  const int descriptors = openDescriptorCount();

  CancelSource cancelled;
  cancelled.cancel();
  auto r = request(toucher);
  r.registry = registry;
  EXPECT_THROW(runTask(ChildProcessRunner::run(r, cancelled.token())), CancelledError);

  r.timeout = 0s;
  try {
    runTask(ChildProcessRunner::run(r));
    ADD_FAILURE() << "a time-out before the spawn must fail the run";
  } catch (const ChildProcessError &error) {
    EXPECT_EQ(error, ChildProcessError::timedOut());
  }

  r.timeout = 30s;
  registry->terminateAll();
  EXPECT_THROW(runTask(ChildProcessRunner::run(r)), CancelledError);
  registry->clearStopLatch();

  auto missing = request(path("no-such-tool"));
  try {
    runTask(ChildProcessRunner::run(missing));
    ADD_FAILURE() << "a missing executable must fail the spawn";
  } catch (const ChildProcessError &error) {
    EXPECT_EQ(error, ChildProcessError::spawnFailed(ENOENT));
  }

  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(registry->registeredCount(), 0u);
  EXPECT_TRUE(descriptorsBackTo(descriptors)) << openDescriptorCount() << " open, " << descriptors << " before";
}

TEST_F(ChildProcessTest, OutputIsCappedWhileTheObserverSeesEverything) {
  auto r = request(script("flood.sh", "yes abcdefghij | head -c 5242880; yes 0123456789 | head -c 20000 >&2"));
  std::size_t observed = 0;
  r.onStdout = [&](std::string_view chunk) { observed += chunk.size(); };
  auto outcome = runTask(ChildProcessRunner::run(std::move(r)));
  EXPECT_EQ(observed, 5'242'880u);
  ASSERT_EQ(outcome.stdout.size(), 4'194'304u);
  EXPECT_TRUE(outcome.stdoutTruncated);
  std::string expected;
  while (expected.size() < 4'194'304u + 20'000u) expected += "abcdefghij\n";
  EXPECT_EQ(outcome.stdout, expected.substr(0, 4'194'304u));
  std::string errors;
  while (errors.size() < 20'000u) errors += "0123456789\n";
  errors.resize(20'000u);
  EXPECT_EQ(outcome.stderrTail, errors.substr(20'000u - 8'192u));
}

TEST_F(ChildProcessTest, InputIsWrittenWithoutBlockingTheRun) {
  std::string big(1 << 20, 'i');
  auto echoed = runTask(ChildProcessRunner::run(request(script("cat.sh", "cat; echo END"), big)));
  EXPECT_EQ(echoed.stdout, big + "END\n");
  auto empty = runTask(ChildProcessRunner::run(request(script("eof.sh", "cat; echo END"))));
  EXPECT_EQ(empty.stdout, "END\n");
  auto deaf = runTask(ChildProcessRunner::run(request(script("deaf.sh", "sleep 0.1; exit 4"), big)));
  EXPECT_EQ(deaf.status, 4);
}

TEST_F(ChildProcessTest, EnvironmentAndWorkingFolderAreTheChildsOwn) {
  ::setenv("CORVANE_TEST_MARKER", "leak", 1);
  auto r = request("/usr/bin/env");
  r.extraEnvironment = {{"PATH", "/custom/bin"}, {"EXTRA", "1"}};
  auto outcome = runTask(ChildProcessRunner::run(r));
  ::unsetenv("CORVANE_TEST_MARKER");
  std::map<std::string, std::string> seen;
  std::istringstream lines(outcome.stdout);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto expected = ChildEnvironment::minimal();
  expected["PATH"] = "/custom/bin";
  expected["EXTRA"] = "1";
  // The run's own mark, by which helpers that leave its process group are found when it ends.
  ASSERT_TRUE(seen.contains("CORVANE_RUN_MARK"));
  EXPECT_TRUE(seen.at("CORVANE_RUN_MARK").starts_with(std::to_string(::getpid()) + "."));
  seen.erase("CORVANE_RUN_MARK");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ChildEnvironment::minimal().at("PATH"), "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_FALSE(ChildEnvironment::minimal().at("HOME").empty());

  auto pwd = runTask(ChildProcessRunner::run(request("/bin/pwd")));
  EXPECT_EQ(pwd.stdout, (storage_.storage() / "agent-work").string() + "\n");
  EXPECT_EQ(test::modeOf(storage_.storage() / "agent-work"), 0700u);

  // Only descriptors 0 to 2 and the run's mark reach the child.
  auto listing = request("/bin/sh");
  listing.arguments = {"-c", "ls -v /proc/self/fd"};
  EXPECT_EQ(runTask(ChildProcessRunner::run(listing)).stdout,
            "0\n1\n2\n3\n" + std::to_string(ChildSpawner::runMarkDescriptor()) + "\n"); // 3: the one ls opens
}

TEST_F(ChildProcessTest, StopAllThroughTheRegistryAndNoDescriptorLeaks) {
  auto registry = std::make_shared<ChildProcessRegistry>();
  auto r = request(script("wait.sh", "exec sleep 30"));
  r.registry = registry;
  QTimer::singleShot(100ms, [&] {
    EXPECT_EQ(registry->registeredCount(), 1u);
    registry->terminateAll();
  });
  auto outcome = runTask(ChildProcessRunner::run(r));
  EXPECT_EQ(outcome.status, 143);
  EXPECT_EQ(outcome.termination, ChildTermination::cancelled);
  EXPECT_EQ(registry->registeredCount(), 0u);
  registry->clearStopLatch();

  const int before = openDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    auto quick = request("/bin/true");
    quick.registry = registry;
    ASSERT_EQ(runTask(ChildProcessRunner::run(quick)).status, 0);
  }
  test::drainEvents();
  EXPECT_TRUE(descriptorsBackTo(before)) << openDescriptorCount() << " open, " << before << " before";
}

TEST(ChildProcessHandle, OnlyTheFirstReasonCountsAndNoSignalAfterTheReap) {
  auto handle = std::make_shared<ChildProcessHandle>("/bin/true", std::vector<std::string>{},
                                                     std::map<std::string, std::string>{}, "/");
  handle->requestTermination(ChildTermination::timedOut);
  handle->requestTermination(ChildTermination::cancelled);
  EXPECT_EQ(handle->requested(), ChildTermination::timedOut);

  // After the reap the pid may belong to anyone: a late request must not signal it. Both ways of
  // watching the exit reap once and report the status; the event loop's leaves no descriptor.
  using Watch = ChildProcessHandle::ExitWatch;
  for (const Watch watch : {Watch::thread, Watch::eventLoop}) {
    SCOPED_TRACE(watch == Watch::thread ? "thread" : "event loop");
    const int descriptors = openDescriptorCount();
    auto reaped = std::make_shared<ChildProcessHandle>("/bin/sh", std::vector<std::string>{"-c", "exit 7"},
                                                       std::map<std::string, std::string>{}, "/");
    ChildPipes pipes;
    {
      std::lock_guard guard(SpawnLock::shared());
      pipes = ChildPipes::open();
    }
    auto exit = std::make_shared<std::promise<ChildExit>>();
    auto exited = exit->get_future();
    reaped->launch(pipes, [exit](ChildExit e) { exit->set_value(e); }, watch);
    pipes.closeAll();
    const auto deadline = SteadyTime::now() + 10s;
    while (exited.wait_for(1ms) != std::future_status::ready && SteadyTime::now() < deadline) {
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(exited.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(exited.get(), ChildExit::exited(7));
    EXPECT_TRUE(reaped->isReaped());
    // The reason is still recorded, but the reaped pid (which anyone may own by now) gets nothing.
    reaped->requestTermination(ChildTermination::cancelled);
    EXPECT_EQ(reaped->requested(), ChildTermination::cancelled);
    test::drainEvents();
    EXPECT_TRUE(descriptorsBackTo(descriptors)) << openDescriptorCount() << " open, " << descriptors << " before";
  }
}

TEST_F(ChildProcessTest, HelpersThatForkAwayAtOnceEndWithTheRun) {
  // A helper whose parent exits the moment it has forked, in a session of its own and with a
  // cleared environment, either through `setsid -f` or a subshell that forks and ends at once. The
  // run is stopped, cancelled or timed out once the helper is running, or ends by itself then.
  const std::string pidFile = path("forked.pid").string();
  struct Case {
    const char *name;
    const char *start; // runs the helper command given as "$1"
    RunEnd end;
  };
  const char *setsidFork = "setsid -f env -i sh -c \"$1\" >/dev/null 2>&1 </dev/null";
  const char *subshell = "( setsid env -i sh -c \"$1\" >/dev/null 2>&1 </dev/null & )";
  const Case cases[] = {
      {"setsid -f, stop-all", setsidFork, RunEnd::stopAll}, {"setsid -f, cancel", setsidFork, RunEnd::cancel},
      {"setsid -f, time-out", setsidFork, RunEnd::timeOut}, {"setsid -f, exit", setsidFork, RunEnd::exit},
      {"subshell, stop-all", subshell, RunEnd::stopAll},    {"subshell, cancel", subshell, RunEnd::cancel},
      {"subshell, time-out", subshell, RunEnd::timeOut},    {"subshell, exit", subshell, RunEnd::exit},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile);
    // A sleep with a length no other process has, so every copy of the helper can be told apart.
    const std::string marker = "97." + std::to_string(::getpid()) + std::to_string(++index);
    const std::string helper =
        "echo $$ > " + pidFile + ".part; mv " + pidFile + ".part " + pidFile + "; exec sleep " + marker;
    auto r = request(script("forking.sh", "start() { " + std::string(c.start) + "; }; start '" + helper +
                                              "'; while [ ! -s " + pidFile + " ]; do sleep 0.01; done; echo ready; " +
                                              (c.end == RunEnd::exit ? "exit 0" : "exec sleep 30")));
    const Outcome outcome = EndOnReady(c.end).run(std::move(r));
    EXPECT_EQ(outcome.stdout, "ready\n");
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sleepGone(marker)) << "the helper outlived its run";
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left a zombie";
  }
}

TEST_F(ChildProcessTest, HelpersOfPythonToolsEndWithTheRun) {
  // Python's subprocess closes every inherited descriptor above 2, the run's mark included, and a
  // daemon-style helper closes them itself; either keeps the run's standard output and error, and
  // that makes it the run's. The run is stopped, cancelled or timed out once the helper is
  // running, or ends by itself then; either way the helper goes with it, and the run does not wait
  // for output that only the helper could still write.
  const auto python = [] {
    for (const char *candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
      if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
    }
    return std::filesystem::path();
  }();
  if (python.empty()) GTEST_SKIP() << "no python3";
  const std::string tool = std::string(CORVANE_TEST_DATA_DIR) + "/agents/python_cli.py";
  const std::string pidFile = path("python-helper.pid").string();
  struct Case {
    const char *name;
    const char *style;
    RunEnd end;
  };
  const Case cases[] = {
      {"detached, stop-all", "detached", RunEnd::stopAll},       {"detached, cancel", "detached", RunEnd::cancel},
      {"detached, time-out", "detached", RunEnd::timeOut},       {"detached, exit", "detached", RunEnd::exit},
      {"double-fork, stop-all", "double-fork", RunEnd::stopAll}, {"double-fork, cancel", "double-fork", RunEnd::cancel},
      {"double-fork, time-out", "double-fork", RunEnd::timeOut}, {"double-fork, exit", "double-fork", RunEnd::exit},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile);
    const std::string length = "75." + std::to_string(::getpid()) + std::to_string(++index);
    const LeftoverSleep leftover{length};
    auto r = request(python);
    r.arguments = {tool, c.style, length, pidFile, c.end == RunEnd::exit ? "exit" : "wait"};
    // The run's clock moves only by hand: a run that waited for its output to end by the drain's
    // limit, rather than with the helper, would wait until the watchdog below moves it on, 5 s
    // after the run was told to end.
    EndOnReady ending(c.end);
    bool drainCut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      drainCut = true;
      ending.clock.advance(ChildProcessRunner::drainLimit);
    });
    ending.whenEnding = [&] { watchdog.start(5s); };
    const Outcome outcome = ending.run(std::move(r));
    watchdog.stop();
    EXPECT_EQ(outcome.stdout, "ready\n");
    EXPECT_EQ(outcome.termination.has_value(), c.end != RunEnd::exit);
    ASSERT_TRUE(ending.endedAt);
    EXPECT_LT(secondsSince(*ending.endedAt), 5.0);
    EXPECT_FALSE(drainCut) << "the run waited for output that only its helper held";
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sleepGone(length)) << "the helper outlived its run";
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left a zombie";
  }
}

TEST_F(ChildProcessTest, HelpersKeepingOnlyTheRunsInputEndWithTheRun) {
  // The helper double-forks into a session of its own with an empty environment, its standard
  // output and error on /dev/null and every other descriptor closed: only the run's standard input
  // ties it to the run. The run is stopped, cancelled or timed out once the helper is running, or
  // ends by itself then.
  const std::string pidFile = path("input-helper.pid").string();
  struct Case {
    const char *name;
    RunEnd end;
  };
  const Case cases[] = {{"stop-all", RunEnd::stopAll}, {"cancel", RunEnd::cancel}, {"time-out", RunEnd::timeOut},
                        {"exit", RunEnd::exit}};
  int index = 0;
  for (const auto &[name, end] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(pidFile);
    const std::string length = "76." + std::to_string(::getpid()) + std::to_string(++index);
    const LeftoverSleep leftover{length};
    auto r = request(CORVANE_DETACHING_TOOL);
    r.arguments = {"keep-input", length, pidFile, end == RunEnd::exit ? "exit" : "wait"};
    const Outcome outcome = EndOnReady(end).run(std::move(r));
    EXPECT_EQ(outcome.stdout, "ready\n");
    EXPECT_EQ(outcome.termination.has_value(), end != RunEnd::exit);
    const pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(sleepGone(length)) << "the helper outlived its run";
    EXPECT_NE(::kill(pid, 0), 0) << "reaped, not left a zombie";
  }
}

namespace {

/// The answer of the daemon at `socketPath` to a connection that passes it nothing, or empty when
/// it cannot be reached or does not answer within 10 seconds.
std::string askDaemon(const std::string &socketPath) {
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  std::string answer;
  if (::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
      ::write(connection, "?", 1) == 1) {
    pollfd readable{connection, POLLIN, 0};
    char buffer[16];
    ssize_t n = 0;
    while (::poll(&readable, 1, 10000) == 1 && (n = ::read(connection, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(connection);
  return answer;
}

} // namespace

TEST_F(ChildProcessTest, ADaemonOfAnotherRunOutlivesTheRunThatHandedItsOutput) {
  // Run A starts a daemon and runs on; run B's tool hands the daemon its standard input, output
  // and error over a socket. B's end, cancelled or by itself, leaves the daemon to A (B's output
  // stays held, so B's drain gives up after its limit); A's end takes it.
  const std::string socketPath = path("daemon.socket").string();
  const std::string pidFile = path("daemon.pid").string();
  for (const RunEnd end : {RunEnd::cancel, RunEnd::exit}) {
    SCOPED_TRACE(end == RunEnd::cancel ? "cancel" : "exit");
    std::filesystem::remove(socketPath);
    std::filesystem::remove(pidFile);

    CancelSource endA;
    bool readyA = false;
    QEventLoop waiting;
    auto a = request(CORVANE_DETACHING_TOOL);
    a.arguments = {"daemon", socketPath, pidFile};
    a.onStdout = [&](std::string_view chunk) {
      if (chunk.find("ready") == std::string_view::npos) return;
      readyA = true;
      waiting.quit();
    };
    auto runA = ChildProcessRunner::run(std::move(a), endA.token());
    if (!readyA) {
      QTimer::singleShot(30s, &waiting, &QEventLoop::quit);
      waiting.exec();
    }
    const pid_t daemon = readyA ? readPid(pidFile) : 0;

    if (daemon > 0) {
      CancelSource endB;
      QObject context;
      auto b = request(CORVANE_DETACHING_TOOL);
      b.arguments = {"client", socketPath, end == RunEnd::exit ? "exit" : "wait"};
      b.onStdout = [&](std::string_view chunk) {
        if (end == RunEnd::cancel && chunk.find("ready") != std::string_view::npos) {
          QTimer::singleShot(0, &context, [&] { endB.cancel(); });
        }
      };
      const Outcome outcomeB = runTask(ChildProcessRunner::run(std::move(b), endB.token()));
      EXPECT_EQ(outcomeB.stdout, "ready\n");
      EXPECT_EQ(outcomeB.termination.has_value(), end == RunEnd::cancel);
      EXPECT_EQ(askDaemon(socketPath), "alive") << "the end of the run that handed its output took another run's daemon";
    }

    endA.cancel();
    const Outcome outcomeA = runTask(std::move(runA));
    ASSERT_GT(daemon, 0) << "the daemon did not start";
    EXPECT_EQ(outcomeA.stdout, "ready\n");
    EXPECT_EQ(outcomeA.termination, ChildTermination::cancelled);
    EXPECT_TRUE(processGone(daemon)) << "the daemon outlived the run that started it";
    EXPECT_NE(::kill(daemon, 0), 0) << "reaped, not left a zombie";
  }
}

namespace {

/// Waits until the system clock that process start times count in has gone past `stamp`'s start,
/// so that a process started from now on started later than the one stamped.
void awaitLaterStartTick(const ProcessStamp &stamp) {
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ticks = static_cast<unsigned long long>(now.tv_sec) * static_cast<unsigned long long>(ticksPerSecond) +
                       static_cast<unsigned long long>(now.tv_nsec) * static_cast<unsigned long long>(ticksPerSecond) /
                           1000000000ULL;
    if (ticks > stamp.start + 1) return;
    std::this_thread::sleep_for(5ms);
  }
}

} // namespace

TEST_F(ChildProcessTest, ProcessesTheApplicationStartedOutsideAnyRunOutliveTheRun) {
  // A program the application starts outside any run (a terminal, a browser), as a detached start
  // or as a child it waits for, serves a socket; a run's tool hands it its standard input, output
  // and error there, as a tool does to a connection-sharing master it finds. The run's end, by
  // itself or cancelled, leaves it running (the run's output stays held, so its drain gives up
  // after its limit). A detached start is adopted here as a run's helpers are once their parents
  // leave, so it is told apart by having existed before the run; a child the application waits for
  // is the application's whenever it started.
  runTask(ChildProcessRunner::run(request("/bin/true"))); // this process now adopts orphans, as after a first run
  struct Case {
    const char *name;
    bool detached;
    bool startedDuringRun;
    RunEnd end;
  };
  const Case cases[] = {
      {"detached, before the run, exit", true, false, RunEnd::exit},
      {"detached, before the run, cancel", true, false, RunEnd::cancel},
      {"child, before the run, exit", false, false, RunEnd::exit},
      {"child, during the run, exit", false, true, RunEnd::exit},
      {"child, during the run, cancel", false, true, RunEnd::cancel},
  };
  const std::string socketPath = path("outside.socket").string();
  const std::string pidFile = path("outside.pid").string();
  const QString tool = QStringLiteral(CORVANE_DETACHING_TOOL);
  const QStringList serving = {QStringLiteral("serve"), QString::fromStdString(socketPath), QString::fromStdString(pidFile)};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(socketPath);
    std::filesystem::remove(pidFile);
    QProcess child;
    pid_t outside = 0;
    const auto startOutside = [&] {
      if (c.detached) {
        qint64 started = 0;
        if (QProcess::startDetached(tool, serving, {}, &started)) outside = static_cast<pid_t>(started);
      } else {
        child.start(tool, serving);
        if (child.waitForStarted(10000)) outside = static_cast<pid_t>(child.processId());
      }
    };

    CancelSource end;
    QObject context;
    auto r = request(CORVANE_DETACHING_TOOL);
    r.arguments = {"client", socketPath, c.end == RunEnd::exit ? "exit" : "wait"};
    r.onStdout = [&](std::string_view chunk) {
      if (c.end == RunEnd::cancel && chunk.find("ready") != std::string_view::npos) {
        QTimer::singleShot(0, &context, [&] { end.cancel(); });
      }
    };
    std::optional<QCoro::Task<Outcome>> running;
    if (c.startedDuringRun) {
      // The run's first process is spawned before the run's task first waits.
      running.emplace(ChildProcessRunner::run(std::move(r), end.token()));
      startOutside();
    } else {
      startOutside();
    }
    const bool serving = outside > 0 && readPid(pidFile) == outside;
    EXPECT_TRUE(serving) << "the outside program did not start";
    EXPECT_TRUE(serving && ProcessLineage::branchOf(outside)) << "not this process's descendant: not the case under test";
    if (!c.startedDuringRun) {
      if (const auto stamp = ProcessLineage::stampOf(outside)) awaitLaterStartTick(*stamp);
      running.emplace(ChildProcessRunner::run(std::move(r), end.token()));
    }
    const Outcome outcome = runTask(std::move(*running));
    EXPECT_EQ(outcome.stdout, "ready\n");
    EXPECT_EQ(outcome.termination.has_value(), c.end == RunEnd::cancel);
    EXPECT_EQ(askDaemon(socketPath), "alive") << "the run's end took a program the application started";

    if (outside <= 0) continue;
    ::kill(outside, SIGKILL);
    if (c.detached) {
      ::waitpid(outside, nullptr, 0); // or reaped here already, as an orphan nobody claims
    } else {
      child.waitForFinished(10000);
      EXPECT_EQ(child.state(), QProcess::NotRunning);
    }
  }
}
