#pragma once

// The one SQLite access layer of the application's databases: a thin owner of one open
// connection. Statements are prepared with positional "?" parameters bound from a small tagged
// value (text, integer or null) and stepped; each is reset before the call returns and kept
// prepared for the next call with the same SQL text (up to a bound), so that a repeated statement
// is not compiled again. Every
// failure SQLite reports becomes a `SQLiteFailure` carrying SQLite's primary result code and a
// short label of the operation that failed. The layer knows nothing of any schema.
//
// The connection is opened read-write, create, full-mutex, with a 5-second busy timeout. The
// object has no lock of its own: its owner (a serialised store) makes one call at a time.

#include <QString>

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

/// A failure reported by SQLite: its primary result code (0 where SQLite reported success but
/// produced nothing usable) and the operation that failed: "open", "prepare", "bind", "execute",
/// "query" or "execute_schema".
class SQLiteFailure : public std::exception {
public:
  SQLiteFailure(int code, std::string operation) : code_(code), operation_(std::move(operation)) {
    message_ = "SQLite failure " + std::to_string(code_) + " (" + operation_ + ")";
  }

  int code() const noexcept { return code_; }
  const std::string &operation() const noexcept { return operation_; }
  /// The code and operation, for diagnostics.
  const char *what() const noexcept override { return message_.c_str(); }
  /// One plain sentence for the user.
  QString userMessage() const;

  bool operator==(const SQLiteFailure &other) const noexcept {
    return code_ == other.code_ && operation_ == other.operation_;
  }

private:
  int code_;
  std::string operation_;
  std::string message_;
};

class SQLiteDB final {
public:
  /// The flags every connection is opened with: read-write, create, full mutex (0x10006).
  static constexpr int kOpenFlags = 0x2 | 0x4 | 0x10000;
  /// How long a statement waits for another connection's lock before failing with code 5.
  static constexpr int kBusyTimeoutMillis = 5000;

  /// The value bound to one "?" parameter: text (bound as its UTF-8 bytes with their explicit
  /// length, copied by SQLite; the empty string stays an empty text), a signed 64-bit integer,
  /// or null. Absent optionals bind as null.
  class Value {
  public:
    enum class Kind { text, integer, null };

    Value(std::nullptr_t) noexcept : storage_(std::monostate{}) {}    // NOLINT
    Value(std::string text) : storage_(std::move(text)) {}            // NOLINT
    Value(std::string_view text) : storage_(std::string(text)) {}     // NOLINT
    Value(const char *text) : storage_(std::string(text)) {}          // NOLINT
    Value(const QString &text) : storage_(text.toStdString()) {}      // NOLINT
    template <std::integral I>
      requires(!std::same_as<I, bool> && (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t)))
    Value(I number) noexcept : storage_(static_cast<std::int64_t>(number)) {} // NOLINT
    Value(bool) = delete;
    template <typename T>
      requires std::constructible_from<Value, const T &>
    Value(const std::optional<T> &value) : Value(value ? Value(*value) : Value(nullptr)) {} // NOLINT

    static Value text(std::string text) { return Value(std::move(text)); }
    static Value integer(std::int64_t number) { return Value(number); }
    static Value null() { return Value(nullptr); }

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    /// The text of a text value (empty for the other kinds).
    const std::string &textValue() const;
    /// The number of an integer value (0 for the other kinds).
    std::int64_t integerValue() const noexcept;

    bool operator==(const Value &) const = default;

  private:
    std::variant<std::string, std::int64_t, std::monostate> storage_;
  };

  /// The current result row of a statement being stepped; valid only during the mapper call
  /// that receives it. Columns are numbered from 0.
  class Row {
  public:
    /// The column's text, absent for SQL NULL. The bytes are UTF-8 with every invalid sequence
    /// replaced by U+FFFD, never a failure.
    std::optional<std::string> text(int column) const;
    /// The same text as a QString.
    std::optional<QString> string(int column) const;
    /// The column as a signed 64-bit integer (SQLite's usual conversion of other types), absent
    /// for SQL NULL.
    std::optional<std::int64_t> int64(int column) const;

  private:
    friend class SQLiteDB;
    explicit Row(sqlite3_stmt *statement) : statement_(statement) {}
    sqlite3_stmt *statement_;
  };

  /// Opens (and creates) the database file with kOpenFlags | extraFlags and sets the busy
  /// timeout. Throws SQLiteFailure(code, "open"); a folder that does not exist gives code 14.
  explicit SQLiteDB(const std::filesystem::path &file, int extraFlags = 0);

  /// Why an existing database could not be opened for writing, judged from the failure of that
  /// opening: SQLite's code 13 (the disk is full) or 8 (the storage is read-only); none when the
  /// file does not exist or the failure has another cause.
  static std::optional<int> unwritableCause(const std::exception_ptr &failure, const std::filesystem::path &file);
  /// Opens an existing database for reading only, creating no file (no write-ahead log files
  /// either). Every statement that would write fails with SQLiteFailure(`cause`, "execute"), so
  /// the user learns why nothing can be saved.
  static std::unique_ptr<SQLiteDB> openReadOnly(const std::filesystem::path &file, int cause);
  /// After opening `file` for writing failed with `failure`: the database opened by
  /// `openReadOnly` when the failure says the storage cannot be written and the file already
  /// holds a database (a schema version above 0). Otherwise `failure` is thrown again.
  static std::unique_ptr<SQLiteDB> openReadOnlyAfter(const std::exception_ptr &failure,
                                                     const std::filesystem::path &file);
  /// The cause every write fails with on a read-only connection; none when writes are possible.
  std::optional<int> readOnlyCause() const noexcept { return readOnlyCause_; }
  /// Closes the connection.
  ~SQLiteDB();
  SQLiteDB(const SQLiteDB &) = delete;
  SQLiteDB &operator=(const SQLiteDB &) = delete;

  /// Runs the first statement of `sql` once; it must finish without yielding a row. Returns the
  /// number of rows it changed. Any other step result fails with (code, "execute").
  std::int64_t execute(std::string_view sql, const std::vector<Value> &values = {});

  /// Runs the first statement of `sql` to its end and maps every row. A step result other than
  /// a row or done fails with (code, "query"); a mapper failure stops the stepping and is passed
  /// on unchanged.
  template <typename Mapper>
  auto query(std::string_view sql, const std::vector<Value> &values, Mapper &&mapper)
      -> std::vector<std::invoke_result_t<Mapper &, const Row &>> {
    std::vector<std::invoke_result_t<Mapper &, const Row &>> results;
    forEachRow(sql, values, [&](const Row &row) { results.push_back(mapper(row)); });
    return results;
  }

  /// Column 0 of the first row (NULL reads as 0), or 0 when there is no row. For pragmas that
  /// return a number and COUNT(*) queries.
  std::int64_t integer(std::string_view sql, const std::vector<Value> &values = {});

  /// Runs every statement of `sql` (no parameters). Non-zero fails with (code, "execute_schema").
  void executeScript(std::string_view sql);

  /// Runs `body` inside BEGIN IMMEDIATE ... COMMIT and returns its result. A failing BEGIN is
  /// passed on as is. When the body or COMMIT fails, the transaction is rolled back (a failing
  /// rollback is ignored) and the body's or COMMIT's own failure is passed on. Not nestable.
  template <typename Body>
  auto transaction(Body &&body) -> std::invoke_result_t<Body &> {
    if (readOnlyCause_) throw SQLiteFailure(*readOnlyCause_, "execute");
    execute("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
        body();
        execute("COMMIT");
      } else {
        auto result = body();
        execute("COMMIT");
        return result;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }

  /// Copies the write-ahead log into the database and truncates it ("PRAGMA
  /// wal_checkpoint(TRUNCATE)"). True when every row reports success (column 0 is 0; NULL reads
  /// as busy); false when another connection kept the log from being truncated.
  bool checkpoint();

  /// Sets permissions 0600 on the database file and on its "-wal", "-shm" and "-journal"
  /// companions, each that exists. Throws std::filesystem::filesystem_error on the first failure.
  static void protectFiles(const std::filesystem::path &file);

  /// A testing seam: where a fault can be injected.
  enum class FaultPoint { open, prepare, bind, step, exec };
  /// Consulted before each SQLite call of the given kind, with the statement's SQL text (the
  /// file path for `open`). Returning 0 lets the call run; any other number is used as that
  /// call's result code instead of calling SQLite (so 100 or 101 fake a row or done).
  using FaultHook = std::function<int(FaultPoint point, std::string_view sql)>;
  /// Installs a process-wide hook (an empty function removes it).
  static void setFaultHook(FaultHook hook);

private:
  struct Statement;
  struct CachedStatement {
    sqlite3_stmt *handle = nullptr;
    bool inUse = false;
  };
  /// How many distinct statements stay prepared; others are prepared per call.
  static constexpr std::size_t kMaxCachedStatements = 64;
  Statement prepare(std::string_view sql, const std::vector<Value> &values);
  void forEachRow(std::string_view sql, const std::vector<Value> &values,
                  const std::function<void(const Row &)> &visit);
  void rollback() noexcept;
  int step(Statement &statement);

  SQLiteDB() = default;

  sqlite3 *handle_ = nullptr;
  std::map<std::string, CachedStatement, std::less<>> cache_;
  std::optional<int> readOnlyCause_;
};

} // namespace corvane
