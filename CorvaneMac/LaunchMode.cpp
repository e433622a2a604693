#include "LaunchMode.h"

#include <cstring>

namespace corvane {

LaunchMode launchMode(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--smoke") == 0) return LaunchMode::smoke;
  }
  return LaunchMode::windowed;
}

} // namespace corvane
