/*
 * Checks the on-disk schema that SQLiteLedgerStore sets up through the LedgerFixture. It covers
 * table, index and trigger names, the single cap row, WAL journaling, file and folder permissions,
 * refusal of a newer user_version, append-only receipts with per-key chain uniqueness, constraints
 * on the other tables, and rollback of a failed first opening. The helpers read sqlite_master,
 * permission bits and raw file bytes. rawExec goes straight to the sqlite3 C API, so constraint
 * codes and trigger messages arrive unwrapped. Most tests reset store_ first, so the fixture's
 * file() is closed before it is inspected or reopened.
 */
#include "LedgerTestSupport.h"
#include "ScopedSQLiteFault.h"

#include "Ledger/LedgerError.h"
#include "Ledger/Migrations.h"
#include "Platform/StorageFolder.h"
#include "SQLite/SQLiteDB.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace corvane {
namespace {

using test::errorOf;
using test::ScopedSQLiteFault;
using Kind = LedgerError::Kind;
using Point = SQLiteDB::FaultPoint;

// Only the permission bits are kept by masking with 0777. A failed stat records a test failure but
// still returns the bits of the zeroed struct, which is 0.
unsigned modeOf(const std::filesystem::path &path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Reads the whole file in binary, so comparing a snapshot taken before an operation with one taken
// after catches any changed byte, including header fields such as user_version.
std::string bytesOf(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names are sorted, so each test can compare against a literal, alphabetically ordered list.
std::vector<std::string> names(SQLiteDB &db, const char *type) {
  return db.query("SELECT name FROM sqlite_master WHERE type = ? ORDER BY name", {type},
                  [](const SQLiteDB::Row &row) { return row.text(0).value_or(""); });
}

/// Runs raw SQL and returns SQLite's result code and message.
std::pair<int, std::string> rawExec(const std::filesystem::path &file, const char *sql) {
  sqlite3 *db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char *message = nullptr;
  // sqlite3_exec allocates message only when it reports an error. The text is copied before
  // sqlite3_free, and the connection is closed before returning so the file is not held open.
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  return {rc, text};
}

class LedgerSchemaTest : public test::LedgerFixture {};

TEST_F(LedgerSchemaTest, NewFileGetsTheCurrentTablesAndTheCapRow) {
  SQLiteDB raw(file());
  // The expected index list includes SQLite's automatic indexes for UNIQUE and PRIMARY KEY
  // constraints, so a changed key on those tables also fails this check.
  EXPECT_EQ(raw.integer("PRAGMA user_version"), Migrations::schemaVersion);
  EXPECT_EQ(names(raw, "table"),
            (std::vector<std::string>{"consents", "quota_counters", "receipts_v2", "spend_caps_v2", "spend_reservations"}));
  EXPECT_EQ(names(raw, "index"),
            (std::vector<std::string>{"receipts_v2_chain", "receipts_v2_created", "receipts_v2_pool_created",
                                      "spend_reservations_period",
                                      "sqlite_autoindex_quota_counters_1", "sqlite_autoindex_receipts_v2_1",
                                      "sqlite_autoindex_spend_reservations_1"}));
  EXPECT_EQ(names(raw, "trigger"), (std::vector<std::string>{"receipts_v2_no_delete", "receipts_v2_no_update"}));
  const auto caps = raw.query("SELECT singleton, monthly_micros, hard_stop, updated_at FROM spend_caps_v2", {},
                              [](const SQLiteDB::Row &row) {
                                return std::make_tuple(row.int64(0), row.int64(1), row.int64(2), row.text(3));
                              });
  // Exactly one cap row must exist: singleton 1, a cap of 0 micros, and hard stop on.
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(std::get<0>(caps[0]), 1);
  EXPECT_EQ(std::get<1>(caps[0]), 0);
  EXPECT_EQ(std::get<2>(caps[0]), 1);
  EXPECT_TRUE(WireDate::parse(std::get<3>(caps[0]).value_or("")).has_value());
  // A length of 24 is the wire form with a millisecond fraction and trailing Z
  // (YYYY-MM-DDTHH:MM:SS.mmmZ).
  EXPECT_EQ(std::get<3>(caps[0])->size(), 24u);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM consents"), 0);
  EXPECT_EQ(raw.query("PRAGMA journal_mode", {}, [](const SQLiteDB::Row &row) { return row.text(0); }),
            std::vector<std::optional<std::string>>{std::string("wal")});

  // Opening again changes nothing and does not re-insert the cap row.
  test::runTask(store_->setMonthlyCap(42));
  store_.reset();
  store_ = open();
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM spend_caps_v2"), 1);
  // 42 micros reads back as 0.000042 USD because one USD is 1,000,000 micros, so the value set
  // before reopening survived it.
  EXPECT_EQ(test::runTask(store_->cap()).monthlyUSD, "0.000042");
}

TEST_F(LedgerSchemaTest, FilesArePrivateAndMissingFoldersAreCreatedPrivate) {
  // Appending a receipt makes sure the -wal and -shm companions exist before their modes are
  // checked.
  appendNext("rcpt_1");
  for (const char *suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(file().string() + suffix), 0600u) << suffix;
  }

  // An existing file and its companions with wider permissions are tightened at opening.
  store_.reset();
  // Neither a nor b exists yet, so opening must create both folders with mode 0700.
  const auto nested = std::filesystem::path(dir_.path().toStdString()) / "a" / "b" / "ledger.sqlite";
  auto other = test::runTask(SQLiteLedgerStore::open(nested, clock_));
  EXPECT_EQ(modeOf(nested.parent_path()), 0700u);
  EXPECT_EQ(modeOf(nested.parent_path().parent_path()), 0700u);
  EXPECT_EQ(modeOf(nested), 0600u);
  other.reset();
  ::chmod(file().c_str(), 0644);
  store_ = open();
  EXPECT_EQ(modeOf(file()), 0600u);
}

// XDG_DATA_HOME is pointed into the test folder so defaultFile resolves there. The old value is
// saved and restored at the end; only EXPECTs come before that, so the restore still runs after a
// failed check.
TEST_F(LedgerSchemaTest, DefaultFileIsInTheStorageFolder) {
  store_.reset();
  const std::string data = dir_.path().toStdString() + "/xdg";
  const char *old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_EQ(SQLiteLedgerStore::defaultFile(), std::filesystem::path(data) / "Corvane" / "mac-ledger-v2.sqlite");
  // Passing std::nullopt makes open use defaultFile, which also creates the folder with owner-only
  // permissions.
  auto store = test::runTask(SQLiteLedgerStore::open(std::nullopt, clock_));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "Corvane" / "mac-ledger-v2.sqlite"));
  EXPECT_EQ(modeOf(std::filesystem::path(data) / "Corvane"), 0700u);
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(LedgerSchemaTest, NewerFileIsRefusedAndLeftUntouched) {
  store_.reset();
  // Both journal modes are tried, because a WAL file could be opened differently from a
  // rollback-journal file.
  for (const char *journal : {"DELETE", "WAL"}) {
    const auto path = std::filesystem::path(dir_.path().toStdString()) / (std::string("v3-") + journal + ".sqlite");
    {
      // The inner scope closes this connection before the bytes are read, so the snapshot reflects
      // what was written.
      SQLiteDB raw(path);
      raw.executeScript(std::string("PRAGMA journal_mode = ") + journal +
                        "; CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 3;");
    }
    const std::string before = bytesOf(path);
    // Compares the whole file byte for byte, so the refusal must happen without writing anything,
    // not even a journal mode or header change.
    EXPECT_EQ(errorOf<LedgerError>(SQLiteLedgerStore::open(path, clock_)), LedgerError(Kind::unsupportedVersion))
        << journal;
    EXPECT_EQ(bytesOf(path), before) << journal;
    EXPECT_EQ(SQLiteDB(path).integer("PRAGMA user_version"), 3);
  }
}

TEST_F(LedgerSchemaTest, ReceiptsAreAppendOnlyAndOneSignerCannotFork) {
  const ReceiptV2 first = appendNext("rcpt_1");
  for (const char *sql : {"UPDATE receipts_v2 SET latency_ms = 1", "DELETE FROM receipts_v2"}) {
    // Both statements are stopped by triggers that raise SQLITE_CONSTRAINT with this exact
    // message.
    EXPECT_EQ(rawExec(file(), sql), std::make_pair(SQLITE_CONSTRAINT, std::string("receipts_v2 is append-only")))
        << sql;
  }
  try {
    SQLiteDB(file()).execute("DELETE FROM receipts_v2 WHERE id = ?", {first.id});
    ADD_FAILURE() << "a receipt was deleted";
  } catch (const SQLiteFailure &failure) {
    // Through the SQLiteDB wrapper the same refusal surfaces as SQLiteFailure with code 19
    // (SQLITE_CONSTRAINT) and operation name "execute".
    EXPECT_EQ(failure, SQLiteFailure(19, "execute"));
  }

  // Two receipts of one key id may not share a predecessor; different key ids may.
  auto insert = [&](const char *id, const char *kid) {
    return rawExec(file(), (std::string("INSERT INTO receipts_v2 (id, signer_kind, signer_kid, kind, status, platform, "
                                        "route_mode, privacy_tier, latency_ms, created_at, prev_hash, self_hash, "
                                        "receipt_json) VALUES ('") +
                            id + "', 'device', '" + kid +
                            "', 'single', 'ok', 'macos', 'fast', 'public', 1, 't', 'p', 's', '{}')")
                               .c_str())
        .first;
  };
  // x1 and x2 share kid_a and prev_hash 'p', so x2 is refused. x3 uses kid_b with the same 'p' and
  // is accepted. That gives 3 rows: first, x1 and x3.
  EXPECT_EQ(insert("x1", "kid_a"), SQLITE_OK);
  EXPECT_EQ(insert("x2", "kid_a"), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert("x3", "kid_b"), SQLITE_OK);
  EXPECT_EQ(SQLiteDB(file()).integer("SELECT COUNT(*) FROM receipts_v2"), 3);
}

TEST_F(LedgerSchemaTest, ConstraintsOfTheOtherTables) {
  // Each statement breaks exactly one rule: cap above the bound, negative cap, hard stop turned
  // off, a second singleton, negative worst amount, an unknown state 'open', approx 2, and a
  // second consents singleton.
  const char *refused[] = {
      "UPDATE spend_caps_v2 SET monthly_micros = 1000000000001",
      "UPDATE spend_caps_v2 SET monthly_micros = -1",
      "UPDATE spend_caps_v2 SET hard_stop = 0",
      "INSERT INTO spend_caps_v2 (singleton, updated_at) VALUES (2, 't')",
      "INSERT INTO spend_reservations (id, period, worst_micros, state, created_at) VALUES ('r', 'p', -1, 'held', 't')",
      "INSERT INTO spend_reservations (id, period, worst_micros, state, created_at) VALUES ('r', 'p', 1, 'open', 't')",
      "INSERT INTO quota_counters (pool, approx, updated_at) VALUES ('p', 2, 't')",
      "INSERT INTO consents (singleton, consent_json) VALUES (2, '{}')",
  };
  for (const char *sql : refused) EXPECT_EQ(rawExec(file(), sql).first, SQLITE_CONSTRAINT) << sql;
  EXPECT_EQ(rawExec(file(), "INSERT INTO quota_counters (pool, approx, updated_at) VALUES ('p', 1, 't')").first,
            SQLITE_OK);
  // The store can read back a counter row that was written outside it.
  EXPECT_EQ(test::runTask(store_->quota("p", std::nullopt)).value().updatedAt, "t");
}

TEST_F(LedgerSchemaTest, FailedOpeningLeavesNoSchemaAndNoStore) {
  store_.reset();
  const auto path = std::filesystem::path(dir_.path().toStdString()) / "fresh.sqlite";
  struct Case {
    Point point;
    const char *prefix;
    int code;
    SQLiteFailure expected;
  };
  // Each case fails a different step of the first opening: creating receipts_v2, setting the
  // journal mode, the final COMMIT, and opening the file itself. Each expected failure carries a
  // code and an operation name.
  const Case cases[] = {
      {Point::exec, "\nCREATE TABLE receipts_v2", 13, SQLiteFailure(13, "execute_schema")},
      {Point::exec, "PRAGMA journal_mode", 10, SQLiteFailure(10, "execute_schema")},
      {Point::step, "COMMIT", 5, SQLiteFailure(5, "execute")},
      {Point::open, "", 14, SQLiteFailure(14, "open")},
  };
  for (const auto &c : cases) {
    ScopedSQLiteFault fault(c.point, c.prefix, c.code);
    EXPECT_EQ(errorOf<SQLiteFailure>(SQLiteLedgerStore::open(path, clock_)), c.expected) << c.prefix;
    // hits() of 1 shows that the injected fault fired exactly once for this opening.
    EXPECT_EQ(fault.hits(), 1) << c.prefix;
  }
  {
    SQLiteDB raw(path);
    // After all four failures the file has user_version 0 and an empty sqlite_master, so each
    // failed opening was rolled back whole.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM sqlite_master"), 0);
  }
  // With no fault active, the same path then migrates fully to the current schema.
  auto store = test::runTask(SQLiteLedgerStore::open(path, clock_));
  EXPECT_EQ(SQLiteDB(path).integer("PRAGMA user_version"), Migrations::schemaVersion);
}

} // namespace
} // namespace corvane
