#pragma once

// The receipt ledger over one SQLite file. The store is a serialised owner: every call runs to
// its end, in call order, on the store's own worker thread, and the caller awaits it, so the
// event-loop thread never waits on SQLite (nor on its busy timeout when another connection holds
// the file). Check-then-write sequences (append, reserve, settle) run in one BEGIN IMMEDIATE
// transaction, so a second connection on the same file can neither fork the chain nor overdraw
// the cap. The clock is read once per call, on the calling thread.

#include "Ledger/LedgerStore.h"
#include "Platform/Clock.h"
#include "SQLite/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class SQLiteDB;

class SQLiteLedgerStore final : public LedgerStore {
public:
  /// The application's ledger file name inside the storage folder.
  static constexpr std::string_view defaultFileName = "mac-ledger-v2.sqlite";
  /// The highest cap: one million dollars in micro-dollars.
  static constexpr std::int64_t maxMonthlyCapMicros = 1'000'000'000'000;

  /// "mac-ledger-v2.sqlite" in the storage folder.
  static std::filesystem::path defaultFile();

  /// Opens (creating when needed) the ledger file, by default `defaultFile()`, on the store's
  /// worker thread: creates the file's folder 0700 when missing, opens the file, sets it and its
  /// companions to 0600, refuses a file of a newer schema (`unsupportedVersion`, file untouched),
  /// switches on the write-ahead log and foreign keys, and creates the schema in a new file.
  static QCoro::Task<std::unique_ptr<SQLiteLedgerStore>> open(std::optional<std::filesystem::path> file = std::nullopt,
                                                              std::shared_ptr<Clock> clock = SystemClock::shared());

  /// Waits for the calls still queued, then closes the connection.
  ~SQLiteLedgerStore() override;
  SQLiteLedgerStore(const SQLiteLedgerStore &) = delete;
  SQLiteLedgerStore &operator=(const SQLiteLedgerStore &) = delete;

  QCoro::Task<void> append(ReceiptV2 receipt) override;
  QCoro::Task<std::string> lastHash() override;
  QCoro::Task<std::vector<ReceiptV2>> receipts(ReceiptFilter filter, std::int64_t limit,
                                               std::optional<std::chrono::system_clock::time_point> before) override;
  QCoro::Task<std::optional<QuotaCounter>> quota(std::string pool, std::optional<std::string> model) override;
  QCoro::Task<std::vector<QuotaCounter>> quotas() override;
  QCoro::Task<void> put(QuotaCounter counter) override;
  QCoro::Task<CapPolicy> cap() override;
  QCoro::Task<std::string> reserve(std::int64_t worstCaseMicros) override;
  QCoro::Task<void> settle(std::string reservationID, std::optional<std::int64_t> actualMicros) override;
  QCoro::Task<ConsentState> consent() override;
  QCoro::Task<void> setConsent(ConsentState state) override;

  /// From now on, receipts appended go to a chain held in this connection's memory, starting at
  /// the genesis hash, and end with it; the file's receipts stay as they are and are still listed
  /// and counted. For a signer whose key ends with the process: its receipts in the file would
  /// start or break the chain the lasting key extends.
  QCoro::Task<void> keepNewReceiptsInMemory();

  /// Sets the monthly cap (0 to `maxMonthlyCapMicros`, else `invalidMoney` before any database
  /// access). Fails with `invalidDatabase` when the file has no cap row.
  QCoro::Task<void> setMonthlyCap(std::int64_t micros);
  /// The monthly cap in micro-dollars, or none when no cap was ever set (a chosen cap of 0 is 0).
  QCoro::Task<std::optional<std::int64_t>> monthlyCapIfSet();

  /// Receipts as read back, with the ids of the rows that could not be read: such a row is left
  /// out instead of failing the whole read.
  struct ReceiptListing {
    std::vector<ReceiptV2> receipts;
    /// Each receipt's JSON text as stored, in the order of `receipts`: what its signature and the
    /// chain hash are checked over.
    std::vector<std::string> texts;
    std::vector<std::string> unreadableIDs;
  };
  /// Like `receipts`, also naming the rows left out.
  QCoro::Task<ReceiptListing> listing(ReceiptFilter filter, std::int64_t limit,
                                      std::optional<std::chrono::system_clock::time_point> before);
  /// Every receipt of the chain new receipts extend, in chain order (the order of appending), for
  /// verifying the chain.
  QCoro::Task<ReceiptListing> chain();

  /// The figures of one UTC month, over its receipts other than planner/worker child receipts
  /// (a run counts once, by its parent), of every status.
  struct MonthTotals {
    std::int64_t receipts = 0;
    /// Receipts of requests a model answered (`ReceiptV2::answered`) at a cost of 0 or unknown.
    std::int64_t zeroCost = 0;
    /// The sum saved against the flagship, in micro-dollars.
    std::int64_t savedMicros = 0;
    /// The sum spent on the user's own paid keys ("byok_paid"), in micro-dollars.
    std::int64_t spentOnKeysMicros = 0;

    bool operator==(const MonthTotals &) const = default;
  };
  /// The figures of the UTC month that holds `month`.
  QCoro::Task<MonthTotals> monthTotals(std::chrono::system_clock::time_point month);

private:
  explicit SQLiteLedgerStore(std::shared_ptr<Clock> clock);

  std::shared_ptr<Clock> clock_;
  /// Touched only on the worker thread (set by the opening job).
  std::shared_ptr<SQLiteDB> db_;
  /// Touched only on the worker thread.
  bool receiptsInMemory_ = false;
  /// Declared last, so it is destroyed first: its destructor waits for the queued jobs.
  SerialExecutor executor_;
};

} // namespace corvane
