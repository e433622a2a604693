#pragma once

// The loopback model ports (11434, 1234) are one machine-wide resource: CTest's resource lock
// keeps the suites of one ctest run that bind or probe them apart, and this lock, an flock on
// the file CORVANE_LOOPBACK_PORT_LOCK names, does the same for the suites of several runs at
// once (two build trees tested side by side). Held until the process ends.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane::test {

/// Waits for and takes the lock when the environment names its file; does nothing otherwise.
inline void holdLoopbackPortLock() {
  const char *named = std::getenv("CORVANE_LOOPBACK_PORT_LOCK");
  if (!named || !*named) return;
  const std::string path = named;
  // Processes this one starts (a death test runs the program again) are covered by its lock and
  // must not wait for it.
  ::unsetenv("CORVANE_LOOPBACK_PORT_LOCK");
  // Read-only is enough for flock, and lets the file made by one user serve another.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open the loopback port lock %s\n", path.c_str());
    return;
  }
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The descriptor stays open, holding the lock, for the life of the process.
}

} // namespace corvane::test
