#pragma once

// Finding the vendor plans' command-line tools on this computer and whether each is signed in.
// Detection only asks whether files exist and runs short probes whose exit status alone counts;
// it never opens a credential file or reads what a probe prints. Every operation blocks (a probe
// may take up to 5 seconds), so callers run them off the event loop.

#include "Bots/MacPlan.h"
#include "Bots/MacPlanProfile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class MacPlanState {
  /// The tool is present and signed in.
  connected,
  /// The tool is present, not signed in.
  needsSignIn,
  /// The tool was not found.
  notInstalled,
};

/// The vendor's Claude Code page (a build setting), shown without its scheme when the tool is
/// missing and opened to install it.
std::string_view claudeCodePageAddress();

/// One plan's state; one row per plan in a list (its id is the plan's raw value).
struct MacPlanStatus {
  MacPlan plan = MacPlan::claude;
  MacPlanState state = MacPlanState::notInstalled;

  std::string_view id() const;
  /// The line shown under the plan.
  std::string message() const;

  bool operator==(const MacPlanStatus &) const = default;
};

struct MacPlanDetector {
  /// Runs one probe: the exit status, or none when the command did not start or did not finish in
  /// time. Callable from any thread.
  using Runner = std::function<std::optional<std::int32_t>(const std::filesystem::path &executable,
                                                           const std::vector<std::string> &arguments)>;

  /// The user's home folder; home-relative credential files hang below it.
  std::filesystem::path home;
  /// The folders searched for tools, in order.
  std::vector<std::filesystem::path> searchDirectories;
  Runner run;

  /// The current user's home, its default search folders and `runProcess`.
  static MacPlanDetector forCurrentUser();

  /// The entries of PATH in order (repeats kept), then those of "/opt/homebrew/bin",
  /// "/usr/local/bin", "/usr/bin" and the home folder's ".local/bin", ".npm-global/bin",
  /// ".bun/bin", ".claude/local", ".cargo/bin" and "bin" that are not listed yet.
  static std::vector<std::filesystem::path> defaultSearchDirectories(const std::filesystem::path &home);

  /// How long a probe may run.
  static constexpr std::chrono::milliseconds probeDeadline{5000};
  /// The default probe runner: the executable with exactly these arguments, standard streams on
  /// the null device, the application's environment, a process group of its own. A child still
  /// running at the deadline is stopped (SIGTERM, a short grace, SIGKILL) and reaped.
  static std::optional<std::int32_t> runProcess(const std::filesystem::path &executable,
                                                const std::vector<std::string> &arguments);
  /// The same with another deadline.
  static std::optional<std::int32_t> runProcess(const std::filesystem::path &executable,
                                                const std::vector<std::string> &arguments,
                                                std::chrono::milliseconds deadline);

  /// The first executable file named `name` in the search folders.
  std::optional<std::filesystem::path> locate(std::string_view name) const;
  MacPlanStatus status(MacPlan plan) const;
  /// chatGPT, claude, gemini, copilot, one after the other.
  std::vector<MacPlanStatus> statuses() const;
  /// A default profile's state is its plan's; a profile with its own folder is connected when
  /// the tool is present and the plan's credential file exists in that folder. No probe runs for
  /// such a profile.
  MacPlanState state(const MacPlanProfile &profile) const;

private:
  bool exists(const std::filesystem::path &relative) const;
  bool claudeKeychainItemExists() const;
  bool copilotAvailable(const std::filesystem::path &gh) const;
};

} // namespace corvane
