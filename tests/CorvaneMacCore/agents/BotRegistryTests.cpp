/*
 * Tests that BotRegistry keeps bot profiles in a JSON file under private storage. Each test opens
 * a registry on the fixture's file, drives its coroutine operations to the end with runTask, and
 * then checks both the in-memory state and the exact bytes on disk. Reopening the file checks the
 * round trip. The cases cover the first write and the choice of coordinator, rejected files left
 * byte for byte, an archived coordinator dropped only in memory, refused operations that write
 * nothing, and a failed write that is rolled back.
 */
#include "../AgentTestSupport.h"
#include "BotRegistry.h"
#include "CoroHarness.h"
#include "UUIDText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace corvane;
using corvane::test::readFile;
using corvane::test::runTask;
using corvane::test::writeFile;

namespace {

// The parsed result is dereferenced without a check, so every literal passed here must parse.
QUuid uuid(const char *text) { return *parseUUIDText(text); }

const QUuid kA = uuid("AAAAAAAA-0000-4000-8000-000000000001");
const QUuid kB = uuid("BBBBBBBB-0000-4000-8000-000000000002");
const QUuid kC = uuid("CCCCCCCC-0000-4000-8000-000000000003");
// This time carries a 250 ms fraction, which the file does not keep: it is written as whole
// seconds, 22:13:20Z.
const auto kDate = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250));

// When no kind is given, the profile defaults to the Claude CLI kind.
BotProfile bot(QUuid id, const char *name, BotKind kind = BotKind::claudeCLI()) { return BotProfile(id, name, std::move(kind)); }

class BotRegistryTest : public ::testing::Test {
protected:
  std::filesystem::path file() const { return storage_.storage() / "bots.json"; }
  // Each call builds a fresh registry that reads the file again, which is how the tests check what
  // was persisted.
  std::unique_ptr<BotRegistry> open() { return std::make_unique<BotRegistry>(file()); }

  corvane::test::PrivateStorage storage_;
};

} // namespace

TEST_F(BotRegistryTest, FirstAddWritesTheExactFileAndMakesTheCoordinator) {
  EXPECT_EQ(BotRegistry::defaultStoreURL(), file());
  auto registry = open();
  EXPECT_TRUE(registry->profiles().empty());
  EXPECT_FALSE(registry->primaryCoordinatorID());
  // The storage folder does not exist yet, so the assertion proves the constructor created
  // nothing.
  EXPECT_FALSE(std::filesystem::exists(storage_.storage())) << "opening never writes";

  // The padded name is trimmed: the file stores "Ollama bot".
  runTask(registry->add(bot(kA, " Ollama bot ", BotKind::ollama("qwen3:8b", QUrl(QStringLiteral("http://127.0.0.1:11434/v1"))))));
  runTask(registry->add(bot(kB, "Cloud", BotKind::byokCloud(ProviderID::openai, "acct_x"))));
  // Remove archives the profile rather than deleting it: B stays in the file with an archivedAt
  // date.
  runTask(registry->remove(kB, kDate));
  EXPECT_EQ(registry->primaryCoordinatorID(), kA);
  EXPECT_EQ(test::modeOf(storage_.storage()), 0700u);
  // Keys come out sorted, and slashes in the endpoint are escaped as "\/".
  EXPECT_EQ(readFile(file()),
            R"({"primaryCoordinatorID":"AAAAAAAA-0000-4000-8000-000000000001","profiles":[)"
            R"({"displayName":"Ollama bot","id":"AAAAAAAA-0000-4000-8000-000000000001","kind":{"ollama":)"
            R"({"endpoint":"http:\/\/127.0.0.1:11434\/v1","model":"qwen3:8b"}}},)"
            R"({"archivedAt":"2023-11-14T22:13:20Z","displayName":"Cloud","id":"BBBBBBBB-0000-4000-8000-000000000002",)"
            R"("kind":{"byokCloud":{"keychainRef":"acct_x","providerID":"openai"}}}],"version":1})");

  auto reopened = open();
  EXPECT_EQ(reopened->profiles().size(), 2u);
  EXPECT_EQ(reopened->profiles()[0], registry->profiles()[0]);
  // After reopening, the archive date is the 250 ms time floored to the second.
  EXPECT_EQ(reopened->profiles()[1].archivedAt(), std::chrono::floor<std::chrono::seconds>(kDate));
  EXPECT_EQ(reopened->primaryCoordinatorID(), kA);
}

TEST_F(BotRegistryTest, UnreadableRostersFailTheOpenAndStayByteForByte) {
  const std::string profile = R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","displayName":"A","kind":{"claudeCLI":{}}})";
  struct Case {
    const char *what;
    std::string bytes;
    std::function<bool(std::exception_ptr)> expected;
  };
  // This predicate accepts any DecodingError, whatever its detail.
  const auto decoding = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const DecodingError &) {
      return true;
    } catch (...) {
      return false;
    }
  };
  // This factory returns a predicate that matches one exact BotProfileError value.
  const auto profileError = [](BotProfileError expected) {
    return [expected](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const BotProfileError &e) {
        return e == expected;
      } catch (...) {
        return false;
      }
    };
  };
  // The "41 characters" case is one over the 40-character limit that its error reports.
  const Case cases[] = {
      {"version 2", R"({"version":2,"profiles":[)" + profile + "]}",
       [](std::exception_ptr error) {
         try {
           std::rethrow_exception(error);
         } catch (const BotRegistryError &e) {
           return e == BotRegistryError::unsupportedStoreVersion(2);
         } catch (...) {
           return false;
         }
       }},
      {"41 characters", R"({"version":1,"profiles":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","displayName":")" +
                            std::string(41, 'n') + R"(","kind":{"claudeCLI":{}}}]})",
       profileError(BotProfileError::nameTooLong(40))},
      {"remote endpoint", R"({"version":1,"profiles":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","displayName":"A",)"
                          R"("kind":{"ollama":{"model":"m","endpoint":"http://example.com:11434"}}}]})",
       profileError(BotProfileError::nonLoopbackEndpoint())},
      {"fractional date", R"({"version":1,"profiles":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","displayName":"A",)"
                          R"("kind":{"claudeCLI":{}},"archivedAt":"2025-01-01T00:00:00.123Z"}]})",
       decoding},
      {"broken JSON", R"({"version":1,"profiles":[)", decoding},
      {"no profiles", R"({"version":1})", decoding},
      {"no version", R"({"profiles":[]})", decoding},
  };
  // The folder must exist before writeFile can place each case's bytes.
  std::filesystem::create_directories(storage_.storage());
  for (const auto &c : cases) {
    writeFile(file(), c.bytes);
    std::exception_ptr error;
    try {
      open();
    } catch (...) {
      error = std::current_exception();
    }
    // If a case opens without throwing, the assertion stops the loop there.
    ASSERT_TRUE(error) << c.what;
    EXPECT_TRUE(c.expected(error)) << c.what;
    EXPECT_EQ(readFile(file()), c.bytes) << c.what;
  }
}

TEST_F(BotRegistryTest, ArchivedCoordinatorIsClearedInMemoryOnly) {
  // The coordinator ID is in lowercase yet still matches archived profile A, so the comparison
  // ignores case.
  const std::string bytes =
      R"({"primaryCoordinatorID":"aaaaaaaa-0000-4000-8000-000000000001","profiles":[{"archivedAt":"2025-01-01T00:00:00Z",)"
      R"("displayName":"A","id":"AAAAAAAA-0000-4000-8000-000000000001","kind":{"claudeCLI":{}}},)"
      R"({"displayName":"B","id":"BBBBBBBB-0000-4000-8000-000000000002","kind":{"codexCLI":{}}}],"version":1})";
  std::filesystem::create_directories(storage_.storage());
  writeFile(file(), bytes);
  auto registry = open();
  EXPECT_FALSE(registry->primaryCoordinatorID());
  EXPECT_EQ(readFile(file()), bytes);
  ASSERT_EQ(registry->activeProfiles().size(), 1u);
  EXPECT_EQ(registry->activeProfiles()[0].id(), kB);
  EXPECT_TRUE(registry->profile(kA)->isArchived());
  EXPECT_FALSE(registry->primaryCoordinator());

  // Clearing an already empty coordinator still writes a file, and that file has no
  // primaryCoordinatorID key at all.
  runTask(registry->setPrimaryCoordinator(std::nullopt));
  EXPECT_EQ(readFile(file()).rfind(R"({"profiles":[)", 0), 0u) << "an unchanged clear still rewrites the file";
}

TEST_F(BotRegistryTest, RefusedOperationsChangeNothing) {
  auto registry = open();
  runTask(registry->add(bot(kA, "A")));
  runTask(registry->add(bot(kB, "B")));
  // A was the coordinator, so archiving it leaves no coordinator.
  runTask(registry->remove(kA, kDate));
  EXPECT_FALSE(registry->primaryCoordinatorID()) << "removing the coordinator clears it";
  runTask(registry->remove(kA, kDate + std::chrono::hours(1)));
  EXPECT_EQ(registry->profile(kA)->archivedAt(), kDate) << "a second remove keeps the first date";
  // This snapshot is taken after the archive; every refused call below must leave these exact
  // bytes.
  const std::string written = readFile(file());

  using E = BotRegistryError;
  EXPECT_EQ(test::errorOf<E>([&] { runTask(registry->add(bot(kA, "again"))); }), E::duplicateID(kA));
  EXPECT_EQ(test::errorOf<E>([&] { runTask(registry->rename(kA, "New")); }), E::archived(kA));
  EXPECT_EQ(test::errorOf<E>([&] { runTask(registry->rename(kC, "New")); }), E::notFound(kC));
  EXPECT_EQ(test::errorOf<E>([&] { runTask(registry->remove(kC, kDate)); }), E::notFound(kC));
  EXPECT_EQ(test::errorOf<E>([&] { runTask(registry->setPrimaryCoordinator(kA)); }), E::archived(kA));
  // A name of only whitespace trims to empty and is refused; the old name stays.
  EXPECT_EQ(test::errorOf<BotProfileError>([&] { runTask(registry->rename(kB, " \n")); }), BotProfileError::emptyName());
  EXPECT_EQ(registry->profile(kB)->displayName(), "B");
  EXPECT_EQ(readFile(file()), written);

  runTask(registry->add(bot(kC, "C")));
  EXPECT_EQ(registry->primaryCoordinatorID(), kC) << "the next add while none is set becomes coordinator";
  runTask(registry->setPrimaryCoordinator(kB));
  // The padded name is trimmed, and the reopened registry proves that both the rename and
  // coordinator B were written.
  runTask(registry->rename(kB, "  Bee "));
  EXPECT_EQ(open()->primaryCoordinator()->displayName(), "Bee");
}

TEST_F(BotRegistryTest, AFailedWriteIsUndoneAndNeverPersistedLater) {
  // A plain file where the storage folder should be: folder creation fails, whoever runs the test.
  std::filesystem::create_directories(storage_.root() / "xdg");
  // A plain file where the storage folder belongs makes the folder creation fail.
  writeFile(storage_.storage(), "not a folder");
  auto registry = open();
  // The failed add must roll back, so the registry stays empty and has no coordinator.
  EXPECT_THROW(runTask(registry->add(bot(kA, "A"))), std::filesystem::filesystem_error);
  EXPECT_TRUE(registry->profiles().empty());
  EXPECT_FALSE(registry->primaryCoordinatorID());

  std::filesystem::remove(storage_.storage());
  // With the obstacle gone, only B is persisted: the refused A never reaches the file.
  runTask(registry->add(bot(kB, "B")));
  auto reopened = open();
  ASSERT_EQ(reopened->profiles().size(), 1u);
  EXPECT_EQ(reopened->profiles()[0].id(), kB);
  EXPECT_EQ(reopened->primaryCoordinatorID(), kB);
}
