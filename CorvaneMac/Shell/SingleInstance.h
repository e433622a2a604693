#pragma once

// One running Corvane per user. The process that holds an exclusive lock on a file beside the
// hand-off socket runs the application; every later `corvane` asks it for a window over the socket
// and ends once it has answered. An instance that is quitting no longer answers, so a start then
// waits for its lock and runs the application itself. The lock is the kernel's (flock), so it ends with the process that held it, crashed
// or not, and a later start takes over.

#include <QString>

#include <chrono>
#include <optional>

namespace corvane {

class SingleInstanceLock {
public:
  /// Takes the lock beside `socketPath` at once, or none when another process holds it or the
  /// file cannot be made.
  static std::optional<SingleInstanceLock> tryClaim(const QString &socketPath);

  SingleInstanceLock(SingleInstanceLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SingleInstanceLock &operator=(SingleInstanceLock &&other) noexcept;
  SingleInstanceLock(const SingleInstanceLock &) = delete;
  SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;
  ~SingleInstanceLock();

  /// What a start comes to.
  enum class Outcome {
    /// This process holds the lock and runs the application.
    owner,
    /// The running instance answered the request for a window: it has shown one.
    handedOff,
    /// Another process holds the lock and neither answered nor ended within the patience.
    noAnswer,
    /// The lock file cannot be made: nothing can be decided.
    unavailable,
  };

  /// Decides a start: takes the lock, else asks its holder for a window, and repeats while the
  /// holder does not answer (still starting and not yet listening, or quitting and no longer
  /// listening) until `patience` runs out; a holder that ends meanwhile leaves the lock to this
  /// start. On `owner`, `lock` holds the lock.
  static Outcome claimOrHandOff(const QString &socketPath, std::optional<SingleInstanceLock> &lock,
                                std::chrono::milliseconds patience);

  /// The lock file's path for a socket path.
  static QString lockPath(const QString &socketPath) { return socketPath + QStringLiteral(".lock"); }

private:
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

} // namespace corvane
