/*
 * Implements the SQLite layer declared in SQLiteDB.h: opening a connection (writable, or read-only
 * after a failed writable open), preparing statements through a bounded cache keyed by SQL text,
 * binding tagged values, stepping, and turning failures into SQLiteFailure. Every open, prepare,
 * bind, step and exec first passes through injectedFault, so a process-wide test hook can replace
 * its result. A Statement owns each prepared handle for the length of one call; on destruction it
 * resets a cached handle for reuse or finalises a one-off one. A read-only connection carries a
 * cause code that rejects any writing statement before it is stepped.
 */
#include "SQLite/SQLiteDB.h"

#include <QByteArrayView>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reported for a text value longer than INT_MAX bytes, which the int length of sqlite3_bind_text
// cannot express.
constexpr int kTooBig = 18; // SQLITE_TOOBIG

// Lets injectedFault skip the mutex when no hook is installed; it pairs with the release store in
// setFaultHook.
std::atomic<bool> faultHookInstalled{false};
std::mutex faultHookMutex;
SQLiteDB::FaultHook faultHook;

/// The injected result code for this call, or 0 to let SQLite run it.
int injectedFault(SQLiteDB::FaultPoint point, std::string_view sql) {
  if (!faultHookInstalled.load(std::memory_order_acquire)) return 0;
  SQLiteDB::FaultHook hook;
  {
    std::lock_guard lock(faultHookMutex);
    // The hook is copied under the lock and called outside it. A hook may therefore call
    // setFaultHook without deadlocking on the non-recursive mutex, and a concurrent replacement
    // cannot destroy the function while it runs.
    hook = faultHook;
  }
  return hook ? hook(point, sql) : 0;
}

} // namespace

QString SQLiteFailure::userMessage() const {
  // Codes outside these cases get the general sentence, including an extended code that was not
  // reduced to its primary byte.
  switch (code_) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return QStringLiteral("The local database is in use by another program. Try again in a moment.");
  case SQLITE_FULL:
    return QStringLiteral("The disk is full.");
  case SQLITE_READONLY:
    return QStringLiteral("The storage folder is read-only.");
  case SQLITE_CANTOPEN:
    return QStringLiteral("The local database could not be opened.");
  default:
    return QStringLiteral("The local database could not be read or written.");
  }
}

const std::string &SQLiteDB::Value::textValue() const {
  // A static empty string keeps the returned reference valid for integer and null values.
  static const std::string empty;
  const auto *text = std::get_if<std::string>(&storage_);
  return text ? *text : empty;
}

std::int64_t SQLiteDB::Value::integerValue() const noexcept {
  const auto *number = std::get_if<std::int64_t>(&storage_);
  return number ? *number : 0;
}

std::optional<std::string> SQLiteDB::Row::text(int column) const {
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
  if (!bytes) return std::nullopt;
  // The byte count is read after sqlite3_column_text, so it matches the text that call produced.
  const int count = sqlite3_column_bytes(statement_, column);
  const QByteArrayView view(bytes, count);
  // Valid UTF-8 is copied unchanged. Otherwise QString decoding replaces each invalid sequence
  // with U+FFFD, and the result is encoded back to UTF-8.
  if (view.isValidUtf8()) return std::string(bytes, static_cast<std::size_t>(count));
  return QString::fromUtf8(view).toStdString();
}

std::optional<QString> SQLiteDB::Row::string(int column) const {
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
  if (!bytes) return std::nullopt;
  const int count = sqlite3_column_bytes(statement_, column);
  return QString::fromUtf8(QByteArrayView(bytes, count));
}

std::optional<std::int64_t> SQLiteDB::Row::int64(int column) const {
  // The type is checked first because sqlite3_column_int64 reads NULL as 0, which could not be
  // told apart from a stored 0.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

/// A prepared statement for one call: reset and unbound for reuse when it goes out of scope if
/// it is kept prepared, finalised otherwise.
struct SQLiteDB::Statement {
  sqlite3_stmt *handle = nullptr;
  std::string_view sql;
  // Non-null only when the handle belongs to the cache; the destructor then resets it instead of
  // finalising it.
  CachedStatement *cached = nullptr;

  Statement(sqlite3_stmt *statement, std::string_view text, CachedStatement *entry)
      : handle(statement), sql(text), cached(entry) {
    // Marking the entry busy makes a nested prepare of the same SQL get its own one-off statement.
    if (cached) cached->inUse = true;
  }
  // Clearing the source means exactly one destructor resets or finalises the handle.
  Statement(Statement &&other) noexcept
      : handle(std::exchange(other.handle, nullptr)), sql(other.sql), cached(std::exchange(other.cached, nullptr)) {}
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  Statement &operator=(Statement &&) = delete;
  ~Statement() {
    if (cached) {
      // Resetting and clearing bindings lets the next call start from the first row with every
      // parameter null.
      sqlite3_reset(handle);
      sqlite3_clear_bindings(handle);
      cached->inUse = false;
    } else if (handle) {
      sqlite3_finalize(handle);
    }
  }
};

SQLiteDB::SQLiteDB(const std::filesystem::path &file, int extraFlags) {
  const std::string path = file.string();
  sqlite3 *connection = nullptr;
  int rc = injectedFault(FaultPoint::open, path);
  if (rc == SQLITE_OK) rc = sqlite3_open_v2(path.c_str(), &connection, kOpenFlags | extraFlags, nullptr);
  // SQLite can fail and still return a handle, which must be closed.
  if (rc != SQLITE_OK || !connection) {
    if (connection) sqlite3_close(connection);
    throw SQLiteFailure(rc, "open");
  }
  // SQLite quietly opens a file it may not write for reading only; every write would then fail
  // later, after the caller has been told the store is writable. Such a file is unwritable now.
  if (((kOpenFlags | extraFlags) & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(connection, "main") == 1) {
    sqlite3_close(connection);
    throw SQLiteFailure(SQLITE_READONLY, "open");
  }
  handle_ = connection;
  sqlite3_busy_timeout(handle_, kBusyTimeoutMillis);
}

std::optional<int> SQLiteDB::unwritableCause(const std::exception_ptr &failure, const std::filesystem::path &file) {
  std::error_code missing;
  // The error_code overload keeps a missing or unreadable path from throwing; either case yields
  // no cause.
  if (!std::filesystem::is_regular_file(file, missing)) return std::nullopt;
  int code = 0;
  int error = 0;
  try {
    std::rethrow_exception(failure);
  } catch (const SQLiteFailure &sqlite) {
    // Masking keeps the primary byte, so every extended read-only or I/O variant compares equal to
    // its primary code.
    code = sqlite.code() & 0xFF;
  } catch (const std::filesystem::filesystem_error &filesystem) {
    error = filesystem.code().value();
  } catch (...) {
    return std::nullopt;
  }
  if (code == SQLITE_FULL || error == ENOSPC || error == EDQUOT) return SQLITE_FULL;
  if (code == SQLITE_READONLY || error == EROFS || error == EACCES || error == EPERM) return SQLITE_READONLY;
  // A filesystem_error leaves code at 0, so an errno not matched above ends here with no cause.
  if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR && code != SQLITE_PERM) return std::nullopt;
  // SQLite could not create or write a file: ask the file system which cause it is.
  struct statvfs info {};
  // If statvfs fails, only the access check below decides.
  if (::statvfs(file.parent_path().c_str(), &info) == 0) {
    if (info.f_flag & ST_RDONLY) return SQLITE_READONLY;
    if (info.f_bavail == 0) return SQLITE_FULL;
  }
  if (::access(file.parent_path().c_str(), W_OK) != 0) return SQLITE_READONLY;
  return std::nullopt;
}

std::unique_ptr<SQLiteDB> SQLiteDB::openReadOnly(const std::filesystem::path &file, int cause) {
  // A log left by an earlier session may hold committed rows, and is read through; without one
  // the file is opened as immutable, so that SQLite creates no companion file at all.
  std::error_code ignored;
  // On error, file_size returns the largest uintmax_t value, which is above 0. Without the
  // !ignored test, an unreadable log would count as present.
  const bool hasLog = std::filesystem::file_size(file.string() + "-wal", ignored) > 0 && !ignored;
  // QUrl percent-encodes the path so the query string can be appended; SQLITE_OPEN_URI makes
  // SQLite parse it.
  const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded() +
                         (hasLog ? QByteArrayLiteral("?mode=ro") : QByteArrayLiteral("?mode=ro&immutable=1"));
  sqlite3 *connection = nullptr;
  int rc = injectedFault(FaultPoint::open, file.string());
  if (rc == SQLITE_OK) {
    rc = sqlite3_open_v2(uri.constData(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI,
                         nullptr);
  }
  if (rc != SQLITE_OK || !connection) {
    if (connection) sqlite3_close(connection);
    throw SQLiteFailure(rc, "open");
  }
  std::unique_ptr<SQLiteDB> db(new SQLiteDB());
  db->handle_ = connection;
  // Setting the cause makes execute, forEachRow, executeScript and transaction refuse writes.
  db->readOnlyCause_ = cause;
  sqlite3_busy_timeout(connection, kBusyTimeoutMillis);
  return db;
}

std::unique_ptr<SQLiteDB> SQLiteDB::openReadOnlyAfter(const std::exception_ptr &failure,
                                                     const std::filesystem::path &file) {
  const std::optional<int> cause = unwritableCause(failure, file);
  // A failure that does not point to unwritable storage is passed on unchanged.
  if (!cause) std::rethrow_exception(failure);
  std::unique_ptr<SQLiteDB> db;
  try {
    db = openReadOnly(file, *cause);
    // A file created by the failed opening holds nothing to read.
    if (db->integer("PRAGMA user_version") == 0) db.reset();
  } catch (...) {
    // Any failure on the read-only path is dropped, so the caller sees the original failure.
    db.reset();
  }
  if (!db) std::rethrow_exception(failure);
  return db;
}

SQLiteDB::~SQLiteDB() {
  // Cached statements are finalised first because SQLite refuses to close a connection that still
  // has unfinalised statements.
  for (auto &[sql, entry] : cache_) sqlite3_finalize(entry.handle);
  sqlite3_close(handle_);
}

SQLiteDB::Statement SQLiteDB::prepare(std::string_view sql, const std::vector<Value> &values) {
  sqlite3_stmt *raw = nullptr;
  CachedStatement *entry = nullptr;
  int rc = injectedFault(FaultPoint::prepare, sql);
  if (rc == SQLITE_OK) {
    // The transparent std::less<> comparator finds the entry from the string_view without building
    // a string.
    const auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second.inUse) {
      entry = &found->second;
      raw = entry->handle;
    } else {
      // A statement already running (the same SQL inside a row visitor) gets a one-off copy.
      const bool keep = found == cache_.end() && cache_.size() < kMaxCachedStatements;
      const std::string text(sql);
      rc = sqlite3_prepare_v3(handle_, text.c_str(), -1, keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
      // The entry's address stays valid because std::map nodes never move.
      if (rc == SQLITE_OK && raw && keep) entry = &cache_.emplace(text, CachedStatement{raw, false}).first->second;
    }
  }
  // The Statement is built before any throw, so the handle is released on every exit, including a
  // bind failure.
  Statement statement(raw, sql, entry);
  if (rc != SQLITE_OK || !raw) throw SQLiteFailure(rc, "prepare");

  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1: values[0] binds to the first "?".
    const int index = static_cast<int>(i) + 1;
    const Value &value = values[i];
    rc = injectedFault(FaultPoint::bind, sql);
    if (rc == SQLITE_OK) {
      switch (value.kind()) {
      case Value::Kind::text: {
        const std::string &bytes = value.textValue();
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
          rc = kTooBig;
          break;
        }
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the Value need not outlive the call.
        rc = sqlite3_bind_text(raw, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      case Value::Kind::integer:
        rc = sqlite3_bind_int64(raw, index, static_cast<sqlite3_int64>(value.integerValue()));
        break;
      case Value::Kind::null:
        rc = sqlite3_bind_null(raw, index);
        break;
      }
    }
    if (rc != SQLITE_OK) throw SQLiteFailure(rc, "bind");
  }
  return statement;
}

int SQLiteDB::step(Statement &statement) {
  const int injected = injectedFault(FaultPoint::step, statement.sql);
  if (injected != SQLITE_OK) return injected;
  return sqlite3_step(statement.handle);
}

std::int64_t SQLiteDB::execute(std::string_view sql, const std::vector<Value> &values) {
  Statement statement = prepare(sql, values);
  // The check runs before stepping, so a rejected statement has written nothing.
  if (readOnlyCause_ && !sqlite3_stmt_readonly(statement.handle)) throw SQLiteFailure(*readOnlyCause_, "execute");
  const int rc = step(statement);
  // A statement that yields a row (SQLITE_ROW) also fails here.
  if (rc != SQLITE_DONE) throw SQLiteFailure(rc, "execute");
  return sqlite3_changes(handle_);
}

void SQLiteDB::forEachRow(std::string_view sql, const std::vector<Value> &values,
                          const std::function<void(const Row &)> &visit) {
  Statement statement = prepare(sql, values);
  if (readOnlyCause_ && !sqlite3_stmt_readonly(statement.handle)) throw SQLiteFailure(*readOnlyCause_, "execute");
  for (;;) {
    const int rc = step(statement);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) throw SQLiteFailure(rc, "query");
    // The Row wraps the live handle and is valid only until the next step.
    visit(Row(statement.handle));
  }
}

std::int64_t SQLiteDB::integer(std::string_view sql, const std::vector<Value> &values) {
  std::optional<std::int64_t> first;
  forEachRow(sql, values, [&](const Row &row) {
    // Only the first row is kept, with NULL read as 0; later rows are stepped and ignored.
    if (!first) first = row.int64(0).value_or(0);
  });
  return first.value_or(0);
}

void SQLiteDB::executeScript(std::string_view sql) {
  // A script is refused outright because its statements are not checked one by one.
  if (readOnlyCause_) throw SQLiteFailure(*readOnlyCause_, "execute_schema");
  const std::string text(sql);
  int rc = injectedFault(FaultPoint::exec, sql);
  if (rc == SQLITE_OK) rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SQLiteFailure(rc, "execute_schema");
}

void SQLiteDB::rollback() noexcept {
  try {
    // ROLLBACK goes through the statement cache, and its step result is ignored.
    Statement statement = prepare("ROLLBACK", {});
    (void)step(statement);
  } catch (...) {
    // The failure that led here is the one the caller sees.
  }
}

bool SQLiteDB::checkpoint() {
  bool truncated = false;
  bool anyRow = false;
  // Example: the row (0, 12, 12) gives true, and a first column of 1 (busy) gives false. With no
  // row at all, anyRow stays false and the result is false.
  forEachRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](const Row &row) {
    if (!anyRow) truncated = true;
    anyRow = true;
    if (row.int64(0).value_or(1) != 0) truncated = false;
  });
  return truncated;
}

void SQLiteDB::protectFiles(const std::filesystem::path &file) {
  const std::string base = file.string();
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string path = base + suffix;
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0) continue;
    const int error = errno;
    // A companion that does not exist is skipped; any other error stops the loop.
    if (error == ENOENT) continue;
    throw std::filesystem::filesystem_error("cannot set file permissions", std::filesystem::path(path),
                                            std::error_code(error, std::generic_category()));
  }
}

void SQLiteDB::setFaultHook(FaultHook hook) {
  std::lock_guard lock(faultHookMutex);
  faultHook = std::move(hook);
  // The flag follows whether a function is stored, so an empty hook turns the fast path back on.
  faultHookInstalled.store(static_cast<bool>(faultHook), std::memory_order_release);
}

} // namespace corvane
