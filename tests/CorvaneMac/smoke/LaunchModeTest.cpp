#include "AppInfo.h"
#include "LaunchMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(LaunchMode, ArgumentsSelectTheMode) {
  struct Case {
    std::vector<const char *> args;
    LaunchMode mode;
  };
  const std::vector<Case> cases = {
      {{"corvane"}, LaunchMode::windowed},
      {{"corvane", "--smoke"}, LaunchMode::smoke},
      {{"corvane", "-v", "--smoke", "x"}, LaunchMode::smoke},
      {{"corvane", "--smoke=1"}, LaunchMode::windowed},
      {{"corvane", "-smoke"}, LaunchMode::windowed},
      {{"corvane", "--SMOKE"}, LaunchMode::windowed},
      {{"corvane", " --smoke"}, LaunchMode::windowed},
      {{"corvane", "--smoke "}, LaunchMode::windowed},
      // The program name itself is never an option.
      {{"--smoke"}, LaunchMode::windowed},
      // One address of the application's scheme is handed to the running instance.
      {{"corvane", "corvane://auth-callback?code=1"}, LaunchMode::handOff},
      {{"corvane", "CORVANE:x"}, LaunchMode::handOff},
      {{"corvane", "corvane:"}, LaunchMode::handOff},
      {{"corvane", "corvane://auth-callback", "x"}, LaunchMode::windowed},
      {{"corvane", "--smoke", "corvane://auth-callback"}, LaunchMode::smoke},
      {{"corvane", "https://auth-callback"}, LaunchMode::windowed},
      {{"corvane", " corvane:x"}, LaunchMode::windowed},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(launchMode(static_cast<int>(c.args.size()), c.args.data()), c.mode)
        << (c.args.size() > 1 ? c.args[1] : c.args[0]);
  }
}

TEST(AppInfo, VersionIsTheCompiledProjectVersion) {
  // The project declares a version, so the build carries it rather than "dev".
  const std::string version = AppInfo::version();
  EXPECT_NE(version, "dev");
  EXPECT_NE(version.find('.'), std::string::npos) << version;
}

} // namespace
} // namespace corvane
