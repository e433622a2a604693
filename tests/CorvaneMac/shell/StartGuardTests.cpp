// A crash before the first window is shown says so on standard error and still ends the process
// with a failure (by its signal, or by a sanitizer's report); once disarmed, a crash adds no line.
#include "Shell/StartGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

namespace {

bool endedInFailure(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

} // namespace

TEST(ShellStartGuardDeathTest, ACrashWhileStartingSaysWhyAndStillFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        corvane::StartGuard::arm();
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "corvane: Corvane stopped while starting: it aborted \\(SIGABRT\\)\\.");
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
      testing::KilledBySignal(SIGABRT),
      testing::AllOf(testing::HasSubstr("disarmed"), testing::Not(testing::HasSubstr("stopped while starting"))));
}
