#pragma once

// Runs one executable to completion: a minimal environment of its own, input on standard input,
// a time-out, termination on cancellation or stop-all, the first 4 MiB of standard output and the
// last 8 KiB of standard error, and how it ended. Pipe reads and the input write run on the
// event loop through socket notifiers and never block it.

#include "ChildProcess.h"

#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"

#include <QCoro/QCoroTask>
#include <QSocketNotifier>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ChildEnvironment {
public:
  /// Exactly "PATH", "HOME", "USER", "TERM" and "LANG"; nothing of the application's own
  /// environment. HOME and USER come from the user database (read once per process).
  static std::map<std::string, std::string> minimal();
  /// The fixed PATH of the minimal environment.
  static constexpr std::string_view defaultPath = "/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  /// "agent-work" in the storage folder: the working folder of every child.
  static std::filesystem::path workingFolder();
};

/// Reads one pipe end of a child on the event loop, keeping the first (`head`) or the last
/// (`tail`) `cap` bytes. Owns the descriptor and closes it exactly once.
class StreamCollector : public std::enable_shared_from_this<StreamCollector> {
public:
  enum class Mode { head, tail };
  using Observer = std::function<void(std::string_view)>;
  struct Result {
    std::string bytes;
    bool truncated = false;
  };

  StreamCollector(int fd, Mode mode, std::size_t cap, Observer observer = nullptr);
  ~StreamCollector();
  StreamCollector(const StreamCollector &) = delete;
  StreamCollector &operator=(const StreamCollector &) = delete;

  void start();
  void stop();
  bool isFinished() const { return finished_; }
  /// Waits for the end of the output (an event) for at most `timeout`, then stops.
  QCoro::Task<Result> drain(Duration timeout, Clock &clock);

private:
  void readAvailable();
  void consume(std::string_view chunk);

  int fd_;
  Mode mode_;
  std::size_t cap_;
  Observer observer_;
  std::string buffer_;
  bool truncated_ = false;
  bool finished_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  OneShot<void> ended_;
};

class ChildProcessRunner {
public:
  static constexpr std::size_t stdoutCap = 4'194'304;
  static constexpr std::size_t stderrCap = 8'192;
  /// How long output is awaited after the exit (a grandchild may hold the pipe open).
  static constexpr Duration drainLimit = std::chrono::seconds(1);

  struct Outcome {
    /// The exit status (exit code, or 128 | signal), or -1 when the exit could not be confirmed.
    std::int32_t status = 0;
    std::string stdout; // NOLINT: glibc defines stdout as itself, so the name is safe here
    bool stdoutTruncated = false;
    std::string stderrTail;
    std::optional<ChildTermination> termination;
    std::optional<std::int32_t> unconfirmedExitErrno;
  };

  struct Request {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::string input;
    Duration timeout = std::chrono::seconds(180);
    /// The registry a stop-all reaches the child through; none for an unregistered run.
    std::shared_ptr<ChildProcessRegistry> registry;
    /// Laid over the minimal environment; a name present in both takes this value.
    std::map<std::string, std::string> extraEnvironment;
    StreamCollector::Observer onStdout;
  };

  /// Throws CancelledError (cancelled before the start, or the registry latched),
  /// ChildProcessError::pipeFailed, ::spawnFailed, or ::timedOut (the time-out came before the
  /// spawn). Once the child was launched it always returns an outcome, also after a time-out or a
  /// cancellation. `clock` times the time-out and the drain.
  static QCoro::Task<Outcome> run(Request request, CancelToken token, Clock &clock);
  static QCoro::Task<Outcome> run(Request request, CancelToken token = {});

  /// Ignores SIGPIPE and makes sure SIGCHLD is not ignored (an ignored SIGCHLD would reap children
  /// behind the watchers' backs). Runs once; every run calls it.
  static void prepareSignals();
};

} // namespace corvane
