#include "Ledger/SQLiteLedgerStore.h"

#include "Crypto/JCS.h"
#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Crypto/ULID.h"
#include "Models/WireDate.h"
#include "Ledger/LedgerError.h"
#include "Ledger/Migrations.h"
#include "Ledger/USDMicros.h"
#include "Platform/StorageFolder.h"
#include "SQLite/SQLiteDB.h"

#include <sodium.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace corvane {

namespace {

using Value = SQLiteDB::Value;
using Row = SQLiteDB::Row;
using WallClockTime = std::chrono::system_clock::time_point;

constexpr int kConstraintFailed = 19; // SQLITE_CONSTRAINT

[[noreturn]] void fail(LedgerError::Kind kind) { throw LedgerError(kind); }

template <typename T>
T requiredColumn(std::optional<T> value) {
  if (!value) fail(LedgerError::Kind::invalidDatabase);
  return std::move(*value);
}

std::string ledgerDigestHex(std::string_view bytes) {
  ensureSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::string_view filterCondition(ReceiptFilter filter) {
  switch (filter) {
  case ReceiptFilter::all: return "1 = 1";
  case ReceiptFilter::freePool: return "pool_source IN ('free_cloud', 'byok_free')";
  case ReceiptFilter::byok: return "pool_source IN ('byok_free', 'byok_paid', 'referral_credit')";
  case ReceiptFilter::orchestrated: return "kind IN ('orchestrated', 'orchestrated_child')";
  }
  return "1 = 0";
}

/// The UTC month a time counts against: "YYYY-MM".
std::string periodOf(WallClockTime now) { return WireDate::format(now).substr(0, 7); }

struct CapAmounts {
  std::int64_t cap = 0;
  std::int64_t settled = 0;
  std::int64_t held = 0;
};

CapAmounts capAmounts(SQLiteDB &db, const std::string &period) {
  const auto rows = db.query(
      "SELECT (SELECT monthly_micros FROM spend_caps_v2 WHERE singleton = 1), "
      "COALESCE(SUM(CASE WHEN state = 'settled' THEN actual_micros END), 0), "
      "COALESCE(SUM(CASE WHEN state = 'held' THEN worst_micros END), 0) "
      "FROM spend_reservations WHERE period = ?",
      {period},
      [](const Row &row) {
        return CapAmounts{row.int64(0).value_or(0), row.int64(1).value_or(0), row.int64(2).value_or(0)};
      });
  if (rows.empty()) fail(LedgerError::Kind::invalidDatabase);
  return rows.front();
}

/// Columns remaining, limit_value, approx, resets_at, cooldown_until, updated_at from `first`.
QuotaCounter counterFrom(const Row &row, int first, std::string pool, std::optional<std::string> model) {
  QuotaCounter counter;
  counter.pool = std::move(pool);
  counter.providerModel = std::move(model);
  counter.remaining = row.int64(first);
  counter.limit = row.int64(first + 1);
  counter.approx = row.int64(first + 2) == std::optional<std::int64_t>(1);
  counter.resetsAt = row.text(first + 3);
  counter.cooldownUntil = row.text(first + 4);
  counter.updatedAt = requiredColumn(row.text(first + 5));
  return counter;
}

std::optional<std::int64_t> moneyMicros(const RequiredNullable<std::string> &usd) {
  if (!usd.hasValue()) return std::nullopt;
  return USDMicros::parse(*usd);
}

template <typename E>
Value rawText(E value) {
  return Value(rawValue(value));
}

template <typename E>
Value rawTextOrNull(const RequiredNullable<E> &value) {
  if (!value.hasValue()) return Value(nullptr);
  return Value(rawValue(*value));
}

/// The table new receipts go to: the file's own, or the connection's in-memory one.
std::string_view chainTable(bool inMemory) { return inMemory ? "temp.session_receipts" : "receipts_v2"; }
/// What the lists and figures read: the file's receipts, with the in-memory ones when there are.
std::string_view readTable(bool inMemory) { return inMemory ? "temp.every_receipt" : "receipts_v2"; }

/// The statements of an append to one chain table, written once.
struct ChainStatements {
  std::string storedHash;
  std::string newest;
  std::string insert;

  explicit ChainStatements(std::string_view table)
      : storedHash("SELECT self_hash FROM " + std::string(table) + " WHERE id = ?"),
        newest("SELECT self_hash, signer_kind, signer_kid FROM " + std::string(table) + " ORDER BY rowid DESC LIMIT 1"),
        insert("INSERT INTO " + std::string(table) +
               " (id, signer_kind, signer_kid, kind, parent_id, status, platform, route_mode, model_used, provider, "
               "pool_source, privacy_tier, input_tokens, output_tokens, provider_cost_micros, "
               "saved_vs_flagship_micros, latency_ms, created_at, prev_hash, self_hash, receipt_json) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

  static const ChainStatements &of(bool inMemory) {
    static const ChainStatements file(chainTable(false));
    static const ChainStatements memory(chainTable(true));
    return inMemory ? memory : file;
  }
};

void appendOnConnection(SQLiteDB &db, const ReceiptV2 &receipt, bool inMemory) {
  // The canonical bytes and their hash, which the next receipt must carry as prev_hash.
  std::string canonical = JCS::canonicalize(receipt);
  const std::string selfHash = ledgerDigestHex(canonical);

  // Checks that need no database. The signature itself is not verified here.
  if (receipt.receiptVersion != "cv.v2") fail(LedgerError::Kind::invalidReceipt);
  // An integer canonical JSON cannot hold exactly would be stored as a row nobody can read back.
  if (!receipt.integersExact()) fail(LedgerError::Kind::invalidReceipt);
  const auto signature = base64URLDecode(receipt.sig);
  if (!signature || signature->size() != 64) fail(LedgerError::Kind::invalidReceipt);
  const auto createdAt = WireDate::parse(receipt.createdAt);
  if (!createdAt) fail(LedgerError::Kind::invalidReceipt);

  const std::string_view signerKind = rawValue(receipt.signer.kind);
  const ChainStatements &statements = ChainStatements::of(inMemory);

  db.transaction([&] {
    // A receipt already stored under this id: the same one again is a no-op, another a conflict.
    // Only looked up when the append cannot go ahead: a receipt that extends the newest one
    // cannot be stored yet, unless its id is taken, which the insert then refuses.
    const auto alreadyStored = [&] {
      const auto stored = db.query(statements.storedHash, {receipt.id}, [](const Row &row) { return requiredColumn(row.text(0)); });
      if (stored.empty()) return false;
      if (stored.front() == selfHash) return true;
      fail(LedgerError::Kind::chainConflict);
    };

    const auto newest = db.query(statements.newest, {}, [](const Row &row) {
      return std::make_tuple(row.text(0), row.text(1), row.text(2));
    });
    const bool extendsNewest = newest.empty() ? receipt.prevHash == ReceiptVerifier::genesisHash
                                              : std::get<0>(newest.front()) == receipt.prevHash &&
                                                    std::get<1>(newest.front()) == signerKind &&
                                                    std::get<2>(newest.front()) == receipt.signer.kid;
    if (!extendsNewest) {
      if (alreadyStored()) return;
      fail(LedgerError::Kind::chainConflict);
    }

    const std::optional<std::string> modelUsed = receipt.modelUsed.wrappedValue;
    try {
      db.execute(statements.insert,
                 {
                     receipt.id,
                     signerKind,
                     receipt.signer.kid,
                     rawText(receipt.kind),
                     receipt.parentID,
                     rawText(receipt.status),
                     rawText(receipt.platform),
                     rawText(receipt.routeMode),
                     modelUsed,
                     rawTextOrNull(receipt.provider),
                     rawTextOrNull(receipt.poolSource),
                     rawText(receipt.privacyTier),
                     receipt.usage.inputTokens.wrappedValue,
                     receipt.usage.outputTokens.wrappedValue,
                     moneyMicros(receipt.providerCostUSD),
                     moneyMicros(receipt.savedVsFlagshipUSD),
                     receipt.latencyMS,
                     WireDate::format(*createdAt),
                     receipt.prevHash,
                     selfHash,
                     std::move(canonical),
                 });
    } catch (const SQLiteFailure &failure) {
      // A taken id is the conflict (or the same receipt); any other refusal is passed on as it came.
      if ((failure.code() & 0xFF) != kConstraintFailed || !alreadyStored()) throw;
    }
  });
}

} // namespace

std::filesystem::path SQLiteLedgerStore::defaultFile() {
  return StorageFolder::path() / std::string(defaultFileName);
}

SQLiteLedgerStore::SQLiteLedgerStore(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

SQLiteLedgerStore::~SQLiteLedgerStore() = default;

QCoro::Task<std::unique_ptr<SQLiteLedgerStore>> SQLiteLedgerStore::open(std::optional<std::filesystem::path> file,
                                                                         std::shared_ptr<Clock> clock) {
  std::unique_ptr<SQLiteLedgerStore> store(new SQLiteLedgerStore(std::move(clock)));
  SQLiteLedgerStore *target = store.get();
  auto job = [target, file = std::move(file)] {
    const std::filesystem::path path = file ? *file : defaultFile();
    try {
      StorageFolder::createPrivate(path.parent_path());
      StorageFolder::tighten(path.parent_path()); // an existing folder too
      auto db = std::make_shared<SQLiteDB>(path);
      // Companion files SQLite creates later take the database file's permissions.
      SQLiteDB::protectFiles(path);
      // Refused before the journal mode is switched, so a newer file keeps every byte.
      Migrations::refuseNewerVersion(*db);
      db->executeScript(Migrations::connectionPragmas);
      Migrations::run(*db);
      target->db_ = std::move(db);
    } catch (...) {
      // On a full disk or a read-only mount the stored receipts can still be read; every write
      // then fails naming the cause.
      std::shared_ptr<SQLiteDB> db = SQLiteDB::openReadOnlyAfter(std::current_exception(), path);
      Migrations::refuseNewerVersion(*db);
      target->db_ = std::move(db);
    }
  };
  co_await store->executor_.run(std::move(job));
  co_return store;
}

QCoro::Task<void> SQLiteLedgerStore::append(ReceiptV2 receipt) {
  return executor_.run(
      [this, receipt = std::move(receipt)] { appendOnConnection(*db_, receipt, receiptsInMemory_); });
}

QCoro::Task<void> SQLiteLedgerStore::keepNewReceiptsInMemory() {
  return executor_.run([this] {
    if (receiptsInMemory_) return;
    // Temporary objects belong to this connection alone and end with it; the file is not written.
    db_->executeScript(R"sql(
PRAGMA temp_store = MEMORY;
CREATE TEMP TABLE session_receipts AS SELECT * FROM main.receipts_v2 WHERE 0;
CREATE UNIQUE INDEX temp.session_receipts_id ON session_receipts (id);
CREATE TEMP VIEW every_receipt AS
  SELECT 0 AS session, rowid AS seq, * FROM main.receipts_v2
  UNION ALL SELECT 1, rowid, * FROM temp.session_receipts;
)sql");
    receiptsInMemory_ = true;
  });
}

QCoro::Task<std::string> SQLiteLedgerStore::lastHash() {
  return executor_.run([this] {
    const auto rows = db_->query("SELECT self_hash FROM " + std::string(chainTable(receiptsInMemory_)) +
                                     " ORDER BY rowid DESC LIMIT 1",
                                 {}, [](const Row &row) { return row.text(0); });
    if (rows.empty() || !rows.front()) return std::string(ReceiptVerifier::genesisHash);
    return *rows.front();
  });
}

namespace {

/// Reads rows of (id, receipt_json); a row whose receipt does not decode is named, not thrown.
SQLiteLedgerStore::ReceiptListing readListing(SQLiteDB &db, const std::string &sql, const std::vector<Value> &values) {
  SQLiteLedgerStore::ReceiptListing listing;
  db.query(sql, values, [&listing](const Row &row) {
    try {
      std::string text = requiredColumn(row.text(1));
      listing.receipts.push_back(ReceiptV2::fromJSON(parseJSON(text)));
      listing.texts.push_back(std::move(text));
    } catch (const std::exception &) {
      listing.unreadableIDs.push_back(row.text(0).value_or(std::string()));
    }
    return 0;
  });
  return listing;
}

} // namespace

QCoro::Task<std::vector<ReceiptV2>> SQLiteLedgerStore::receipts(
    ReceiptFilter filter, std::int64_t limit, std::optional<std::chrono::system_clock::time_point> before) {
  ReceiptListing listed = co_await listing(filter, limit, before);
  co_return std::move(listed.receipts);
}

QCoro::Task<SQLiteLedgerStore::ReceiptListing> SQLiteLedgerStore::chain() {
  return executor_.run([this] {
    return readListing(
        *db_, "SELECT id, receipt_json FROM " + std::string(chainTable(receiptsInMemory_)) + " ORDER BY rowid", {});
  });
}

QCoro::Task<SQLiteLedgerStore::ReceiptListing> SQLiteLedgerStore::listing(
    ReceiptFilter filter, std::int64_t limit, std::optional<std::chrono::system_clock::time_point> before) {
  if (limit < 1) co_return ReceiptListing{};
  auto job = [this, filter, limit, before] {
    // Newest first along the created_at index, stopping after `limit` matches: neither a
    // filter's pool index (which would sort every match) nor a bound `before` that cannot
    // seek. Fixed-width times make text order time order; `before` is strict.
    // With receipts held in memory too, both tables are read and this session's come first
    // among equal times.
    std::string sql = receiptsInMemory_ ? "SELECT id, receipt_json FROM temp.every_receipt WHERE "
                                        : "SELECT id, receipt_json FROM receipts_v2 INDEXED BY receipts_v2_created WHERE ";
    sql += filterCondition(filter);
    std::vector<Value> values;
    if (before) {
      sql += " AND created_at < ?";
      values.emplace_back(WireDate::format(*before));
    }
    sql += receiptsInMemory_ ? "\nORDER BY created_at DESC, session DESC, seq DESC LIMIT ?"
                             : "\nORDER BY created_at DESC, rowid DESC LIMIT ?";
    values.emplace_back(limit);
    return readListing(*db_, sql, values);
  };
  co_return co_await executor_.run(std::move(job));
}

QCoro::Task<std::optional<QuotaCounter>> SQLiteLedgerStore::quota(std::string pool, std::optional<std::string> model) {
  return executor_.run([this, pool = std::move(pool), model = std::move(model)]() -> std::optional<QuotaCounter> {
    auto rows = db_->query(
        "SELECT remaining, limit_value, approx, resets_at, cooldown_until, updated_at FROM quota_counters "
        "WHERE pool = ? AND provider_model = ?",
        {pool, model.value_or(std::string())}, [&](const Row &row) { return counterFrom(row, 0, pool, model); });
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  });
}

QCoro::Task<std::vector<QuotaCounter>> SQLiteLedgerStore::quotas() {
  return executor_.run([this] {
    return db_->query(
        "SELECT pool, provider_model, remaining, limit_value, approx, resets_at, cooldown_until, updated_at "
        "FROM quota_counters ORDER BY pool, provider_model",
        {}, [](const Row &row) {
          std::optional<std::string> model = row.text(1);
          if (model && model->empty()) model.reset();
          return counterFrom(row, 2, requiredColumn(row.text(0)), std::move(model));
        });
  });
}

QCoro::Task<void> SQLiteLedgerStore::put(QuotaCounter counter) {
  return executor_.run([this, counter = std::move(counter)] {
    db_->execute(
        "INSERT INTO quota_counters (pool, provider_model, remaining, limit_value, approx, resets_at, "
        "cooldown_until, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (pool, provider_model) DO UPDATE SET remaining = excluded.remaining, "
        "limit_value = excluded.limit_value, approx = excluded.approx, resets_at = excluded.resets_at, "
        "cooldown_until = excluded.cooldown_until, updated_at = excluded.updated_at",
        {counter.pool, counter.providerModel.value_or(std::string()), counter.remaining.wrappedValue,
         counter.limit.wrappedValue, counter.approx ? 1 : 0, counter.resetsAt.wrappedValue,
         counter.cooldownUntil.wrappedValue, counter.updatedAt});
  });
}

QCoro::Task<CapPolicy> SQLiteLedgerStore::cap() {
  const WallClockTime now = clock_->now();
  return executor_.run([this, now] {
    const std::string period = periodOf(now);
    const CapAmounts amounts = capAmounts(*db_, period);
    CapPolicy policy;
    policy.monthlyUSD = USDMicros::format(amounts.cap);
    policy.hardStop = true;
    policy.periodStart = period + "-01T00:00:00.000Z";
    policy.spentUSD = USDMicros::format(amounts.settled);
    policy.reservedUSD = USDMicros::format(amounts.held);
    return policy;
  });
}

QCoro::Task<std::string> SQLiteLedgerStore::reserve(std::int64_t worstCaseMicros) {
  if (worstCaseMicros < 0) throw LedgerError(LedgerError::Kind::invalidMoney);
  const WallClockTime now = clock_->now();
  auto job = [this, worstCaseMicros, now] {
    const std::string period = periodOf(now);
    return db_->transaction([&] {
      const CapAmounts amounts = capAmounts(*db_, period);
      const std::int64_t left = std::max<std::int64_t>(0, amounts.cap - amounts.settled) - amounts.held;
      if (worstCaseMicros > std::max<std::int64_t>(left, 0)) fail(LedgerError::Kind::wouldExceedCap);
      std::string id = "resv_" + ULID::generate(now);
      db_->execute("INSERT INTO spend_reservations (id, period, worst_micros, state, created_at) "
                   "VALUES (?, ?, ?, 'held', ?)",
                   {id, period, worstCaseMicros, WireDate::format(now)});
      return id;
    });
  };
  co_return co_await executor_.run(std::move(job));
}

QCoro::Task<void> SQLiteLedgerStore::settle(std::string reservationID, std::optional<std::int64_t> actualMicros) {
  if (actualMicros && *actualMicros < 0) throw LedgerError(LedgerError::Kind::invalidMoney);
  const WallClockTime now = clock_->now();
  auto job = [this, reservationID = std::move(reservationID), actualMicros, now] {
    db_->transaction([&] {
      const std::int64_t changed = db_->execute(
          "UPDATE spend_reservations SET actual_micros = COALESCE(?, worst_micros), "
          "state = CASE WHEN ? = 0 THEN 'released' ELSE 'settled' END, settled_at = ? "
          "WHERE id = ? AND state = 'held'",
          {actualMicros, actualMicros, WireDate::format(now), reservationID});
      if (changed > 0) return;
      // Already settled or released: nothing to do. Never reserved: an error.
      if (db_->integer("SELECT COUNT(*) FROM spend_reservations WHERE id = ?", {reservationID}) == 0) {
        fail(LedgerError::Kind::unknownReservation);
      }
    });
  };
  co_await executor_.run(std::move(job));
}

QCoro::Task<ConsentState> SQLiteLedgerStore::consent() {
  return executor_.run([this] {
    const auto rows = db_->query("SELECT consent_json FROM consents WHERE singleton = 1", {},
                                 [](const Row &row) { return row.text(0); });
    if (rows.empty() || !rows.front()) return ConsentState{};
    return ConsentState::fromJSON(parseJSON(*rows.front()));
  });
}

QCoro::Task<void> SQLiteLedgerStore::setConsent(ConsentState state) {
  return executor_.run([this, state = std::move(state)] {
    db_->execute("INSERT INTO consents (singleton, consent_json) VALUES (1, ?) "
                 "ON CONFLICT (singleton) DO UPDATE SET consent_json = excluded.consent_json",
                 {dumpJSON(state.toJSON())});
  });
}

QCoro::Task<void> SQLiteLedgerStore::setMonthlyCap(std::int64_t micros) {
  if (micros < 0 || micros > maxMonthlyCapMicros) throw LedgerError(LedgerError::Kind::invalidMoney);
  const WallClockTime now = clock_->now();
  auto job = [this, micros, now] {
    const std::int64_t changed =
        db_->execute("UPDATE spend_caps_v2 SET monthly_micros = ?, updated_at = ?, set_at = ? WHERE singleton = 1",
                     {micros, WireDate::format(now), WireDate::format(now)});
    // Another writer removed the cap row: nothing was set, so this is not a success.
    if (changed == 0) fail(LedgerError::Kind::invalidDatabase);
  };
  co_await executor_.run(std::move(job));
}

QCoro::Task<std::optional<std::int64_t>> SQLiteLedgerStore::monthlyCapIfSet() {
  return executor_.run([this]() -> std::optional<std::int64_t> {
    const auto rows = db_->query("SELECT monthly_micros, set_at IS NOT NULL FROM spend_caps_v2 WHERE singleton = 1", {},
                                 [](const Row &row) {
                                   return std::make_pair(requiredColumn(row.int64(0)), row.int64(1).value_or(0) != 0);
                                 });
    if (rows.empty()) fail(LedgerError::Kind::invalidDatabase);
    if (!rows.front().second) return std::nullopt;
    return rows.front().first;
  });
}

QCoro::Task<SQLiteLedgerStore::MonthTotals> SQLiteLedgerStore::monthTotals(WallClockTime month) {
  return executor_.run([this, month] {
    // Fixed-width times: the month's receipts lie between "YYYY-MM-" and "YYYY-MM-~".
    const std::string period = periodOf(month);
    const std::string inMonth = " FROM " + std::string(readTable(receiptsInMemory_)) +
                                " WHERE created_at >= ? AND created_at < ? AND kind <> 'orchestrated_child'";
    const std::vector<Value> bounds{period + "-", period + "-~"};
    // A request that answered, in full or in part, counts at its cost; whether one that did not
    // had any answer is read from its receipt (`ReceiptV2::answered`), below.
    const auto rows = db_->query(
        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN COALESCE(provider_cost_micros, 0) = 0 AND status IN ('ok', 'partial') "
        "THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(saved_vs_flagship_micros), 0), "
        "COALESCE(SUM(CASE WHEN pool_source = 'byok_paid' THEN provider_cost_micros END), 0)" +
            inMonth,
        bounds, [](const Row &row) {
          return MonthTotals{row.int64(0).value_or(0), row.int64(1).value_or(0), row.int64(2).value_or(0),
                             row.int64(3).value_or(0)};
        });
    MonthTotals totals = rows.empty() ? MonthTotals{} : rows.front();
    // A request no model answered (sent nowhere, refused, failed or stopped first) cost nothing
    // because nothing was answered: it is not one of the requests answered at no cost. One whose
    // receipt no longer decodes counts as before.
    const auto unanswered = readListing(*db_,
                                        "SELECT id, receipt_json" + inMonth +
                                            " AND COALESCE(provider_cost_micros, 0) = 0"
                                            " AND status NOT IN ('ok', 'partial')",
                                        bounds);
    totals.zeroCost += std::int64_t(unanswered.unreadableIDs.size());
    totals.zeroCost += std::count_if(unanswered.receipts.begin(), unanswered.receipts.end(),
                                     [](const ReceiptV2 &receipt) { return receipt.answered(); });
    return totals;
  });
}

} // namespace corvane
