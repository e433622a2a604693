#pragma once

// The headless self-test run by "corvane --smoke": the embedded MCP server on loopback, reached
// through the MCP client with its bearer token exactly as an outside client would, must offer the
// application's two tools. One result line on standard output; status 0 or 1.

#include "EmbeddedMCPHost.h"
#include "Platform/Clock.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace corvane::SmokeCheck {

/// "corvane_list_bots" and "corvane_status".
const std::set<std::string> &requiredTools();

/// The production values by default; tests replace them to run every path in-process.
struct Options {
  /// After this long the self-test fails with "timed out" and the process ends.
  Duration watchdog = std::chrono::seconds(20);
  /// Writes one result line (without its line feed).
  std::function<void(const std::string &line)> print;
  /// Ends the process when the watchdog fires.
  std::function<void(int status)> terminate;
  /// The tools of the host (the application's two when empty).
  EmbeddedMCPHost::ToolRegistration tools;
  /// Where the client connects instead of the host's own endpoint.
  std::optional<QUrl> endpoint;
};

/// Runs the self-test; never throws; returns the exit status. Prints exactly one line, unless
/// the watchdog fired first (it printed the line and ended the process).
QCoro::Task<int> run(Options options = {});

/// "SMOKE OK port=<the endpoint's port, 0 without one> tools=<count>".
std::string okLine(const QUrl &endpoint, std::size_t toolCount);

/// The text printed after "SMOKE FAIL: " for a failure.
std::string describe(std::exception_ptr error);

} // namespace corvane::SmokeCheck
