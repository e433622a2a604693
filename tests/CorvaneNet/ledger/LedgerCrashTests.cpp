// Crash safety: a child process (this test program run again, with a filter that selects the
// disabled appender below) appends receipts in a loop and reports each id once its append has
// returned; the parent kills it with SIGKILL at a random moment and checks the file.

#include "LedgerTestSupport.h"

#include "Crypto/ULID.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvane {
namespace {

constexpr const char *kFileVariable = "CORVANE_LEDGER_CRASH_FILE";
constexpr int kReportFD = 3;

// Runs only in the child: appends until killed, writing "<id>\n" to fd 3 after each append.
TEST(LedgerCrash, DISABLED_ChildAppendLoop) {
  const char *path = std::getenv(kFileVariable);
  if (!path) GTEST_SKIP() << "only runs as the child of the crash-safety test";
  auto store = test::runTask(SQLiteLedgerStore::open(std::filesystem::path(path)));
  for (;;) {
    const auto now = std::chrono::system_clock::now();
    ReceiptV2 receipt = test::sparseReceipt("rcpt_" + ULID::generate(now));
    receipt.createdAt = WireDate::format(now);
    receipt.prevHash = test::runTask(store->lastHash());
    receipt = ReceiptVerifier::sign(receipt, test::ledgerSigner());
    test::runTask(store->append(receipt));
    const std::string line = receipt.id + "\n";
    if (::write(kReportFD, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
  }
}

/// Moves every complete line of `buffer` into `ids`.
void takeLines(std::string &buffer, std::set<std::string> &ids, int &count) {
  std::size_t end;
  while ((end = buffer.find('\n')) != std::string::npos) {
    ids.insert(buffer.substr(0, end));
    buffer.erase(0, end + 1);
    ++count;
  }
}

TEST(LedgerCrash, KilledAppenderLeavesAVerifiedChainWithEveryReturnedAppend) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.path().toStdString() + "/ledger.sqlite";
  std::mt19937 random(std::random_device{}());
  std::set<std::string> returned;

  // The child's environment: this one without any test filter, plus the child's settings.
  std::vector<std::string> environment;
  for (char **entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "GTEST_", 6) == 0 || std::strncmp(*entry, kFileVariable, std::strlen(kFileVariable)) == 0)
      continue;
    environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kFileVariable) + "=" + path);
  environment.push_back("GTEST_FILTER=LedgerCrash.DISABLED_ChildAppendLoop");
  environment.push_back("GTEST_ALSO_RUN_DISABLED_TESTS=1");
  std::vector<char *> envp;
  for (auto &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char *argv[] = {program, nullptr};

  for (int round = 0; round < 10; ++round) {
    int pipeFDs[2];
    ASSERT_EQ(::pipe2(pipeFDs, O_CLOEXEC), 0);
    ASSERT_GT(pipeFDs[1], kReportFD);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], kReportFD);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFDs[1]);
    ASSERT_EQ(spawned, 0);

    // Wait for a random number of returned appends, then kill at a random moment after it.
    const int target = 1 + static_cast<int>(random() % 25);
    std::string buffer;
    int count = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count < target && !exited && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{pipeFDs[0], POLLIN, 0};
      if (::poll(&readable, 1, 1000) <= 0) continue;
      char chunk[512];
      const ssize_t got = ::read(pipeFDs[0], chunk, sizeof chunk);
      if (got <= 0) {
        exited = true;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
      takeLines(buffer, returned, count);
    }
    ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(exited) << "the appender stopped on its own in round " << round;
    ASSERT_GE(count, target) << "the appender was too slow in round " << round;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Ids reported between the last read and the kill returned too.
    for (;;) {
      char chunk[512];
      const ssize_t got = ::read(pipeFDs[0], chunk, sizeof chunk);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    takeLines(buffer, returned, count);
    ::close(pipeFDs[0]);

    auto store = test::runTask(SQLiteLedgerStore::open(std::filesystem::path(path)));
    const auto chain = test::runTask(store->chain());
    EXPECT_TRUE(chain.unreadableIDs.empty());
    const auto &listed = chain.receipts;
    EXPECT_EQ(ReceiptVerifier::verifyChain(listed, test::ledgerSigner().publicKeyRaw()),
              ReceiptVerifier::ChainVerdict{})
        << "round " << round;
    std::set<std::string> stored;
    for (const auto &receipt : listed) stored.insert(receipt.id);
    EXPECT_TRUE(std::includes(stored.begin(), stored.end(), returned.begin(), returned.end())) << "round " << round;
    EXPECT_EQ(test::runTask(store->lastHash()), listed.empty() ? std::string(ReceiptVerifier::genesisHash)
                                                               : ReceiptVerifier::hash(listed.back()));
  }
  EXPECT_GE(returned.size(), 10u);
}

} // namespace
} // namespace corvane
