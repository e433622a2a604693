// The plan runner against fake tools that record their arguments, standard input, environment
// and working folder; and the install and terminal actions over recording fakes.

#include "../../CorvaneMacCore/AgentTestSupport.h"
#include "CoroHarness.h"
#include "ScriptedHttpServer.h"

#include "BotTransport.h"
#include "ChildProcessRunner.h"
#include "Plans/MacPlanRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::runTask;

ChatMessage message(ChatMessage::Role role, std::string content) { return {role, std::move(content)}; }

// The mode is set to best here. The prompt is built from the messages alone.
ChatRequest requestOf(std::vector<ChatMessage> messages) {
  ChatRequest request;
  request.messages = std::move(messages);
  request.mode = RouteMode::best;
  return request;
}

/// A signed-in fake home with a trusted folder of fake tools. Every tool records what it was given
/// into `record/` and answers `reply` unless a test gives it another body.
struct RunnerFixture {
  test::PrivateStorage storage;
  // All three folders live under the private storage root, so each fixture starts empty.
  fs::path home = storage.root() / "home";
  fs::path tools = storage.root() / "tools";
  fs::path record = storage.root() / "record";

  // Each tool's credential file is written as "{}" under the fake home, which makes every plan
  // count as signed in. Tests delete one of these files to sign a plan out.
  RunnerFixture() {
    for (const auto &folder : {home, tools, record}) fs::create_directories(folder);
    for (const fs::path file : {".codex/auth.json", ".claude/.credentials.json", ".gemini/oauth_creds.json"}) {
      fs::create_directories((home / file).parent_path());
      test::writeFile(home / file, "{}");
    }
    // A fake is installed for each of the four tool names, including gh, which runs the copilot
    // plan.
    for (const char *name : {"codex", "claude", "gemini", "gh"}) install(name);
  }

  // The script writes its arguments NUL-separated, then its standard input, its environment and
  // its working folder into record/, then runs `then`. The default reply has two leading spaces
  // and trailing blank lines, and the runner returns it trimmed to "reply from tool". Calling
  // install again with the same name overwrites the script.
  fs::path install(const std::string &name, const std::string &then = "printf '  reply from tool\\n\\n'") {
    const std::string r = record.string();
    return test::writeScript(tools / name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + r +
                                               "/argv'\ncat > '" + r + "/stdin'\nenv > '" + r + "/env'\npwd > '" + r +
                                               "/cwd'\n" + then);
  }

  // The detector searches only `tools` and uses `home` for the credential files.
  MacPlanDetector detector() const {
    // gh is signed in and has its Copilot command; every other probe fails.
    return MacPlanDetector{home, {tools}, [](const fs::path &executable, const std::vector<std::string> &arguments) {
                             // A probe answers exit status 0 only for gh when its first argument
                             // is "auth" or "copilot". For example, "gh auth status" gives 0,
                             // while "codex --version" gives nullopt.
                             const bool gh = executable.filename() == "gh";
                             return gh && !arguments.empty() && (arguments[0] == "auth" || arguments[0] == "copilot")
                                        ? std::optional<std::int32_t>(0)
                                        : std::nullopt;
                           }};
  }

  // The argv file is the first thing every fake writes, so its presence shows that a tool was
  // started.
  bool toolStarted() const { return fs::exists(record / "argv"); }
  std::vector<std::string> argv() const { return test::splitAtZero(test::readFile(record / "argv")); }
  // Each `env` line is split at its first '=', so values that contain '=' stay whole. Lines
  // without '=' are skipped.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> variables;
    std::istringstream in(test::readFile(record / "env"));
    for (std::string line; std::getline(in, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return variables;
  }

  std::string complete(MacPlan plan, ChatRequest request, std::optional<MacPlanProfile> profile = std::nullopt,
                       double timeout = 30, CancelToken token = {}) {
    // runTask drives the coroutine to its end. A BotTransportError thrown by the runner reaches
    // the caller.
    return runTask(MacPlanCLIRunner().complete(plan, std::move(profile), std::move(request), detector(), timeout, token));
  }

  // Returns the error the run threw, or nullopt when the run produced a reply.
  std::optional<BotTransportError> failure(MacPlan plan, ChatRequest request, double timeout = 30, CancelToken token = {}) {
    try {
      complete(plan, std::move(request), std::nullopt, timeout, token);
    } catch (const BotTransportError &error) {
      return error;
    }
    return std::nullopt;
  }
};

// A single message is sent as its bare content, whatever its role. Two or more messages become
// "Role: content" blocks joined by a blank line. In the last case, the "\n" kept in "b\n" gives
// three newlines, and the empty user message leaves "User: " at the end.
TEST(PlanRunner, RendersTheConversationAsOnePrompt) {
  using R = ChatMessage::Role;
  struct Case {
    std::vector<ChatMessage> messages;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{message(R::user, "Hi")}, "Hi"},
      {{message(R::assistant, "Alone")}, "Alone"},
      {{message(R::system, "Be brief"), message(R::user, "Hi")}, "System: Be brief\n\nUser: Hi"},
      {{message(R::user, "a"), message(R::assistant, "b\n"), message(R::user, "")}, "User: a\n\nAssistant: b\n\n\nUser: "},
  };
  for (const auto &c : cases) EXPECT_EQ(MacPlanCLIRunner::renderPrompt(c.messages), c.prompt);
}

TEST(PlanRunner, RunsEachToolWithItsExactCommandLineInTheWorkingFolder) {
  // This variable is set only in the application's own environment, to show that the tool's
  // environment is built fresh rather than inherited.
  RunnerFixture f;
  ::setenv("CORVANE_TEST_APP_ONLY", "1", 1);
  // The "$(x)" must reach the tool unchanged, which shows that no shell expands the prompt.
  const ChatRequest request = requestOf({message(ChatMessage::Role::system, "Be brief"), message(ChatMessage::Role::user, "Hi $(x)")});
  const std::string prompt = "System: Be brief\n\nUser: Hi $(x)";
  struct Case {
    MacPlan plan;
    std::vector<std::string> arguments;
    std::string input;
  };
  // Three tools read the prompt on standard input. Copilot takes it as the last argument after
  // "--" and gets empty input.
  const std::vector<Case> cases = {
      {MacPlan::chatGPT, {"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only", "-"}, prompt},
      {MacPlan::claude, {"-p"}, prompt},
      {MacPlan::gemini, {"-p", ""}, prompt},
      {MacPlan::copilot, {"copilot", "--", "-p", prompt}, ""},
  };
  for (const auto &c : cases) {
    // The record folder is cleared between cases so a file from the previous tool cannot pass for
    // this one.
    fs::remove_all(f.record);
    fs::create_directories(f.record);
    const std::string name(MacPlans::executableName(c.plan));
    EXPECT_EQ(f.complete(c.plan, request), "reply from tool") << name;
    EXPECT_EQ(f.argv(), c.arguments) << name;
    EXPECT_EQ(test::readFile(f.record / "stdin"), c.input) << name;
    const auto variables = f.environment();
    // PATH is the fixed default followed by the tool's own folder.
    EXPECT_EQ(variables.at("PATH"), std::string(ChildEnvironment::defaultPath) + ":" + f.tools.string()) << name;
    EXPECT_EQ(variables.at("TERM"), "dumb");
    EXPECT_FALSE(variables.contains("CORVANE_TEST_APP_ONLY")) << "the application's environment stays out";
    // With no profile, the plan's configuration directory variable is not set at all.
    EXPECT_FALSE(variables.contains(std::string(MacPlans::configDirectoryVariable(c.plan))));
    // Every tool runs in storage/agent-work. The trailing "\n" comes from pwd.
    EXPECT_EQ(test::readFile(f.record / "cwd"), (f.storage.storage() / "agent-work").string() + "\n");
  }
  // The working folder is created private to the user, with mode 0700.
  EXPECT_EQ(test::modeOf(f.storage.storage() / "agent-work"), 0700u);
  ::unsetenv("CORVANE_TEST_APP_ONLY");
}

TEST(PlanRunner, ProfilePointsTheToolAtItsOwnFolder) {
  RunnerFixture f;
  fs::create_directories(f.home / "work-codex");
  test::writeFile(f.home / "work-codex/auth.json", "{}");
  // "~/work-codex" is resolved against the fixture's home, as the CODEX_HOME check below expects.
  const MacPlanProfile work = MacPlanProfile::custom(MacPlan::chatGPT, "Work", "~/work-codex");
  const char *before = std::getenv("CODEX_HOME");
  EXPECT_EQ(f.complete(MacPlan::chatGPT, requestOf({message(ChatMessage::Role::user, "Hi")}), work), "reply from tool");
  EXPECT_EQ(f.environment().at("CODEX_HOME"), (f.home / "work-codex").string());
  // CODEX_HOME is set only in the child's environment. The test process still sees its earlier
  // value.
  EXPECT_EQ(std::getenv("CODEX_HOME"), before) << "the application's own environment is unchanged";

  // Removing the profile's auth.json signs it out. The old argv record is removed so that
  // toolStarted reflects only the second run.
  fs::remove(f.home / "work-codex/auth.json");
  fs::remove_all(f.record / "argv");
  try {
    f.complete(MacPlan::chatGPT, requestOf({message(ChatMessage::Role::user, "Hi")}), work);
    ADD_FAILURE() << "a signed-out profile ran";
  } catch (const BotTransportError &error) {
    EXPECT_EQ(error, BotTransportError::providerFailure("Run `codex login` in a terminal, then check again."));
  }
  EXPECT_FALSE(f.toolStarted());
}

// The expected error is built from the fixture, because some texts include the path of that case's
// own tool folder.
TEST(PlanRunner, FailuresCarryTheirExactTexts) {
  struct Case {
    const char *name;
    MacPlan plan;
    std::function<void(RunnerFixture &)> setUp;
    std::function<BotTransportError(const RunnerFixture &)> expected;
    bool starts;
    double timeout = 30;
    ChatRequest request = requestOf({message(ChatMessage::Role::user, "Hi")});
  };
  // The copilot refusal uses this exact text when a prompt is over its argument limit.
  const std::string tooLong = "This conversation is too long for GitHub Copilot. Start a new chat.";
  const std::vector<Case> cases = {
      {"tool missing", MacPlan::chatGPT, [](RunnerFixture &f) { fs::remove(f.tools / "codex"); },
       [](const RunnerFixture &) { return BotTransportError::unavailable("ChatGPT Plan"); }, false},
      {"claude signed out", MacPlan::claude, [](RunnerFixture &f) { fs::remove(f.home / ".claude/.credentials.json"); },
       [](const RunnerFixture &) {
         return BotTransportError::providerFailure("Run `claude` in a terminal and sign in, then check again.");
       },
       false},
      {"exit 2", MacPlan::claude, [](RunnerFixture &f) { f.install("claude", "exit 2"); },
       [](const RunnerFixture &f) {
         // The message names the tool by its full path and reports the exit status it returned.
         return BotTransportError::providerFailure((f.tools / "claude").string() + " exited with status 2");
       },
       true},
      {"blank output", MacPlan::gemini, [](RunnerFixture &f) { f.install("gemini", "printf ' \\n\\t\\n'"); },
       [](const RunnerFixture &f) {
         // Output made only of spaces, tabs and newlines counts as no output.
         return BotTransportError::providerFailure((f.tools / "gemini").string() + " returned no output");
       },
       true},
      {"time-out", MacPlan::claude, [](RunnerFixture &f) { f.install("claude", "exec sleep 30"); },
       [](const RunnerFixture &) { return BotTransportError::timeout(); }, true, 0.3},
      {"group-writable folder", MacPlan::chatGPT, [](RunnerFixture &f) { ::chmod(f.tools.c_str(), 0775); },
       [](const RunnerFixture &) { return BotTransportError::unavailable("ChatGPT Plan"); }, false},
      {"world-writable tool", MacPlan::gemini, [](RunnerFixture &f) { ::chmod((f.tools / "gemini").c_str(), 0777); },
       [](const RunnerFixture &) { return BotTransportError::unavailable("Gemini Plan"); }, false},
      {"copilot over the limit", MacPlan::copilot, [](RunnerFixture &) {},
       [tooLong](const RunnerFixture &) { return BotTransportError::providerFailure(tooLong); }, false, 30,
       requestOf({message(ChatMessage::Role::user, std::string(131'072, 'x'))})},
  };
  // Each case gets a fresh fixture, so a chmod or a deleted file never carries over into the next
  // case.
  for (const auto &c : cases) {
    RunnerFixture f;
    c.setUp(f);
    EXPECT_EQ(f.failure(c.plan, c.request, c.timeout), c.expected(f)) << c.name;
    EXPECT_EQ(f.toolStarted(), c.starts) << c.name;
  }

  // The longest prompt copilot takes still runs.
  RunnerFixture f;
  // A prompt of maxArgumentBytes - 1 bytes still runs, and it arrives as the final argument.
  const std::string longest(MacPlanCLIRunner::maxArgumentBytes - 1, 'y');
  EXPECT_EQ(f.complete(MacPlan::copilot, requestOf({message(ChatMessage::Role::user, longest)})), "reply from tool");
  EXPECT_EQ(f.argv().back(), longest);
}

TEST(PlanRunner, CancellingStopsTheToolsWholeGroup) {
  RunnerFixture f;
  const fs::path pids = f.record / "pids";
  // The script starts a background sleep, records its pid and waits. The tool therefore has a
  // child of its own, which cancelling must also stop.
  f.install("claude", "sleep 30 &\necho $! > '" + pids.string() + "'\nwait");
  CancelSource cancel;
  std::optional<BotTransportError> failure;
  // The fixture, token and result are passed as parameters rather than captured. The coroutine
  // frame keeps parameters, whereas captures of this temporary lambda would dangle after the call.
  auto running = [](RunnerFixture &f, CancelToken token, std::optional<BotTransportError> &failure) -> QCoro::Task<void> {
    try {
      MacPlanCLIRunner runner;
      auto completing = runner.complete(MacPlan::claude, std::nullopt, requestOf({message(ChatMessage::Role::user, "Hi")}),
                                        f.detector(), 30, token);
      co_await completing;
    } catch (const BotTransportError &error) {
      failure = error;
    }
  }(f, cancel.token(), failure);
  // Cancelling waits until the pid file is written, so both the tool and its sleep are running
  // when the cancel arrives.
  ASSERT_TRUE(test::waitUntil([&] { return !test::readFile(pids).empty(); }, std::chrono::seconds(10)));
  cancel.cancel();
  // The task is driven to its end after the cancel, so that its failure is recorded.
  runTask(std::move(running));
  EXPECT_EQ(failure, BotTransportError::cancelled());
  const pid_t sleeper = std::stoi(test::readFile(pids));
  // The background sleep must exit too, which shows that the whole process group was stopped and
  // not just the shell.
  EXPECT_TRUE(test::waitUntil([&] { return !test::isRunning(sleeper); }, std::chrono::seconds(5)));
}

// MARK: - Install and terminal actions

struct RecordingTerminal final : TerminalLauncher {
  std::vector<std::string> commands;
  void run(const std::string &command) override { commands.push_back(command); }
};

struct RecordingOpener final : UrlOpener {
  std::vector<QUrl> urls;
  bool open(const QUrl &url) override {
    urls.push_back(url);
    return true;
  }
};

// Codex, Gemini and Copilot each get exactly one terminal command and no browser. Claude opens its
// page in the browser and no terminal.
TEST(PlanActions, InstallOpensThePageForClaudeAndATerminalForTheOthers) {
  const std::vector<std::pair<MacPlan, std::string>> commands = {
      {MacPlan::chatGPT, "npm i -g @openai/codex && codex login"},
      {MacPlan::gemini, "npm i -g @google/gemini-cli && gemini"},
      {MacPlan::copilot, "sudo apt install gh && gh auth login"},
  };
  for (const auto &[plan, command] : commands) {
    RecordingTerminal terminal;
    RecordingOpener browser;
    MacPlanActions::openInstall(plan, terminal, browser);
    EXPECT_EQ(terminal.commands, std::vector<std::string>{command});
    EXPECT_TRUE(browser.urls.empty());
  }
  RecordingTerminal terminal;
  RecordingOpener browser;
  MacPlanActions::openInstall(MacPlan::claude, terminal, browser);
  EXPECT_TRUE(terminal.commands.empty());
  EXPECT_EQ(browser.urls, std::vector<QUrl>{QUrl(QString::fromUtf8(claudeCodePageAddress().data()))});

  // openTerminal passes the command through byte for byte, including its quotes and $(whoami).
  const std::string signIn = "CODEX_HOME='/home/u/work \"x\"' codex login $(whoami)";
  MacPlanActions::openTerminal(signIn, terminal);
  EXPECT_EQ(terminal.commands, std::vector<std::string>{signIn});
}

} // namespace
} // namespace corvane
