#pragma once

// Running a command in a new terminal window, for signing a plan tool in or installing it. The
// application uses the system's x-terminal-emulator; tests use a recording fake.

#include <string>
#include <vector>

namespace corvane {

class TerminalLauncher {
public:
  virtual ~TerminalLauncher() = default;
  /// Opens a terminal window running `command` through `sh -c` and returns at once. Nothing is
  /// reported: when no terminal can be started, nothing happens.
  virtual void run(const std::string &command) = 0;
};

/// A new x-terminal-emulator window (or `program`) whose shell runs the command and then stays
/// open as the user's interactive shell, so its output can be read. The command travels as one
/// argument and is never pasted into a script.
class SystemTerminalLauncher final : public TerminalLauncher {
public:
  explicit SystemTerminalLauncher(std::string program = "x-terminal-emulator");
  void run(const std::string &command) override;

  /// The arguments after the program for `command`.
  static std::vector<std::string> arguments(const std::string &command);

private:
  std::string program_;
};

} // namespace corvane
