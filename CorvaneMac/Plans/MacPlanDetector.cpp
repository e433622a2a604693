/*
 * Decides, per plan, whether its command-line tool is installed and signed in for the current
 * user. `locate` searches PATH plus common install folders for the tool. `status` then checks for
 * a credential file under the home folder or, for some plans, runs helper commands through the
 * injected `run` callback. `forCurrentUser` wires `run` to `runProcess`, which spawns a silenced
 * child, waits up to a deadline, and stops its process group if it overruns. `state` handles
 * profiles with their own config folder, and `MacPlanStatus` turns a result into a message for the
 * user.
 */
#include "Plans/MacPlanDetector.h"

#include "ChildProcess.h"
#include "ChildProcessRunner.h"
#include "Platform/StorageFolder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, which `inheritedEnvironment` copies so that probes see the same
// variables.
extern char **environ;

#ifndef CORVANE_CLAUDE_CODE_PAGE
// A build may define a different address for the install hint; `message` drops its scheme before
// showing it.
#define CORVANE_CLAUDE_CODE_PAGE "https://docs.anthropic.com/en/docs/claude-code"
#endif

namespace corvane {

namespace {

namespace fs = std::filesystem;

// How often `waitUntil` polls a child, so a probe's end is noticed within about this long.
constexpr std::chrono::milliseconds pollInterval{20};
/// How long a probe gets to end after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds terminationGrace{200};

// `stat` follows symlinks, so a link to an executable file counts; directories and files this user
// cannot execute do not.
bool isExecutableFile(const fs::path &path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Errors such as permission denied read as absent instead of throwing.
bool existsAt(const fs::path &path) {
  std::error_code error;
  return fs::exists(path, error);
}

/// The credential file of a profile's own folder, by plan.
std::string_view profileCredentialFile(MacPlan plan) {
  switch (plan) {
  case MacPlan::chatGPT: return "auth.json";
  case MacPlan::claude: return ".credentials.json";
  case MacPlan::gemini: return ".gemini/oauth_creds.json";
  case MacPlan::copilot: return "hosts.yml";
  }
  return {};
}

// Entries without '=' or with an empty name are skipped. A repeated name keeps its first value,
// because `emplace` does not overwrite.
std::map<std::string, std::string> inheritedEnvironment() {
  std::map<std::string, std::string> environment;
  for (char **entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

/// The exit code, or the signal that ended the child.
std::int32_t terminationStatus(int status) {
  // A child killed by signal 9 therefore reads as 9, the same as a normal exit with code 9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return status;
}

/// Polls `pid` until it ends or `until` passes; its status when it ended (and was reaped).
std::optional<int> waitUntil(pid_t pid, std::chrono::steady_clock::time_point until, bool &gone) {
  // With WNOHANG, `waitpid` returns 0 while the child runs, and EINTR simply retries. Any other
  // error, such as there being no child with that pid to wait for, sets `gone`.
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) return status;
    if (result < 0 && errno != EINTR) {
      gone = true; // no longer ours to wait for
      return std::nullopt;
    }
    // The deadline is checked after the poll, so a child that ends just before `until` is still
    // seen.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(pollInterval);
  }
}

} // namespace

std::string_view claudeCodePageAddress() { return CORVANE_CLAUDE_CODE_PAGE; }

// `rawValues` is indexed by the enum's underlying value, so the enum order and that table must
// line up.
std::string_view MacPlanStatus::id() const { return EnumTraits<MacPlan>::rawValues[static_cast<std::size_t>(plan)]; }

std::string MacPlanStatus::message() const {
  switch (state) {
  case MacPlanState::connected: return "Connected via local CLI";
  case MacPlanState::needsSignIn:
    switch (plan) {
    case MacPlan::chatGPT: return "Run `codex login` in a terminal, then check again.";
    case MacPlan::claude: return "Run `claude` in a terminal and sign in, then check again.";
    case MacPlan::gemini: return "Run `gemini` in a terminal and sign in, then check again.";
    case MacPlan::copilot: return "Run `gh auth login` in a terminal, then check again.";
    }
    break;
  case MacPlanState::notInstalled:
    switch (plan) {
    case MacPlan::chatGPT: return "Codex CLI not found. Install it with `npm i -g @openai/codex`.";
    case MacPlan::claude: {
      std::string_view page = claudeCodePageAddress();
      // Everything up to and including "://" is dropped; an address without "://" is shown as it
      // is.
      if (const auto scheme = page.find("://"); scheme != std::string_view::npos) page.remove_prefix(scheme + 3);
      return "Claude Code not found. Install it from " + std::string(page) + ".";
    }
    case MacPlan::gemini: return "Gemini CLI not found. Install it with `npm i -g @google/gemini-cli`.";
    case MacPlan::copilot: return "GitHub CLI not found. Install it with `sudo apt install gh`.";
    }
    break;
  }
  // Reached only for values outside the declared cases, and gives an empty message.
  return {};
}

MacPlanDetector MacPlanDetector::forCurrentUser() {
  fs::path home = StorageFolder::home();
  auto directories = defaultSearchDirectories(home);
  // The lambda forwards to `runProcess` with its default deadline, `probeDeadline`.
  return MacPlanDetector{std::move(home), std::move(directories), [](const fs::path &executable, const std::vector<std::string> &arguments) {
                           return runProcess(executable, arguments);
                         }};
}

// PATH entries come first, in their own order, with empty entries ("::" or a trailing ':')
// skipped. Each fixed folder is appended only if PATH did not already list it with exactly that
// spelling. For PATH "/usr/bin::/x" the result starts "/usr/bin", "/x", and "/usr/bin" is not
// added a second time.
std::vector<fs::path> MacPlanDetector::defaultSearchDirectories(const fs::path &home) {
  std::vector<fs::path> directories;
  const char *variable = std::getenv("PATH");
  const std::string_view path = variable ? variable : "";
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) directories.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  const fs::path candidates[] = {"/opt/homebrew/bin",      "/usr/local/bin",        "/usr/bin",
                                 home / ".local/bin",      home / ".npm-global/bin", home / ".bun/bin",
                                 home / ".claude/local",   home / ".cargo/bin",      home / "bin"};
  for (const auto &candidate : candidates) {
    if (std::find(directories.begin(), directories.end(), candidate) == directories.end()) {
      directories.push_back(candidate);
    }
  }
  return directories;
}

std::optional<std::int32_t> MacPlanDetector::runProcess(const fs::path &executable,
                                                        const std::vector<std::string> &arguments) {
  return runProcess(executable, arguments, probeDeadline);
}

std::optional<std::int32_t> MacPlanDetector::runProcess(const fs::path &executable,
                                                        const std::vector<std::string> &arguments,
                                                        std::chrono::milliseconds deadline) {
  ChildProcessRunner::prepareSignals();
  // Stdin reads from /dev/null and both outputs go to it, so a probe can neither wait on input nor
  // fill a pipe. O_CLOEXEC keeps the descriptor from being inherited through exec.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return std::nullopt;
  ChildPipes streams;
  streams.stdinRead = null;
  streams.stdoutWrite = null;
  streams.stderrWrite = null;
  std::error_code error;
  fs::path folder = fs::current_path(error);
  // An unreadable working directory falls back to "/" instead of failing the probe.
  if (error) folder = "/";

  pid_t pid = 0;
  try {
    // A spawn failure reads as no result, the same as a timeout.
    pid = ChildSpawner::spawn(executable, arguments, inheritedEnvironment(), streams, folder);
  } catch (const ChildProcessError &) {
    ::close(null);
    return std::nullopt;
  }
  ::close(null);
  // Reaped (or gone) whichever way this returns.
  struct Released {
    pid_t pid;
    // Runs on every return below, including the timeout path, so `ProcessLineage` always learns
    // the pid is done.
    ~Released() { ProcessLineage::shared().released(pid); }
  } released{pid};

  bool gone = false;
  // An exit within the deadline returns its code (or signal number); callers compare it to 0.
  if (const auto status = waitUntil(pid, std::chrono::steady_clock::now() + deadline, gone)) {
    return terminationStatus(*status);
  }
  // A pid that can no longer be waited on leaves nothing to stop.
  if (gone) return std::nullopt;
  // Too slow: the whole group is asked to stop, then made to, and the child is reaped either way.
  ::killpg(pid, SIGTERM);
  // After SIGTERM the child gets 200 ms. If it is still running and still ours, SIGKILL follows
  // and a blocking `waitpid` reaps it, retrying on EINTR. A probe that timed out always yields no
  // result, even if it then exits 0.
  if (!waitUntil(pid, std::chrono::steady_clock::now() + terminationGrace, gone) && !gone) {
    ::killpg(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return std::nullopt;
}

std::optional<fs::path> MacPlanDetector::locate(std::string_view name) const {
  // The first directory in search order wins, so an earlier PATH entry shadows the fixed folders.
  for (const auto &directory : searchDirectories) {
    fs::path candidate = directory / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// `relative` is joined under `home`, the folder given at construction.
bool MacPlanDetector::exists(const fs::path &relative) const { return existsAt(home / relative); }

MacPlanStatus MacPlanDetector::status(MacPlan plan) const {
  // A missing tool short-circuits to notInstalled without running anything. Otherwise the plan
  // decides what counts as signed in: a credential file under home, with the keychain query as a
  // second chance for `MacPlan::claude`. For `MacPlan::copilot` it is a zero exit from "auth
  // status" followed by the copilot check.
  const auto tool = locate(MacPlans::executableName(plan));
  if (!tool) return {plan, MacPlanState::notInstalled};
  bool signedIn = false;
  switch (plan) {
  case MacPlan::chatGPT: signedIn = exists(".codex/auth.json"); break;
  case MacPlan::claude: signedIn = exists(".claude/.credentials.json") || claudeKeychainItemExists(); break;
  case MacPlan::gemini: signedIn = exists(".gemini/oauth_creds.json"); break;
  // A detector with no `run` callback treats this plan as signed out. A probe that timed out or
  // failed gives an empty optional, which compares unequal to 0.
  case MacPlan::copilot: signedIn = run && run(*tool, {"auth", "status"}) == 0 && copilotAvailable(*tool); break;
  }
  return {plan, signedIn ? MacPlanState::connected : MacPlanState::needsSignIn};
}

std::vector<MacPlanStatus> MacPlanDetector::statuses() const {
  std::vector<MacPlanStatus> list;
  // One status per case in `MacPlans::allCases`, in that order. Each status may spawn processes,
  // so this can take several probe deadlines.
  for (const MacPlan plan : MacPlans::allCases) list.push_back(status(plan));
  return list;
}

MacPlanState MacPlanDetector::state(const MacPlanProfile &profile) const {
  // A profile without its own folder gets the plain per-user status. With a folder, a leading
  // tilde is expanded against `home`, and only the credential file for that plan is checked;
  // "~/work" for `MacPlan::chatGPT` checks home/work/auth.json. No helper command runs on this
  // path, not even for copilot.
  if (!profile.configDir) return status(profile.plan).state;
  if (!locate(MacPlans::executableName(profile.plan))) return MacPlanState::notInstalled;
  const fs::path folder = expandingTilde(*profile.configDir, home.string());
  // A folder that is still relative (such as "~name/…") names no place we could check.
  if (!folder.is_absolute()) return MacPlanState::needsSignIn;
  return existsAt(folder / profileCredentialFile(profile.plan)) ? MacPlanState::connected : MacPlanState::needsSignIn;
}

bool MacPlanDetector::claudeKeychainItemExists() const {
  // Asks only whether the item exists, never for its content.
  return run && run("/usr/bin/security", {"find-generic-password", "-s", "Claude Code-credentials"}) == 0;
}

// A zero exit from "copilot --help" settles it. Otherwise the extension list must run and exit 0,
// and the extension folder must exist under home. `run` is called here without a null check;
// `status` checks it before calling this.
bool MacPlanDetector::copilotAvailable(const fs::path &gh) const {
  if (run(gh, {"copilot", "--help"}) == 0) return true;
  const auto listed = run(gh, {"extension", "list"});
  if (!listed || *listed != 0) return false;
  return exists(".local/share/gh/extensions/gh-copilot");
}

} // namespace corvane
