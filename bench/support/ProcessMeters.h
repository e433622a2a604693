#pragma once

// The process's own processor time and resident memory, read from the system.

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace corvane::bench {

/// Processor time this process has used, in seconds.
inline double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The process's resident memory, in megabytes.
inline double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

} // namespace corvane::bench
