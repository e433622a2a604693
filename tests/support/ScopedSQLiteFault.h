#pragma once

// Fault injection for the SQLite access layer in tests: while an object lives, the chosen call
// (the Nth one whose SQL text starts with a prefix, counted from 1) reports an SQLite result
// code instead of running. Tests run one at a time, so the process-wide hook is safe here.

#include "SQLite/SQLiteDB.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::test {

class ScopedSQLiteFault {
public:
  /// Makes the `nth` call at `point` whose SQL starts with `sqlPrefix` (every SQL when empty)
  /// fail with `code`; with `repeat`, that call and every later matching one fail.
  ScopedSQLiteFault(SQLiteDB::FaultPoint point, std::string sqlPrefix, int code, int nth = 1, bool repeat = false)
      : hits_(std::make_shared<std::atomic<int>>(0)) {
    auto hits = hits_;
    SQLiteDB::setFaultHook([=](SQLiteDB::FaultPoint at, std::string_view sql) {
      if (at != point || sql.substr(0, sqlPrefix.size()) != sqlPrefix) return 0;
      const int seen = ++*hits;
      return (seen == nth || (repeat && seen > nth)) ? code : 0;
    });
  }
  ~ScopedSQLiteFault() { SQLiteDB::setFaultHook({}); }
  ScopedSQLiteFault(const ScopedSQLiteFault &) = delete;
  ScopedSQLiteFault &operator=(const ScopedSQLiteFault &) = delete;

  /// How many matching calls were seen.
  int hits() const { return hits_->load(); }

private:
  std::shared_ptr<std::atomic<int>> hits_;
};

} // namespace corvane::test
