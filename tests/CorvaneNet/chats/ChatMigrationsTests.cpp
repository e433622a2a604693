// The chat database's schema versions: creation, the upgrade from version 1, refusal of newer
// files, and the constraints the store relies on.

#include "ChatTestSupport.h"

#include "Chats/ChatMigrations.h"
#include "Ledger/LedgerError.h"

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace corvane {
namespace {

using test::chatErrorOf;
using test::runTask;
using Row = SQLiteDB::Row;

class ChatMigrationsTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "chats.sqlite"; }

  /// A connection with the store's settings and the given schema scripts applied in a transaction.
  std::unique_ptr<SQLiteDB> connect() {
    auto db = std::make_unique<SQLiteDB>(file());
    db->executeScript(ChatMigrations::connectionSettings);
    return db;
  }

  QTemporaryDir dir_;
};

std::set<std::string> schemaNames(SQLiteDB &db) {
  std::set<std::string> names;
  for (auto &name : db.query("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", {},
                             [](const Row &row) { return row.text(0).value_or(""); }))
    names.insert(name);
  return names;
}

using MessageRow = std::tuple<std::string, std::string, std::int64_t, std::string, std::string, std::string,
                              std::optional<std::string>>;

std::vector<MessageRow> messageRows(SQLiteDB &db) {
  return db.query("SELECT id, conversation_id, ordinal, role, body, status, receipt_id FROM message ORDER BY id", {},
                  [](const Row &row) {
                    return MessageRow{*row.text(0), *row.text(1), *row.int64(2), *row.text(3),
                                      *row.text(4), *row.text(5), row.text(6)};
                  });
}

template <typename Body>
std::optional<SQLiteFailure> failureOf(Body body) {
  try {
    body();
  } catch (const SQLiteFailure &failure) {
    return failure;
  }
  return std::nullopt;
}

void insertStatus(SQLiteDB &db, const std::string &id, std::int64_t ordinal, const std::string &status) {
  db.execute("INSERT INTO message (id, conversation_id, ordinal, role, body, status, receipt_id) VALUES (?, 'c1', ?, "
             "'assistant', 'x', ?, NULL)",
             {id, ordinal, status});
}

TEST_F(ChatMigrationsTest, NewFileReachesVersionTwoWithTheWholeSchema) {
  auto db = connect();
  db->transaction([&] { ChatMigrations::run(*db); });
  EXPECT_EQ(db->integer("PRAGMA user_version"), 2);
  EXPECT_EQ(schemaNames(*db),
            (std::set<std::string>{"conversation", "conversation_scope_updated", "legacy_migration", "message"}));

  db->execute("INSERT INTO conversation VALUES ('c1', 'local', 'b', 't', 1, 1)");
  insertStatus(*db, "m1", 0, "stopped");
  // The rebuilt table keeps its constraints: unique ordinals, known roles, the cascade.
  EXPECT_EQ(failureOf([&] { insertStatus(*db, "m2", 0, "complete"); }), SQLiteFailure(19, "execute"));
  EXPECT_THROW(db->execute("INSERT INTO message VALUES ('m3', 'c1', 5, 'system', 'x', 'complete', NULL)"), SQLiteFailure);
  EXPECT_THROW(db->execute("INSERT INTO message VALUES ('m4', 'nope', 6, 'user', 'x', 'complete', NULL)"), SQLiteFailure);
  db->execute("DELETE FROM conversation WHERE id = 'c1'");
  EXPECT_EQ(db->integer("SELECT COUNT(*) FROM message"), 0);

  // Running again on a version 2 file changes nothing.
  db->execute("INSERT INTO conversation VALUES ('c2', 'local', 'b', 't', 1, 1)");
  db->transaction([&] { ChatMigrations::run(*db); });
  EXPECT_EQ(db->integer("SELECT COUNT(*) FROM conversation"), 1);
}

TEST_F(ChatMigrationsTest, VersionOneFileUpgradesWithEveryRowIntact) {
  auto db = connect();
  db->executeScript(ChatMigrations::version1Script);
  ASSERT_EQ(db->integer("PRAGMA user_version"), 1);
  db->execute("INSERT INTO conversation VALUES ('c1', 'local', 'b', 't', 1, 2)");
  db->execute("INSERT INTO legacy_migration VALUES ('src', 5, 1, 3)");
  insertStatus(*db, "m1", 0, "complete");
  insertStatus(*db, "m2", 1, "pending");
  db->execute("INSERT INTO message VALUES ('m3', 'c1', 7, 'user', 'é\n\"q\"', 'failed', 'rcpt_1')");
  // Version 1 does not know 'stopped'.
  EXPECT_EQ(failureOf([&] { insertStatus(*db, "m4", 8, "stopped"); }), SQLiteFailure(19, "execute"));
  const std::vector<MessageRow> before = messageRows(*db);
  db.reset();

  auto store = runTask(ChatStore::open(file(), std::make_shared<ManualClock>()));
  store.reset();
  db = connect();
  EXPECT_EQ(db->integer("PRAGMA user_version"), 2);
  EXPECT_EQ(messageRows(*db), before);
  EXPECT_EQ(db->integer("SELECT COUNT(*) FROM conversation WHERE updated_at = 2"), 1);
  EXPECT_EQ(db->integer("SELECT COUNT(*) FROM legacy_migration WHERE messages = 3"), 1);
  insertStatus(*db, "m4", 8, "stopped");
  EXPECT_EQ(db->integer("SELECT COUNT(*) FROM message WHERE status = 'stopped'"), 1);
}

TEST_F(ChatMigrationsTest, NewerFileIsRefusedAndLeftByteForByte) {
  {
    SQLiteDB db(file());
    db.executeScript("CREATE TABLE future (x); PRAGMA user_version = 7;");
  }
  auto bytes = [&] {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  EXPECT_EQ(chatErrorOf<ChatStoreError>(ChatStore::open(file(), std::make_shared<ManualClock>())),
            ChatStoreError(ChatStoreError::Kind::unsupportedVersion));
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"));

  // The migration step refuses it as well, changing nothing.
  SQLiteDB db(file());
  EXPECT_THROW(db.transaction([&] { ChatMigrations::run(db); }), ChatStoreError);
  EXPECT_EQ(db.integer("PRAGMA user_version"), 7);
}

TEST_F(ChatMigrationsTest, FailingUpgradeLeavesThePreviousVersion) {
  auto db = connect();
  // A leftover table of the rebuild's name makes the second script fail after the first has run.
  db->execute("CREATE TABLE message_v2 (x)");
  const auto failure = failureOf([&] { db->transaction([&] { ChatMigrations::run(*db); }); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->operation(), "execute_schema");
  EXPECT_EQ(db->integer("PRAGMA user_version"), 0);
  EXPECT_EQ(schemaNames(*db), std::set<std::string>{"message_v2"});
}

} // namespace
} // namespace corvane
