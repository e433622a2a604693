// A crash before the first window is shown says so on standard error and still ends the process
// with a failure (by its signal, or by a sanitizer's report); once disarmed, a crash adds no line.
#include "Shell/StartGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <sys/wait.h>

namespace {

bool endedInFailure(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

/// Standard error that has the line written after the guard was disarmed and no guard line.
class StartGuardDisarmedOutput : public ::testing::MatcherInterface<const std::string &> {
public:
  bool MatchAndExplain(const std::string &output, ::testing::MatchResultListener *) const override {
    return output.find("disarmed") != std::string::npos &&
           output.find("stopped while starting") == std::string::npos;
  }
  void DescribeTo(std::ostream *os) const override { *os << "has \"disarmed\" and no guard line"; }
};

} // namespace

TEST(ShellStartGuardDeathTest, ACrashWhileStartingSaysWhyAndStillFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        corvane::StartGuard::arm();
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "corvane: Corvane stopped while starting: it aborted \\(SIGABRT\\)\\.");
  EXPECT_EXIT(
      {
        corvane::StartGuard::arm();
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
      },
      endedInFailure, "corvane: Corvane stopped while starting: .*\\(SIGSEGV\\)\\.");
  EXPECT_EXIT(
      {
        corvane::StartGuard::arm();
        corvane::StartGuard::disarm();
        std::fputs("disarmed\n", stderr);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT),
      ::testing::MakeMatcher(new StartGuardDisarmedOutput));
}
