#pragma once

// Answering one conversation through a vendor plan's command-line tool: the tool is found and its
// sign-in checked, the conversation becomes one prompt, and the tool runs once as a child process
// with a fixed argument list; its standard output is the reply. Also the two actions that open the
// outside world for a plan: a terminal running a command, and the tool's installation.

#include "Bots/MacPlan.h"
#include "Bots/MacPlanProfile.h"
#include "Models/ChatRecords.h"
#include "Plans/MacPlanDetector.h"
#include "Plans/TerminalLauncher.h"
#include "Platform/Cancellation.h"
#include "Platform/UrlOpener.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// The command line of one run.
struct MacPlanInvocation {
  std::string executablePath;
  std::vector<std::string> arguments;
  /// The prompt, or empty when it travels as an argument.
  std::string standardInput;
  /// False only for copilot, whose prompt is its last argument.
  bool writesStandardInput = true;

  bool operator==(const MacPlanInvocation &) const = default;
};

class MacPlanTransport {
public:
  virtual ~MacPlanTransport() = default;
  /// The reply text, or a BotTransportError. `profile` is none for the plan's default account;
  /// cancelling `token` stops the tool's whole process group.
  virtual QCoro::Task<std::string> complete(MacPlan plan, std::optional<MacPlanProfile> profile, ChatRequest request,
                                            MacPlanDetector detector, double timeout, CancelToken token) = 0;
};

class MacPlanCLIRunner final : public MacPlanTransport {
public:
  /// The longest prompt copilot takes: one argument, its terminating zero byte included, may not
  /// exceed what the system allows a single argument.
  static constexpr std::size_t maxArgumentBytes = 131'072;
  static constexpr const char *copilotTooLongMessage =
      "This conversation is too long for GitHub Copilot. Start a new chat.";

  /// One message alone as it is; two or more each behind its role label ("System: ", "User: ",
  /// "Assistant: "), joined by blank lines.
  /// The located tool's path once it passed every check before a run: present (else
  /// unavailable with the plan's title), in a folder others cannot write and not writable by
  /// others itself (else the same), and signed in (else providerFailure with the status line).
  /// Blocks while the sign-in probes run.
  static std::filesystem::path checkedTool(MacPlan plan, const std::optional<MacPlanProfile> &profile,
                                           const MacPlanDetector &detector);
  static std::string renderPrompt(const std::vector<ChatMessage> &messages);
  static MacPlanInvocation invocation(MacPlan plan, std::string prompt, std::string executablePath);

  /// `checkedTool` on a worker thread, then the tool runs in the agents' working folder with a
  /// registry made for this call; errors of the child-process runner pass through unchanged.
  QCoro::Task<std::string> complete(MacPlan plan, std::optional<MacPlanProfile> profile, ChatRequest request,
                                    MacPlanDetector detector, double timeout, CancelToken token) override;
};

namespace MacPlanActions {

/// Runs `command` in a new terminal window; returns at once and reports nothing.
void openTerminal(const std::string &command, TerminalLauncher &terminal);
/// Starts installing the plan's tool: the vendor's page in the browser for claude (nothing when
/// the address is not valid), an install-and-sign-in command in a terminal for the others.
void openInstall(MacPlan plan, TerminalLauncher &terminal, UrlOpener &browser);

} // namespace MacPlanActions

} // namespace corvane
