#include "Plans/TerminalLauncher.h"

#include <QProcess>
#include <QStringList>

namespace corvane {

namespace {

/// Runs "$1" with sh -c, then replaces itself with the user's shell so the window stays open.
constexpr const char *keepOpenScript = "sh -c \"$1\"; exec \"${SHELL:-/bin/sh}\"";

} // namespace

SystemTerminalLauncher::SystemTerminalLauncher(std::string program) : program_(std::move(program)) {}

std::vector<std::string> SystemTerminalLauncher::arguments(const std::string &command) {
  return {"-e", "sh", "-c", keepOpenScript, "corvane-terminal", command};
}

void SystemTerminalLauncher::run(const std::string &command) {
  QStringList list;
  for (const auto &argument : arguments(command)) list << QString::fromStdString(argument);
  // Detached: the terminal outlives this call, is never waited for and leaves no zombie behind.
  QProcess::startDetached(QString::fromStdString(program_), list);
}

} // namespace corvane
