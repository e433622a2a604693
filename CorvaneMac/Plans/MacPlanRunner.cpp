/*
 * Answers a chat request with one run of a plan's command-line tool. `checkedTool` finds the tool,
 * requires a protected folder and file, and checks sign-in; `renderPrompt` flattens the messages,
 * and `invocation` builds each plan's argument list. `complete` runs the checks on a shared serial
 * thread, then hands the command to a CLIBotTransport. `MacPlanActions` opens a terminal or the
 * browser to install a tool.
 */
#include "Plans/MacPlanRunner.h"

#include "BotTransport.h"
#include "ChildProcess.h"
#include "Platform/QtText.h"
#include "SQLite/SerialExecutor.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace corvane {

namespace {

namespace fs = std::filesystem;

std::string_view roleLabel(ChatMessage::Role role) {
  switch (role) {
  case ChatMessage::Role::system: return "System: ";
  case ChatMessage::Role::user: return "User: ";
  case ChatMessage::Role::assistant: return "Assistant: ";
  }
  // Reached only for a role value outside the enum, which then gets no label.
  return {};
}

} // namespace

fs::path MacPlanCLIRunner::checkedTool(MacPlan plan, const std::optional<MacPlanProfile> &profile,
                                       const MacPlanDetector &detector) {
  const std::string title(MacPlans::title(plan));
  const auto located = detector.locate(MacPlans::executableName(plan));
  if (!located) throw BotTransportError::unavailable(title);
  // The tool is run (and, for copilot, probed) only from a folder that no one but its owner, root
  // or this user, can write, and only when others cannot write the file itself.
  const auto trusted = CLIBotTransport::resolveExecutable(located->filename().string(), {located->parent_path().string()});
  if (!trusted) throw BotTransportError::unavailable(title);
  // A profile with its own folder is judged by its credential file without a probe. Otherwise the
  // plan's status decides, and getting it may run probes.
  const MacPlanState state = profile ? detector.state(*profile) : detector.status(plan).state;
  if (state != MacPlanState::connected) throw BotTransportError::providerFailure(MacPlanStatus{plan, state}.message());
  return *trusted;
}

std::string MacPlanCLIRunner::renderPrompt(const std::vector<ChatMessage> &messages) {
  if (messages.empty()) return {};
  // A lone message goes through bare, without a label. For example, [system "Be brief", user "Hi"]
  // becomes "System: Be brief\n\nUser: Hi".
  if (messages.size() == 1) return messages.front().content;
  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += roleLabel(messages[i].role);
    text += messages[i].content;
  }
  return text;
}

// Claude gets a bare -p and gemini an explicit empty -p value; the codex arguments end in "-", and
// for these three plans the prompt travels in standardInput. For copilot through gh, the prompt
// follows "--" so it cannot be read as an option, and standardInput stays empty.
MacPlanInvocation MacPlanCLIRunner::invocation(MacPlan plan, std::string prompt, std::string executablePath) {
  switch (plan) {
  case MacPlan::chatGPT:
    return {std::move(executablePath), {"exec", "--skip-git-repo-check", "--ephemeral", "-s", "read-only", "-"},
            std::move(prompt), true};
  case MacPlan::claude: return {std::move(executablePath), {"-p"}, std::move(prompt), true};
  case MacPlan::gemini: return {std::move(executablePath), {"-p", ""}, std::move(prompt), true};
  case MacPlan::copilot: return {std::move(executablePath), {"copilot", "--", "-p", std::move(prompt)}, {}, false};
  }
  return {std::move(executablePath), {}, std::move(prompt), true};
}

QCoro::Task<std::string> MacPlanCLIRunner::complete(MacPlan plan, std::optional<MacPlanProfile> profile,
                                                    ChatRequest request, MacPlanDetector detector, double timeout,
                                                    CancelToken token) {
  if (token.isCancelled()) throw BotTransportError::cancelled();
  // Probes block for up to seconds each, so the checks run on the plan checks' own thread (kept
  // for the life of the process; checks of runs that overlap take turns).
  static SerialExecutor checks;
  // The job captures its own copies of profile and detector, so what it checks does not depend on
  // this coroutine's frame while it is suspended.
  auto job = [plan, profile, detector] { return checkedTool(plan, profile, detector); };
  auto checking = checks.run(std::move(job));
  const fs::path tool = co_await checking;
  if (token.isCancelled()) throw BotTransportError::cancelled();

  MacPlanInvocation command = invocation(plan, renderPrompt(request.messages), tool.string());
  // Only copilot carries the prompt as its last argument. The +1 counts the terminating zero, so a
  // prompt of 131,071 bytes passes and one of 131,072 bytes is refused.
  if (!command.writesStandardInput && command.arguments.back().size() + 1 > maxArgumentBytes) {
    throw BotTransportError::providerFailure(copilotTooLongMessage);
  }

  ChatRequest forTool;
  forTool.mode = request.mode;
  // The tool sees the whole conversation as a single user message; the roles survive only as
  // labels inside the rendered text.
  if (command.writesStandardInput) forTool.messages.push_back({ChatMessage::Role::user, std::move(command.standardInput)});
  // Without a profile the environment map is empty, so the tool runs for the plan's default
  // account.
  auto environment = profile ? profile->environment(detector.home.string()) : std::map<std::string, std::string>{};
  CLIBotTransport transport(command.executablePath, std::move(command.arguments), timeout, std::nullopt,
                       std::make_shared<ChildProcessRegistry>(), std::move(environment));
  auto running = transport.complete(std::move(forTool), token);
  std::string reply = co_await running;
  co_return reply;
}

void MacPlanActions::openTerminal(const std::string &command, TerminalLauncher &terminal) { terminal.run(command); }

void MacPlanActions::openInstall(MacPlan plan, TerminalLauncher &terminal, UrlOpener &browser) {
  switch (plan) {
  case MacPlan::chatGPT: openTerminal("npm i -g @openai/codex && codex login", terminal); return;
  case MacPlan::claude: {
    const std::string_view address = claudeCodePageAddress();
    const QUrl page(qtText(address), QUrl::StrictMode);
    // An address that fails strict parsing, or that has no scheme, opens nothing and reports
    // nothing.
    if (page.isValid() && !page.scheme().isEmpty()) browser.open(page);
    return;
  }
  case MacPlan::gemini: openTerminal("npm i -g @google/gemini-cli && gemini", terminal); return;
  case MacPlan::copilot: openTerminal("sudo apt install gh && gh auth login", terminal); return;
  }
}

} // namespace corvane
