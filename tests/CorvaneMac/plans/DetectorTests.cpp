// Finding plan tools and their sign-in state, with a fake home, fake tools and a scripted probe
// runner; then the real probe runner against small scripts and Debian's gh.

#include "../../CorvaneMacCore/AgentTestSupport.h"
#include "../../CorvaneNet/secrets/KeyringFixtures.h"
#include "ScriptedHttpServer.h"

#include "Plans/MacPlanDetector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

/// A fake home with a folder of fake tools, and a probe runner that answers from a script and
/// records every call.
struct DetectorFixture {
  test::PrivateStorage storage;
  fs::path home = storage.root() / "home";
  fs::path tools = storage.root() / "tools";
  std::map<std::string, std::optional<std::int32_t>> answers; // "<tool> <arguments…>" → status
  // calls is shared, so the log a detector's runner writes stays visible through the fixture after
  // detector() returns.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

  DetectorFixture() {
    fs::create_directories(home);
    fs::create_directories(tools);
  }

  // A tool counts as installed once a script of its name sits in tools, the only search folder
  // detector() sets.
  void install(const std::string &name) { test::writeScript(tools / name, "exit 0"); }
  // Creates the file with text {} under the fake home, making its parent folders first.
  void touch(const fs::path &relative) {
    fs::create_directories((home / relative).parent_path());
    test::writeFile(home / relative, "{}");
  }

  MacPlanDetector detector() const {
    // answers is copied when the detector is made, so entries set after this call do not reach it.
    // A call missing from the script gets nullopt, the same result runProcess gives for a missing
    // program or one that overruns.
    auto script = answers;
    auto log = calls;
    return MacPlanDetector{home, {tools}, [script, log](const fs::path &executable, const std::vector<std::string> &arguments) {
                             std::string call = executable.filename().string();
                             for (const auto &argument : arguments) call += " " + argument;
                             log->push_back(call);
                             const auto found = script.find(call);
                             return found == script.end() ? std::nullopt : found->second;
                           }};
  }
};

std::vector<MacPlanState> statesOf(const std::vector<MacPlanStatus> &statuses) {
  std::vector<MacPlanState> states;
  for (const auto &status : statuses) states.push_back(status.state);
  return states;
}

// With PATH unset, the search order is the three fixed folders followed by the home folders in
// tail.
TEST(PlanDetector, SearchFoldersFollowPathThenTheFixedAndHomeFolders) {
  const fs::path home = "/home/u";
  const std::vector<fs::path> tail = {home / ".local/bin", home / ".npm-global/bin", home / ".bun/bin",
                                      home / ".claude/local", home / ".cargo/bin", home / "bin"};
  {
    ScopedEnv path("PATH", std::nullopt);
    std::vector<fs::path> expected = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(MacPlanDetector::defaultSearchDirectories(home), expected);
  }
  {
    // PATH entries are kept in order with duplicates, and empty entries are dropped. A fixed
    // folder already listed is not added again. So /usr/bin appears twice from PATH but not a
    // third time, while /opt/homebrew/bin and /usr/local/bin are appended.
    ScopedEnv path("PATH", "/usr/bin:/usr/bin::/opt/x:");
    std::vector<fs::path> expected = {"/usr/bin", "/usr/bin", "/opt/x", "/opt/homebrew/bin", "/usr/local/bin"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(MacPlanDetector::defaultSearchDirectories(home), expected);
  }
}

TEST(PlanDetector, LocateTakesTheFirstExecutableFile) {
  DetectorFixture f;
  const fs::path first = f.storage.root() / "first";
  fs::create_directories(first / "gh"); // a folder of that name is no tool
  test::writeFile(first / "codex", "#!/bin/sh\n");
  ::chmod((first / "codex").c_str(), 0644);
  f.install("codex");
  MacPlanDetector detector = f.detector();
  // locate skips the missing folder, the gh folder and the non-executable codex in first, so it
  // returns the codex in tools. With no other gh anywhere, gh gives nullopt.
  detector.searchDirectories = {f.storage.root() / "missing", first, f.tools};
  EXPECT_EQ(detector.locate("codex"), f.tools / "codex");
  EXPECT_EQ(detector.locate("gh"), std::nullopt);
}

TEST(PlanDetector, StatusesAreOneRowPerPlanWithTheirLines) {
  struct Case {
    const char *name;
    std::vector<std::string> tools;
    std::vector<fs::path> files;
    std::map<std::string, std::optional<std::int32_t>> answers;
    std::vector<MacPlanState> states; // chatGPT, claude, gemini, copilot
    std::vector<std::string> calls;
  };
  using S = MacPlanState;
  // A call string is the program's file name followed by each argument, joined by single spaces,
  // matching the runner's key format.
  const std::string keychain = "security find-generic-password -s Claude Code-credentials";
  // The calls column fixes which probes run and in what order. None run when no tool is installed.
  // The keychain lookup runs only for an installed claude without its own credential file. For gh,
  // auth status runs first, copilot --help only after auth returns 0, and extension list only when
  // help does not return 0. An uninstalled tool is notInstalled even when its credential file
  // exists.
  const std::vector<Case> cases = {
      {"nothing installed", {}, {".codex/auth.json"}, {}, {S::notInstalled, S::notInstalled, S::notInstalled, S::notInstalled}, {}},
      {"installed, signed out",
       {"codex", "claude", "gemini", "gh"},
       {},
       {},
       {S::needsSignIn, S::needsSignIn, S::needsSignIn, S::needsSignIn},
       {keychain, "gh auth status"}},
      {"credential files, claude through the keychain, copilot through its help",
       {"codex", "claude", "gemini", "gh"},
       {".codex/auth.json", ".gemini/oauth_creds.json"},
       {{keychain, 0}, {"gh auth status", 0}, {"gh copilot --help", 0}},
       {S::connected, S::connected, S::connected, S::connected},
       {keychain, "gh auth status", "gh copilot --help"}},
      {"claude's own file spares the keychain probe", {"claude"}, {".claude/.credentials.json"}, {},
       {S::notInstalled, S::connected, S::notInstalled, S::notInstalled}, {}},
      {"copilot: help fails, extension list ok, no gh-copilot folder",
       {"gh"},
       {".local/share/gh/extensions/other"},
       {{"gh auth status", 0}, {"gh copilot --help", 1}, {"gh extension list", 0}},
       {S::notInstalled, S::notInstalled, S::notInstalled, S::needsSignIn},
       {"gh auth status", "gh copilot --help", "gh extension list"}},
      {"copilot: the extension folder decides",
       {"gh"},
       {".local/share/gh/extensions/gh-copilot/x"},
       {{"gh auth status", 0}, {"gh extension list", 0}},
       {S::notInstalled, S::notInstalled, S::notInstalled, S::connected},
       {"gh auth status", "gh copilot --help", "gh extension list"}},
      {"copilot: a failed extension list is no",
       {"gh"},
       {".local/share/gh/extensions/gh-copilot/x"},
       {{"gh auth status", 0}},
       {S::notInstalled, S::notInstalled, S::notInstalled, S::needsSignIn},
       {"gh auth status", "gh copilot --help", "gh extension list"}},
  };
  for (const auto &c : cases) {
    DetectorFixture f;
    for (const auto &tool : c.tools) f.install(tool);
    for (const auto &file : c.files) f.touch(file);
    f.answers = c.answers;
    const auto statuses = f.detector().statuses();
    ASSERT_EQ(statuses.size(), 4u) << c.name;
    // Rows come back in MacPlans::allCases order, whatever tools are present.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(statuses[i].plan, MacPlans::allCases[i]) << c.name;
    EXPECT_EQ(statesOf(statuses), c.states) << c.name;
    EXPECT_EQ(*f.calls, c.calls) << c.name;
  }

  const std::map<std::pair<MacPlan, MacPlanState>, std::string> lines = {
      {{MacPlan::chatGPT, MacPlanState::needsSignIn}, "Run `codex login` in a terminal, then check again."},
      {{MacPlan::claude, MacPlanState::needsSignIn}, "Run `claude` in a terminal and sign in, then check again."},
      {{MacPlan::gemini, MacPlanState::needsSignIn}, "Run `gemini` in a terminal and sign in, then check again."},
      {{MacPlan::copilot, MacPlanState::needsSignIn}, "Run `gh auth login` in a terminal, then check again."},
      {{MacPlan::chatGPT, MacPlanState::notInstalled}, "Codex CLI not found. Install it with `npm i -g @openai/codex`."},
      {{MacPlan::claude, MacPlanState::notInstalled},
       "Claude Code not found. Install it from docs.anthropic.com/en/docs/claude-code."},
      {{MacPlan::gemini, MacPlanState::notInstalled},
       "Gemini CLI not found. Install it with `npm i -g @google/gemini-cli`."},
      {{MacPlan::copilot, MacPlanState::notInstalled}, "GitHub CLI not found. Install it with `sudo apt install gh`."},
  };
  // Every plan shares one connected message and uses its raw value as its id. The two other states
  // have one line per plan, looked up in the table above.
  for (const MacPlan plan : MacPlans::allCases) {
    const MacPlanStatus connected{plan, MacPlanState::connected};
    EXPECT_EQ(connected.message(), "Connected via local CLI");
    EXPECT_EQ(connected.id(), EnumTraits<MacPlan>::rawValues[static_cast<std::size_t>(plan)]);
    for (const auto state : {MacPlanState::needsSignIn, MacPlanState::notInstalled}) {
      EXPECT_EQ((MacPlanStatus{plan, state}.message()), lines.at({plan, state}));
    }
  }
}

TEST(PlanDetector, ProfileStateLooksInTheProfilesOwnFolderOnly) {
  DetectorFixture f;
  f.install("codex");
  f.install("gh");
  f.touch(".codex/auth.json"); // the default account's file does not count for a profile
  f.touch("bob/x/auth.json");
  const auto profile = [](MacPlan plan, std::optional<std::string> folder) {
    return MacPlanProfile{"p", plan, "Work", std::move(folder)};
  };
  const MacPlanDetector detector = f.detector();
  // A profile's folder is expanded against the fake home, and only its own auth.json counts. The
  // default .codex/auth.json does not make it connected, but work-codex/auth.json does, whether
  // given with "~/" or as an absolute path.
  EXPECT_EQ(detector.state(profile(MacPlan::chatGPT, "~/work-codex")), MacPlanState::needsSignIn);
  f.touch("work-codex/auth.json");
  EXPECT_EQ(detector.state(profile(MacPlan::chatGPT, "~/work-codex")), MacPlanState::connected);
  EXPECT_EQ(detector.state(profile(MacPlan::chatGPT, (f.home / "work-codex").string())), MacPlanState::connected);
  // Only "~" and "~/…" name the home folder; "~bob/…" is not someone's home.
  EXPECT_EQ(detector.state(profile(MacPlan::chatGPT, "~bob/x")), MacPlanState::needsSignIn);
  f.touch("gemini-work/.gemini/oauth_creds.json");
  // gemini is not installed here, so its profile is notInstalled even with credentials in its
  // folder.
  EXPECT_EQ(detector.state(profile(MacPlan::gemini, "~/gemini-work")), MacPlanState::notInstalled);
  f.touch("gh-work/hosts.yml");
  // For copilot, a hosts.yml in the profile's folder gives connected without the gh auth status
  // probe.
  EXPECT_EQ(detector.state(profile(MacPlan::copilot, "~/gh-work")), MacPlanState::connected);
  EXPECT_TRUE(f.calls->empty()) << "no probe runs for a profile with its own folder";
  // Without a folder, the profile falls back to the default .codex/auth.json touched above.
  EXPECT_EQ(detector.state(profile(MacPlan::chatGPT, std::nullopt)), MacPlanState::connected);
}

// MARK: - The real probe runner

/// Whether `pid` is still a process table entry (a zombie included).
bool hasEntry(pid_t pid) { return pid > 0 && fs::exists("/proc/" + std::to_string(pid)); }

TEST(PlanProbeRunner, ExitStatusOrNothing) {
  test::PrivateStorage storage;
  const auto root = storage.root();
  // runProcess returns the exit status and passes each argument unchanged, the empty one included.
  // A missing program gives nullopt.
  EXPECT_EQ(MacPlanDetector::runProcess(test::writeScript(root / "three", "exit 3"), {}), 3);
  EXPECT_EQ(MacPlanDetector::runProcess(test::writeScript(root / "args", "[ \"$1\" = 'a b' ] && [ $# -eq 2 ]"), {"a b", ""}), 0);
  EXPECT_EQ(MacPlanDetector::runProcess(root / "missing", {}), std::nullopt);

  // A probe that ignores SIGTERM and never ends: nothing after the deadline, and neither it nor
  // anything of its group is left behind.
  const auto pidFile = root / "pid";
  // The script writes its own pid and then its background sleep's pid to pidFile, one per line.
  const auto stubborn = test::writeScript(root / "stubborn", "trap '' TERM\necho $$ > '" + pidFile.string() +
                                                                   "'\nsleep 30 &\necho $! >> '" + pidFile.string() +
                                                                   "'\nwhile :; do sleep 1; done");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(MacPlanDetector::runProcess(stubborn, {}), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  // The run must give up no sooner than 5 seconds and no later than 8 seconds after it starts.
  EXPECT_GE(took, std::chrono::milliseconds(5000));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  std::vector<pid_t> pids;
  std::istringstream in(test::readFile(pidFile));
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2u);
  // The probe itself must be gone from /proc, reaped rather than left a zombie, and its background
  // child must stop within 5 seconds.
  EXPECT_FALSE(hasEntry(pids[0])) << "the probe was not reaped";
  EXPECT_TRUE(test::waitUntil([&] { return !test::isRunning(pids[1]); }, std::chrono::seconds(5)))
      << "the probe's own child outlived it";
}

TEST(PlanProbeRunner, DebiansGhWithAFreshHomeNeedsSignIn) {
  // Runs the real /usr/bin/gh, and the test is skipped when it is absent. With an empty HOME and
  // every config and token variable unset, its auth check must leave copilot at needsSignIn.
  if (!fs::exists("/usr/bin/gh")) GTEST_SKIP() << "gh is not installed (scripts/setup-debian.sh installs it)";
  test::PrivateStorage storage;
  const fs::path home = storage.root() / "home";
  fs::create_directories(home);
  ScopedEnv homeVariable("HOME", home.string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv ghConfig("GH_CONFIG_DIR", std::nullopt);
  ScopedEnv ghToken("GH_TOKEN", std::nullopt);
  ScopedEnv githubToken("GITHUB_TOKEN", std::nullopt);
  ScopedEnv enterpriseToken("GH_ENTERPRISE_TOKEN", std::nullopt);
  ScopedEnv githubEnterpriseToken("GITHUB_ENTERPRISE_TOKEN", std::nullopt);
  MacPlanDetector detector = MacPlanDetector::forCurrentUser();
  // The detector from forCurrentUser is pointed at the fresh home and searches only /usr/bin.
  detector.home = home;
  detector.searchDirectories = {"/usr/bin"};
  EXPECT_EQ(detector.status(MacPlan::copilot), (MacPlanStatus{MacPlan::copilot, MacPlanState::needsSignIn}));
}

} // namespace
} // namespace corvane
