// Program entry: the command line is read before any Qt application object exists, so the
// headless self-test never loads a display or GUI plugin.
#include "LaunchMode.h"

#include <cstdio>

int main(int argc, char **argv) {
  using namespace corvane;
  if (launchMode(argc, argv) == LaunchMode::smoke) {
    std::fputs("SMOKE FAIL: the self-test is not built yet\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  std::fputs("corvane: the application window is not built yet; run with --smoke for the self-test.\n",
             stderr);
  return 1;
}
