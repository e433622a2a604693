// Receipt ledger hot paths: appending a signed receipt through the store (against a bare SQLite
// insert-and-commit of the same row size on the same kind of file), listing 200 receipts out
// of 100,000, and reading the cap. Files live in a temporary folder on the local disk.
//
// Append and the bare insert report p50_ms and p99_ms counters over their iterations. The list
// and cap benchmarks also report process CPU time, which counts the store's worker thread and
// stays meaningful when the machine is busy.

#include "support/BenchPercentiles.h"
#include "CoroHarness.h"
#include "SampleReceipts.h"

#include "Crypto/JCS.h"
#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Models/WireDate.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "SQLite/SQLiteDB.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

const Ed25519SeedSigner &benchSigner() {
  static const Ed25519SeedSigner signer("dev_01JBENCHKEY000000000000000", std::string(32, '\x05'));
  return signer;
}

std::filesystem::path freshFile(QTemporaryDir &dir, const char *name) {
  return std::filesystem::path(dir.path().toStdString()) / name;
}

using corvane::bench::reportPercentiles;

/// A full receipt for position `i`, linked to `prevHash` and signed.
ReceiptV2 nextReceipt(std::int64_t i, std::string prevHash) {
  ReceiptV2 receipt = test::fullReceipt("rcpt_bench_" + std::to_string(i));
  receipt.createdAt = WireDate::format(std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000 + i)));
  receipt.prevHash = std::move(prevHash);
  return ReceiptVerifier::sign(receipt, benchSigner());
}

// One append through the store (hash, chain checks, insert, commit, worker round trip). The
// next receipt is signed outside the timed part.
void BM_LedgerAppend(benchmark::State &state) {
  QTemporaryDir dir;
  auto store = test::runTask(SQLiteLedgerStore::open(freshFile(dir, "append.sqlite")));
  std::string last(ReceiptVerifier::genesisHash);
  std::vector<double> millis;
  std::int64_t i = 0;
  for (auto _ : state) {
    const ReceiptV2 receipt = nextReceipt(i++, last);
    const auto start = Clock::now();
    test::runTask(store->append(receipt));
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1000.0);
    last = ReceiptVerifier::hash(receipt);
  }
  reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_LedgerAppend)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

// The baseline: the same 21 values of the same sizes inserted with a reused prepared statement
// in BEGIN IMMEDIATE ... COMMIT on a WAL file with the same settings, straight on SQLite. With
// `indexed`, the table also carries the ledger's three indexes (time, pool and time, unique
// chain link), so each commit writes as many index pages as a ledger append does.
void bareInsertCommit(benchmark::State &state, bool indexed) {
  QTemporaryDir dir;
  const auto path = freshFile(dir, "bare.sqlite");
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLiteDB::kOpenFlags, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE t (id TEXT PRIMARY KEY, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT, c8 TEXT, "
               "c9 TEXT, c10 TEXT, c11 TEXT, c12 TEXT, c13 INTEGER, c14 INTEGER, c15 INTEGER, c16 INTEGER, "
               "c17 INTEGER, created_at TEXT, prev_hash TEXT, self_hash TEXT, receipt_json TEXT)",
               nullptr, nullptr, nullptr);
  if (indexed) {
    sqlite3_exec(db,
                 "CREATE INDEX t_created ON t (created_at DESC); CREATE INDEX t_pool ON t (c11, created_at DESC); "
                 "CREATE UNIQUE INDEX t_chain ON t (c3, prev_hash);",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1,
                     &insert, nullptr);
  const ReceiptV2 sample = nextReceipt(0, std::string(ReceiptVerifier::genesisHash));
  const std::string json = JCS::canonicalize(sample);
  const std::string hash = ReceiptVerifier::hash(sample);
  const char *texts[] = {"device", "dev_01JBENCHKEY000000000000000", "orchestrated_child", "rcpt_01JPARENT0000000000000",
                         "ok", "macos", "auto_save", "llama-3.3-70b-versatile", "groq", "byok_free", "provider"};
  std::vector<double> millis;
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string id = "rcpt_bench_" + std::to_string(i);
    const std::string created = WireDate::format(std::chrono::system_clock::time_point(std::chrono::seconds(i)));
    // Each row links to a different predecessor, as a chain does (same length as a hash).
    std::string prev = hash;
    const std::string position = std::to_string(i);
    prev.replace(prev.size() - position.size(), position.size(), position);
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    for (int c = 0; c < 11; ++c) sqlite3_bind_text(insert, c + 2, texts[c], -1, SQLITE_TRANSIENT);
    for (int c = 13; c <= 17; ++c) sqlite3_bind_int64(insert, c, 1000 + c);
    sqlite3_bind_text(insert, 18, created.data(), static_cast<int>(created.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 19, prev.data(), static_cast<int>(prev.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 20, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 21, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1000.0);
    ++i;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  reportPercentiles(state, std::move(millis));
}
void BM_BareSQLiteInsertCommit(benchmark::State &state) { bareInsertCommit(state, false); }
BENCHMARK(BM_BareSQLiteInsertCommit)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_BareSQLiteInsertCommitIndexed(benchmark::State &state) { bareInsertCommit(state, true); }
BENCHMARK(BM_BareSQLiteInsertCommitIndexed)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

/// A ledger file of `rows` receipts (stored as the store stores them, written in bulk) and a
/// month with a few hundred reservations.
struct LargeLedger {
  QTemporaryDir dir;
  std::unique_ptr<SQLiteLedgerStore> store;

  explicit LargeLedger(std::int64_t rows) {
    const auto path = freshFile(dir, "large.sqlite");
    store = test::runTask(SQLiteLedgerStore::open(path));
    SQLiteDB db(path);
    db.transaction([&] {
      const char *pools[] = {"free_cloud", "byok_free", "byok_paid", "referral_credit", "on_device"};
      std::string prev(ReceiptVerifier::genesisHash);
      for (std::int64_t i = 0; i < rows; ++i) {
        ReceiptV2 receipt = test::fullReceipt("rcpt_large_" + std::to_string(i));
        receipt.createdAt = WireDate::format(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + i)));
        receipt.prevHash = prev;
        receipt.sig = std::string(86, 'A');
        const std::string json = JCS::canonicalize(receipt);
        const std::string self = ReceiptVerifier::hash(receipt);
        db.execute("INSERT INTO receipts_v2 (id, signer_kind, signer_kid, kind, parent_id, status, platform, "
                   "route_mode, model_used, provider, pool_source, privacy_tier, input_tokens, output_tokens, "
                   "provider_cost_micros, saved_vs_flagship_micros, latency_ms, created_at, prev_hash, self_hash, "
                   "receipt_json) VALUES (?, 'device', ?, 'orchestrated_child', ?, 'ok', 'macos', 'auto_save', ?, "
                   "'groq', ?, 'provider', 1000, 500, 120, 13880, 1250, ?, ?, ?, ?)",
                   {receipt.id, receipt.signer.kid, *receipt.parentID, *receipt.modelUsed, pools[i % 5],
                    receipt.createdAt, prev, self, json});
        prev = self;
      }
    });
    const std::string period = WireDate::format(std::chrono::system_clock::now()).substr(0, 7);
    db.transaction([&] {
      for (int i = 0; i < 300; ++i) {
        db.execute("INSERT INTO spend_reservations (id, period, worst_micros, actual_micros, state, created_at) "
                   "VALUES (?, ?, 1000, ?, ?, 't')",
                   {"resv_" + std::to_string(i), period, i % 3 == 0 ? Value(nullptr) : Value(900),
                    i % 3 == 0 ? "held" : "settled"});
      }
    });
  }
  using Value = SQLiteDB::Value;
};

LargeLedger &largeLedger() {
  static LargeLedger ledger(100'000);
  return ledger;
}

void BM_LedgerReceipts200(benchmark::State &state) {
  auto &ledger = largeLedger();
  const auto filter = static_cast<ReceiptFilter>(state.range(0));
  for (auto _ : state) {
    auto receipts = test::runTask(ledger.store->receipts(filter, 200, std::nullopt));
    if (receipts.size() != 200) state.SkipWithError("short list");
    benchmark::DoNotOptimize(receipts);
  }
}
BENCHMARK(BM_LedgerReceipts200)
    ->Arg(static_cast<int>(ReceiptFilter::all))
    ->Arg(static_cast<int>(ReceiptFilter::freePool))
    ->Arg(static_cast<int>(ReceiptFilter::byok))
    ->Arg(static_cast<int>(ReceiptFilter::orchestrated))
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_LedgerReceipts200Before(benchmark::State &state) {
  auto &ledger = largeLedger();
  const auto before = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'050'000));
  for (auto _ : state) {
    auto receipts = test::runTask(ledger.store->receipts(ReceiptFilter::all, 200, before));
    if (receipts.size() != 200) state.SkipWithError("short list");
    benchmark::DoNotOptimize(receipts);
  }
}
BENCHMARK(BM_LedgerReceipts200Before)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_LedgerCap(benchmark::State &state) {
  auto &ledger = largeLedger();
  for (auto _ : state) {
    auto policy = test::runTask(ledger.store->cap());
    benchmark::DoNotOptimize(policy);
  }
}
BENCHMARK(BM_LedgerCap)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace corvane
