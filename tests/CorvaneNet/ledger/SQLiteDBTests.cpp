/*
 * Tests SQLiteDB against a fresh database file in a temporary folder, with table t holding an
 * untyped column v. They cover bound values and how they read back, running a single statement
 * versus a whole script, and the result code and operation label each failure carries. They also
 * cover transactions, the write lock seen from a second connection, and WAL file permissions.
 * ScopedSQLiteFault makes one matching call at a fault point fail with a chosen code for as long
 * as it lives, so error paths can be reached without a real fault.
 */
#include "SQLite/SQLiteDB.h"

#include "ScopedSQLiteFault.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace corvane {
namespace {

using test::ScopedSQLiteFault;
using Point = SQLiteDB::FaultPoint;

// Returns the SQLiteFailure the operation throws. When nothing is thrown it records a test failure
// and returns a placeholder that matches no expected failure. Any other exception passes through.
template <typename F>
SQLiteFailure failureOf(F &&operation) {
  try {
    operation();
  } catch (const SQLiteFailure &failure) {
    return failure;
  }
  ADD_FAILURE() << "expected an SQLiteFailure";
  return SQLiteFailure(-1, "none");
}

class SQLiteDBTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    db_ = std::make_unique<SQLiteDB>(file());
    // Without a declared type, v keeps whatever type was bound, so typeof(v) shows the kind each
    // Value produced.
    db_->executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, v);");
  }
  std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "test.sqlite"; }
  std::int64_t count() { return db_->integer("SELECT COUNT(*) FROM t"); }

  QTemporaryDir dir_;
  std::unique_ptr<SQLiteDB> db_;
};

TEST_F(SQLiteDBTest, BoundValuesReadBackWithTheirKinds) {
  const std::string withNul("a\0b", 3);
  struct Case {
    SQLiteDB::Value value;
    const char *type;
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
  };
  // The smallest int64 is written as -9223372036854775807 - 1 because 9223372036854775808 does not
  // fit in int64 as a literal. Text cases read as number 0 because SQLite converts non-numeric
  // text to 0.
  const Case cases[] = {
      {SQLiteDB::Value(std::string()), "text", std::string(), 0},
      {SQLiteDB::Value(withNul), "text", withNul, 0},
      {SQLiteDB::Value("héllo"), "text", std::string("héllo"), 0},
      {SQLiteDB::Value(std::int64_t{-9'223'372'036'854'775'807 - 1}), "integer", "-9223372036854775808",
       std::int64_t{-9'223'372'036'854'775'807 - 1}},
      {SQLiteDB::Value(nullptr), "null", std::nullopt, std::nullopt},
      {SQLiteDB::Value(std::optional<std::string>()), "null", std::nullopt, std::nullopt},
      {SQLiteDB::Value(std::optional<std::int64_t>(7)), "integer", "7", 7},
  };
  for (const auto &c : cases) {
    // Clearing first keeps exactly one row per case.
    db_->execute("DELETE FROM t");
    EXPECT_EQ(db_->execute("INSERT INTO t (v) VALUES (?)", {c.value}), 1);
    // length(CAST(v AS BLOB)) counts bytes. "a\0b" gives 3, which shows the NUL was bound with the
    // string, and "héllo" gives 6, since é takes two UTF-8 bytes.
    const auto rows = db_->query("SELECT typeof(v), v, v, length(CAST(v AS BLOB)) FROM t", {},
                                 [](const SQLiteDB::Row &row) {
                                   return std::make_tuple(row.text(0), row.text(1), row.int64(2), row.int64(3));
                                 });
    ASSERT_EQ(rows.size(), 1u);
    const auto &[type, text, number, bytes] = rows[0];
    EXPECT_EQ(type, std::string(c.type));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(number, c.number);
    // NULL has no byte length to compare.
    if (c.text) {
      EXPECT_EQ(bytes, static_cast<std::int64_t>(c.text->size()));
    }
  }
}

TEST_F(SQLiteDBTest, InvalidUTF8IsReadWithReplacementCharacters) {
  // The 0xFF byte and the trailing lone 0xC3 are not valid UTF-8, and each is read back as one
  // U+FFFD.
  db_->execute("INSERT INTO t (v) VALUES (CAST(X'61FF62C3' AS TEXT))");
  const auto rows = db_->query("SELECT v FROM t", {}, [](const SQLiteDB::Row &row) {
    return std::make_pair(row.text(0), row.string(0));
  });
  ASSERT_EQ(rows.size(), 1u);
  // text() yields UTF-8 bytes, where U+FFFD is EF BF BD; string() yields a QString.
  EXPECT_EQ(rows[0].first, std::string("a\xEF\xBF\xBD" "b\xEF\xBF\xBD"));
  EXPECT_EQ(rows[0].second, QStringLiteral("a\uFFFDb\uFFFD"));
}

// integer() reads the first column of the first row and gives 0 when there is no row or the value
// is NULL.
TEST_F(SQLiteDBTest, IntegerReadsZeroForNoRowAndNull) {
  EXPECT_EQ(db_->integer("PRAGMA user_version"), 0);
  EXPECT_EQ(db_->integer("SELECT v FROM t"), 0);
  db_->execute("INSERT INTO t (v) VALUES (NULL)");
  EXPECT_EQ(db_->integer("SELECT v FROM t"), 0);
  db_->execute("INSERT INTO t (v) VALUES (?), (?)", {5, 6});
  // Only the first row counts, so descending order gives 6 rather than 5.
  EXPECT_EQ(db_->integer("SELECT v FROM t WHERE v IS NOT NULL ORDER BY v DESC"), 6);
}

TEST_F(SQLiteDBTest, ExecuteAndQueryRunOnlyTheFirstStatementScriptsRunAll) {
  // Only the first INSERT runs, so one row changes and the count is 1.
  EXPECT_EQ(db_->execute("INSERT INTO t (v) VALUES (1); INSERT INTO t (v) VALUES (2);"), 1);
  EXPECT_EQ(count(), 1);
  const auto rows = db_->query("SELECT v FROM t; DELETE FROM t;", {},
                               [](const SQLiteDB::Row &row) { return row.int64(0); });
  // The DELETE after the SELECT never runs, which keeps the count at 1.
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(count(), 1);
  db_->executeScript("INSERT INTO t (v) VALUES (3); INSERT INTO t (v) VALUES (4);");
  EXPECT_EQ(count(), 3);
  // Rows hold 1, 3 and 4, so v > 1 matches two of them.
  EXPECT_EQ(db_->execute("UPDATE t SET v = v + 1 WHERE v > ?", {1}), 2);
}

// The codes are SQLite's: 100 is SQLITE_ROW (a SELECT stepped by execute), 19 is a constraint
// failure, 1 a generic error and 25 a bind index out of range. Text with no statement fails at
// prepare with code 0.
TEST_F(SQLiteDBTest, FailuresCarryCodeAndOperation) {
  db_->execute("INSERT INTO t (id, v) VALUES (1, 'x')");
  struct Case {
    const char *name;
    std::function<void()> operation;
    SQLiteFailure expected;
  };
  const Case cases[] = {
      {"select through execute", [&] { db_->execute("SELECT v FROM t"); }, SQLiteFailure(100, "execute")},
      {"constraint", [&] { db_->execute("INSERT INTO t (id) VALUES (1)"); }, SQLiteFailure(19, "execute")},
      {"syntax", [&] { db_->execute("SELEKT 1"); }, SQLiteFailure(1, "prepare")},
      {"empty text", [&] { db_->execute(""); }, SQLiteFailure(0, "prepare")},
      {"comment only", [&] { db_->integer("-- nothing"); }, SQLiteFailure(0, "prepare")},
      {"too many values", [&] { db_->execute("INSERT INTO t (v) VALUES (?)", {1, 2}); }, SQLiteFailure(25, "bind")},
      {"script", [&] { db_->executeScript("CREATE TABLE t (x);"); }, SQLiteFailure(1, "execute_schema")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failureOf(c.operation), c.expected) << c.name;
  }
  // None of the failing operations changed the single row inserted first.
  EXPECT_EQ(count(), 1);
}

TEST_F(SQLiteDBTest, InjectedFaultsReportTheirCodeUnderTheOperationsLabel) {
  struct Case {
    Point point;
    const char *prefix;
    int nth;
    int code;
    std::function<void()> operation;
    SQLiteFailure expected;
  };
  const Case cases[] = {
      {Point::step, "INSERT", 2, 13, [&] {
         db_->execute("INSERT INTO t (v) VALUES (1)");
         db_->execute("INSERT INTO t (v) VALUES (2)");
       }, SQLiteFailure(13, "execute")},
      {Point::step, "SELECT", 1, 10, [&] { db_->query("SELECT v FROM t", {}, [](const auto &) { return 0; }); },
       SQLiteFailure(10, "query")},
      {Point::prepare, "", 1, 7, [&] { db_->integer("SELECT 1"); }, SQLiteFailure(7, "prepare")},
      {Point::bind, "", 1, 21, [&] { db_->execute("INSERT INTO t (v) VALUES (?)", {1}); }, SQLiteFailure(21, "bind")},
      {Point::exec, "", 1, 8, [&] { db_->executeScript("SELECT 1;"); }, SQLiteFailure(8, "execute_schema")},
      {Point::open, "", 1, 14, [&] { SQLiteDB other(file()); }, SQLiteFailure(14, "open")},
  };
  for (const auto &c : cases) {
    // The fault lasts only for this iteration. The first case's nth of 2 lets the first INSERT
    // through and fails the second.
    ScopedSQLiteFault fault(c.point, c.prefix, c.code, c.nth);
    EXPECT_EQ(failureOf(c.operation), c.expected) << c.prefix;
  }
  // The first INSERT of the first case went through; the injected one changed nothing.
  EXPECT_EQ(count(), 1);
  // With every fault scope ended, ordinary statements work again.
  EXPECT_EQ(db_->integer("SELECT 1"), 1);
}

TEST_F(SQLiteDBTest, MapperFailurePassesThroughAndFinalisesTheStatement) {
  db_->execute("INSERT INTO t (v) VALUES (1), (2)");
  int calls = 0;
  EXPECT_THROW(db_->query("SELECT v FROM t", {},
                          [&](const SQLiteDB::Row &) -> int {
                            ++calls;
                            throw std::logic_error("mapper");
                          }),
               std::logic_error);
  // The mapper throws on the first of two rows, so it runs once and its own exception type reaches
  // the caller.
  EXPECT_EQ(calls, 1);
  // A statement left open would keep the table locked for this DROP.
  db_->execute("DROP TABLE t");
}

TEST_F(SQLiteDBTest, TransactionCommitsOrRollsBackWithItsOwnFailure) {
  // transaction() returns the body's value after committing.
  EXPECT_EQ(db_->transaction([&] {
    db_->execute("INSERT INTO t (v) VALUES (1)");
    return 42;
  }),
            42);
  EXPECT_EQ(count(), 1);

  // A failing body leaves no trace and its own failure reaches the caller, even when the
  // rollback fails too.
  {
    // The first ROLLBACK step reports code 1 instead of running, so the real rollback is skipped.
    ScopedSQLiteFault rollbackFails(Point::step, "ROLLBACK", 1, 1);
    EXPECT_THROW(db_->transaction([&] {
      db_->execute("INSERT INTO t (v) VALUES (2)");
      throw std::runtime_error("body");
    }),
                 std::runtime_error);
    EXPECT_EQ(rollbackFails.hits(), 1);
  }
  // The rollback did not really run above (it was faked), so the transaction is still open;
  // roll it back for real through a second failure.
  EXPECT_EQ(failureOf([&] { db_->execute("BEGIN IMMEDIATE"); }).code(), 1);
  // The first failure showed a transaction is still open. This ROLLBACK really runs and drops the
  // insert of 2.
  db_->execute("ROLLBACK");
  EXPECT_EQ(count(), 1);

  // The duplicate id fails the body, and the insert of 3 from the same body is rolled back with
  // it.
  EXPECT_EQ(failureOf([&] {
    db_->transaction([&] {
      db_->execute("INSERT INTO t (v) VALUES (3)");
      db_->execute("INSERT INTO t (id) VALUES (1)");
    });
  }),
            SQLiteFailure(19, "execute"));
  EXPECT_EQ(count(), 1);

  // COMMIT that fails (busy) rolls back and reports the COMMIT's failure.
  {
    // Code 5 is SQLITE_BUSY.
    ScopedSQLiteFault commitBusy(Point::step, "COMMIT", 5);
    EXPECT_EQ(failureOf([&] { db_->transaction([&] { db_->execute("INSERT INTO t (v) VALUES (4)"); }); }),
              SQLiteFailure(5, "execute"));
  }
  EXPECT_EQ(count(), 1);

  // A failing BEGIN is passed on and the body never runs.
  bool ran = false;
  {
    ScopedSQLiteFault beginBusy(Point::step, "BEGIN", 5);
    // A busy BEGIN is reported as an execute failure, and `ran` stays false.
    EXPECT_EQ(failureOf([&] { db_->transaction([&] { ran = true; }); }), SQLiteFailure(5, "execute"));
  }
  EXPECT_FALSE(ran);
  // After all the injected faults, a normal transaction still commits.
  db_->transaction([&] { db_->execute("INSERT INTO t (v) VALUES (5)"); });
  EXPECT_EQ(count(), 2);
}

TEST_F(SQLiteDBTest, BeginImmediateTakesTheWriteLockAgainstOtherConnections) {
  SQLiteDB other(file());
  // A short wait instead of the 5-second default, so the test does not sleep long.
  other.integer("PRAGMA busy_timeout = 50");
  db_->transaction([&] {
    // db_ holds the write lock from BEGIN IMMEDIATE, so the second connection's BEGIN IMMEDIATE
    // gives up with SQLITE_BUSY once its 50 ms wait runs out.
    EXPECT_EQ(failureOf([&] { other.execute("BEGIN IMMEDIATE"); }), SQLiteFailure(5, "execute"));
    db_->execute("INSERT INTO t (v) VALUES (1)");
  });
  // Once committed, the row is visible to the other connection.
  EXPECT_EQ(other.integer("SELECT COUNT(*) FROM t"), 1);
}

TEST(SQLiteDBOpen, MissingFolderFailsWithCannotOpen) {
  QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "missing" / "x.sqlite";
  // Code 14 is SQLITE_CANTOPEN. The check below shows the missing folder is not created.
  EXPECT_EQ(failureOf([&] { SQLiteDB db(path); }), SQLiteFailure(14, "open"));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(SQLiteDBOpen, WALFilesAreProtectedAndCheckpointTruncatesTheLog) {
  QTemporaryDir dir;
  const auto path = std::filesystem::path(dir.path().toStdString()) / "wal.sqlite";
  SQLiteDB db(path);
  db.executeScript("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  // In WAL mode the database has -wal and -shm companion files, and protectFiles must set all
  // three to owner read and write only.
  SQLiteDB::protectFiles(path);
  for (const char *suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    const std::string name = path.string() + suffix;
    ASSERT_EQ(::stat(name.c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
  }
  // The insert is still in the log until the checkpoint moves it into the main file and truncates
  // the log to zero bytes.
  EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
  EXPECT_TRUE(db.checkpoint());
  EXPECT_EQ(std::filesystem::file_size(path.string() + "-wal"), 0u);
}

} // namespace
} // namespace corvane
