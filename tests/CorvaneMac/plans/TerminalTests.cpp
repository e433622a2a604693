// The terminal window seam over x-terminal-emulator.

#include "../../CorvaneMacCore/AgentTestSupport.h"
#include "ScriptedHttpServer.h"

#include "Plans/TerminalLauncher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(TerminalLauncher, CommandReachesShellAsOneUnchangedArgument) {
  test::PrivateStorage storage;
  const auto root = storage.root();
  // A terminal stand-in: records its arguments, then runs what follows "-e" with a shell that
  // ends at once in place of the user's interactive one.
  const auto terminal = test::writeScript(root / "terminal", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                                                 (root / "argv").string() +
                                                                 "'\nshift\nSHELL=/bin/true exec \"$@\"");
  const std::string out = (root / "out").string();
  const std::string command = "printf '%s|' \"a  b\" \"it's\" \"$(echo sub)\" '$HOME' > '" + out + "'";

  SystemTerminalLauncher launcher(terminal.string());
  launcher.run(command);
  ASSERT_TRUE(test::waitUntil([&] { return test::readFile(out).size() > 0; }, std::chrono::seconds(10)));

  const auto argv = test::splitAtZero(test::readFile(root / "argv"));
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv, SystemTerminalLauncher::arguments(command));
  EXPECT_EQ((std::vector<std::string>(argv.begin(), argv.begin() + 3)), (std::vector<std::string>{"-e", "sh", "-c"}));
  EXPECT_EQ(argv.back(), command);
  EXPECT_EQ(test::readFile(out), "a  b|it's|sub|$HOME|");
}

} // namespace
} // namespace corvane
