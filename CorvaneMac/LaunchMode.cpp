/*
 * Returns `smoke` whenever "--smoke" appears, which is checked first, so `handOff` needs exactly
 * one argument and no "--smoke".
 */
#include "LaunchMode.h"

#include <strings.h>

#include <cstring>

namespace corvane {

LaunchMode launchMode(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--smoke") == 0) return LaunchMode::smoke;
  }
  if (argc == 2 && argv[1] != nullptr && ::strncasecmp(argv[1], "corvane:", 8) == 0) return LaunchMode::handOff;
  return LaunchMode::windowed;
}

} // namespace corvane
