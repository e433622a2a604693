#include "Shell/SingleInstance.h"

#include "Auth/CallbackHandOff.h"

#include <QFile>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane {

namespace {

enum class Claim { taken, held, failed };

Claim claim(const QString &socketPath, int &fd) {
  const QByteArray path = QFile::encodeName(SingleInstanceLock::lockPath(socketPath));
  fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Claim::failed;
  int status = 0;
  do {
    status = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status == 0) return Claim::taken;
  const int error = errno;
  ::close(fd);
  fd = -1;
  return error == EWOULDBLOCK ? Claim::held : Claim::failed;
}

} // namespace

std::optional<SingleInstanceLock> SingleInstanceLock::tryClaim(const QString &socketPath) {
  int fd = -1;
  if (claim(socketPath, fd) != Claim::taken) return std::nullopt;
  return SingleInstanceLock(fd);
}

SingleInstanceLock &SingleInstanceLock::operator=(SingleInstanceLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
  // Closing the last descriptor releases the lock; the file stays for the next start.
  if (fd_ >= 0) ::close(fd_);
}

SingleInstanceLock::Outcome SingleInstanceLock::claimOrHandOff(const QString &socketPath,
                                                               std::optional<SingleInstanceLock> &lock,
                                                               std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + patience;
  for (;;) {
    int fd = -1;
    switch (claim(socketPath, fd)) {
    case Claim::taken:
      lock.emplace(SingleInstanceLock(fd));
      return Outcome::owner;
    case Claim::failed:
      return Outcome::unavailable;
    case Claim::held:
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return Outcome::noAnswer;
    switch (CallbackHandOff::sendReopen(socketPath, std::min(left, std::chrono::milliseconds(2000)))) {
    case CallbackHandOff::SendResult::delivered:
      return Outcome::handedOff;
    case CallbackHandOff::SendResult::refused:
      // Connected but not answered: the holder is quitting (it stops listening first, drops what
      // it has not answered and answers no request for a window), showed no window, or is too
      // busy to answer. Nothing has taken this start, so it is decided again: by the holder's
      // answer, or by its lock once it has ended.
    case CallbackHandOff::SendResult::noInstance:
      // The holder is still starting and not listening yet, or it is quitting and listens no
      // more; or it just ended and the lock is free.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      break;
    }
  }
}

} // namespace corvane
