/*
 * Exercises SQLiteLedgerStore through its coroutine API, driven synchronously by test::runTask. It
 * covers chained receipt appends, refusal of invalid receipts and money before the database is
 * touched, list filtering and ordering, cap reservations and settlement per month, consents, quota
 * counters, rollback of injected SQLite failures, concurrent writers on two stores sharing one
 * file, and a read-only mode when storage cannot be written. statementsDuring counts prepared
 * statements with a ScopedSQLiteFault used only for its hit count, so a result of 0 shows a
 * refusal happened before any SQL. Separate SQLiteDB connections on file() check stored rows
 * independently of the store's own reads.
 */
#include "LedgerTestSupport.h"
#include "ScopedSQLiteFault.h"

#include "Crypto/JCS.h"
#include "Ledger/LedgerError.h"
#include "Ledger/USDMicros.h"
#include "SQLite/SQLiteDB.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <functional>
#include <random>
#include <tuple>

namespace corvane {
namespace {

using test::errorOf;
using test::ScopedSQLiteFault;
using test::signedReceipt;
using test::wireTime;
using Kind = LedgerError::Kind;
using Point = SQLiteDB::FaultPoint;
// The first receipt must carry this value as its prevHash, and lastHash returns it for an empty
// ledger.
const std::string genesis(ReceiptVerifier::genesisHash);

class LedgerStoreTest : public test::LedgerFixture {
protected:
  // Counts through its own connection, so it sees what is committed in the file rather than what
  // the store reports.
  std::int64_t receiptCount() { return SQLiteDB(file()).integer("SELECT COUNT(*) FROM receipts_v2"); }
  std::vector<ReceiptV2> all(std::int64_t limit = 1000) {
    // The limit of 1000 is above every test's receipt count. Receipts come back newest first,
    // which is why callers reverse them before comparing with append order.
    return test::runTask(store_->receipts(ReceiptFilter::all, limit, std::nullopt));
  }
  /// Counts prepared statements while `body` runs (0: the database was not touched).
  int statementsDuring(const std::function<void()> &body) {
    // Installed at the prepare point with code 0, so it counts statements for the whole body
    // without making any of them fail.
    ScopedSQLiteFault counter(Point::prepare, "", 0, 1'000'000);
    body();
    return counter.hits();
  }
};

TEST_F(LedgerStoreTest, GenesisAndIdempotentReAppend) {
  EXPECT_EQ(test::runTask(store_->lastHash()), genesis);
  // A prevHash of 64 'a' characters is neither genesis nor any stored hash, so the append is
  // refused as a chain conflict.
  EXPECT_EQ(errorOf<LedgerError>(store_->append(signedReceipt("rcpt_1", std::string(64, 'a')))),
            LedgerError(Kind::chainConflict));

  const ReceiptV2 first = signedReceipt("rcpt_1", genesis);
  test::runTask(store_->append(first));
  // Appending an identical receipt a second time succeeds without adding a row, so retrying an
  // append is harmless.
  test::runTask(store_->append(first));
  EXPECT_EQ(receiptCount(), 1);
  EXPECT_EQ(test::runTask(store_->lastHash()), ReceiptVerifier::hash(first));
  EXPECT_EQ(all(), std::vector<ReceiptV2>{first});
}

TEST_F(LedgerStoreTest, ChainConflicts) {
  const ReceiptV2 first = appendNext("rcpt_1");
  const ReceiptV2 second = appendNext("rcpt_2");
  const std::string last = ReceiptVerifier::hash(second);

  const Ed25519SeedSigner otherKey("dev_OTHER", std::string(32, '\x09'));
  ReceiptV2 serverSigned = test::sparseReceipt("rcpt_4");
  serverSigned.prevHash = last;
  serverSigned.signer.kind = ReceiptV2::Signer::Kind::server;
  // Same id as first but different content, so its hash differs from the stored one.
  ReceiptV2 changedFirst = first;
  changedFirst.latencyMS += 1;

  struct Case {
    const char *name;
    ReceiptV2 receipt;
  };
  // Each case breaks the chain in one way: a reused id with new content, a taken id, an older
  // predecessor, a different key id, and a server signer. Every one must be refused and leave 2
  // rows with the head unchanged.
  const Case cases[] = {
      {"same id, other hash, not the newest", ReceiptVerifier::sign(changedFirst, test::ledgerSigner())},
      {"taken id on a receipt that extends the newest", signedReceipt("rcpt_1", last)},
      {"prev hash of an older receipt", signedReceipt("rcpt_3", ReceiptVerifier::hash(first))},
      {"another key id", signedReceipt("rcpt_3", last, "2025-06-01T12:00:00.000Z", otherKey)},
      {"another signer kind", ReceiptVerifier::sign(serverSigned, test::ledgerSigner())},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(errorOf<LedgerError>(store_->append(c.receipt)), LedgerError(Kind::chainConflict)) << c.name;
  }
  EXPECT_EQ(receiptCount(), 2);
  EXPECT_EQ(test::runTask(store_->lastHash()), last);
}

TEST_F(LedgerStoreTest, InvalidReceiptsAreRefusedWithoutTouchingTheFile) {
  const ReceiptV2 valid = signedReceipt("rcpt_1", genesis);
  const std::string sig63 = base64URLEncode(std::string(63, 'x'));
  const std::string sig65 = base64URLEncode(std::string(65, 'x'));
  struct Case {
    const char *name;
    std::function<void(ReceiptV2 &)> change;
  };
  // Signature cases: Ed25519 signatures are 64 bytes, so 63 or 65 decoded bytes are wrong, and
  // base64url forbids '=' padding and the '+' of the standard alphabet. Time cases: created_at
  // must use the T and Z wire form with a valid month.
  const Case cases[] = {
      {"version", [](ReceiptV2 &r) { r.receiptVersion = "cv.v1"; }},
      {"63-byte sig", [&](ReceiptV2 &r) { r.sig = sig63; }},
      {"65-byte sig", [&](ReceiptV2 &r) { r.sig = sig65; }},
      {"padded sig", [](ReceiptV2 &r) { r.sig += "=="; }},
      {"standard alphabet", [](ReceiptV2 &r) { r.sig[0] = '+'; }},
      {"empty sig", [](ReceiptV2 &r) { r.sig.clear(); }},
      {"created_at", [](ReceiptV2 &r) { r.createdAt = "2025-06-01 12:00:00"; }},
      {"created_at month", [](ReceiptV2 &r) { r.createdAt = "2025-13-01T12:00:00.000Z"; }},
  };
  for (const auto &c : cases) {
    ReceiptV2 receipt = valid;
    c.change(receipt);
    // Zero prepared statements means each invalid receipt is rejected in memory, before the
    // database is reached.
    EXPECT_EQ(statementsDuring([&] {
                EXPECT_EQ(errorOf<LedgerError>(store_->append(receipt)), LedgerError(Kind::invalidReceipt)) << c.name;
              }),
              0)
        << c.name;
  }
  EXPECT_EQ(receiptCount(), 0);
}

TEST_F(LedgerStoreTest, StoredColumnsAndCanonicalJSON) {
  ReceiptV2 receipt = test::fullReceipt("rcpt_full");
  // The column must normalise this to the .000Z form, while receipt_json keeps the signed text
  // unchanged (checked below).
  receipt.createdAt = "2025-06-01T12:00:00Z"; // no fraction
  receipt = ReceiptVerifier::sign(receipt, test::ledgerSigner());
  test::runTask(store_->append(receipt));

  SQLiteDB raw(file());
  const auto rows = raw.query(
      "SELECT id, signer_kind, signer_kid, kind, parent_id, status, platform, route_mode, model_used, provider, "
      "pool_source, privacy_tier, input_tokens, output_tokens, provider_cost_micros, saved_vs_flagship_micros, "
      "latency_ms, created_at, prev_hash, self_hash, receipt_json FROM receipts_v2",
      {}, [](const SQLiteDB::Row &row) {
        std::vector<std::string> values;
        // All 21 columns are read as text so integers and strings compare in one vector. NULL
        // becomes "<null>" so it cannot be confused with an empty value.
        for (int i = 0; i < 21; ++i) values.push_back(row.text(i).value_or("<null>"));
        return values;
      });
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> expected = {
      "rcpt_full", "device", test::ledgerSigner().kid(), "orchestrated_child", "rcpt_01JPARENT00000000000000000",
      "ok", "macos", "auto_save", "llama-3.3-70b-versatile", "groq", "byok_free", "provider", "1000", "500",
      "120", "13880", "1250", "2025-06-01T12:00:00.000Z", genesis, ReceiptVerifier::hash(receipt),
      JCS::canonicalize(receipt)};
  EXPECT_EQ(rows[0], expected);
  EXPECT_NE(rows[0][20].find("\"created_at\":\"2025-06-01T12:00:00Z\""), std::string::npos);
  EXPECT_EQ(all(), std::vector<ReceiptV2>{receipt});

  // The absent members of a sparse receipt are stored as NULL.
  const ReceiptV2 sparse = appendNext("rcpt_sparse");
  // Each IS NULL gives 0 or 1, so a sum of 8 means all eight optional columns are NULL.
  const auto nulls = raw.integer(
      "SELECT (parent_id IS NULL) + (model_used IS NULL) + (provider IS NULL) + (pool_source IS NULL) + "
      "(input_tokens IS NULL) + (output_tokens IS NULL) + (provider_cost_micros IS NULL) + "
      "(saved_vs_flagship_micros IS NULL) FROM receipts_v2 WHERE id = ?",
      {sparse.id});
  EXPECT_EQ(nulls, 8);
}

TEST_F(LedgerStoreTest, BadMoneyIsRefusedAfterTheChainChecks) {
  ReceiptV2 receipt = test::sparseReceipt("rcpt_1");
  receipt.providerCostUSD = std::string("1.2.3");
  ReceiptV2 saving = test::sparseReceipt("rcpt_1");
  saving.savedVsFlagshipUSD = std::string("-1");
  for (ReceiptV2 bad : {receipt, saving}) {
    // With a wrong prevHash the result is chainConflict even though the money is bad, which shows
    // the chain check runs before amounts are parsed.
    bad.prevHash = std::string(64, 'f');
    EXPECT_EQ(errorOf<LedgerError>(store_->append(ReceiptVerifier::sign(bad, test::ledgerSigner()))),
              LedgerError(Kind::chainConflict));
    bad.prevHash = genesis;
    // With a valid prevHash the malformed "1.2.3" and the negative "-1" surface as invalidMoney,
    // and nothing is stored.
    EXPECT_EQ(errorOf<LedgerError>(store_->append(ReceiptVerifier::sign(bad, test::ledgerSigner()))),
              LedgerError(Kind::invalidMoney));
  }
  EXPECT_EQ(receiptCount(), 0);
}

TEST_F(LedgerStoreTest, ReceiptListsFilterLimitAndOrder) {
  struct Entry {
    const char *id;
    std::optional<PoolSource> pool;
    ReceiptV2::Kind kind;
    const char *createdAt;
  };
  const Entry entries[] = {
      {"r_free", PoolSource::freeCloud, ReceiptV2::Kind::single, "2025-06-01T10:00:00.000Z"},
      {"r_byokfree", PoolSource::byokFree, ReceiptV2::Kind::single, "2025-06-01T11:00:00.000Z"},
      {"r_paid", PoolSource::byokPaid, ReceiptV2::Kind::orchestrated, "2025-06-01T12:00:00.000Z"},
      {"r_referral", PoolSource::referralCredit, ReceiptV2::Kind::orchestratedChild, "2025-06-01T12:00:00.000Z"},
      {"r_device", PoolSource::onDevice, ReceiptV2::Kind::single, "2025-06-01T09:00:00.000Z"},
      {"r_none", std::nullopt, ReceiptV2::Kind::single, "2025-06-01T12:00:00Z"},
  };
  for (const auto &e : entries) {
    ReceiptV2 receipt = test::sparseReceipt(e.id);
    receipt.poolSource = e.pool;
    receipt.kind = e.kind;
    receipt.createdAt = e.createdAt;
    // Each receipt takes the current head as prevHash, so all six form one chain in insertion
    // order.
    receipt.prevHash = test::runTask(store_->lastHash());
    test::runTask(store_->append(ReceiptVerifier::sign(receipt, test::ledgerSigner())));
  }
  auto ids = [&](ReceiptFilter filter, std::int64_t limit, std::optional<std::string> before) {
    std::vector<std::string> out;
    const auto time = before ? std::optional(wireTime(*before)) : std::nullopt;
    for (const auto &r : test::runTask(store_->receipts(filter, limit, time))) out.push_back(r.id);
    return out;
  };
  using V = std::vector<std::string>;
  // Equal times list the later insertion first.
  EXPECT_EQ(ids(ReceiptFilter::all, 100, {}), (V{"r_none", "r_referral", "r_paid", "r_byokfree", "r_free", "r_device"}));
  // freePool covers freeCloud and byokFree; byok covers byokFree, byokPaid and referralCredit;
  // orchestrated covers orchestrated and orchestratedChild. The entry with no pool source appears
  // only under all.
  EXPECT_EQ(ids(ReceiptFilter::freePool, 100, {}), (V{"r_byokfree", "r_free"}));
  EXPECT_EQ(ids(ReceiptFilter::byok, 100, {}), (V{"r_referral", "r_paid", "r_byokfree"}));
  EXPECT_EQ(ids(ReceiptFilter::orchestrated, 100, {}), (V{"r_referral", "r_paid"}));
  EXPECT_EQ(ids(ReceiptFilter::all, 2, {}), (V{"r_none", "r_referral"}));
  EXPECT_EQ(ids(ReceiptFilter::all, 100, "2025-06-01T12:00:00.000Z"), (V{"r_byokfree", "r_free", "r_device"}));
  EXPECT_EQ(ids(ReceiptFilter::byok, 100, "2025-06-01T12:00:00.001Z"), (V{"r_referral", "r_paid", "r_byokfree"}));
  for (std::int64_t limit : {0, -1}) {
    // A limit of 0 or below returns an empty list without preparing any statement.
    EXPECT_EQ(statementsDuring([&] { EXPECT_TRUE(ids(ReceiptFilter::all, limit, {}).empty()); }), 0);
  }
  // Raw values are snake_case, so the camelCase spelling is not recognised.
  EXPECT_EQ(fromRawValue<ReceiptFilter>("free_pool"), ReceiptFilter::freePool);
  EXPECT_EQ(fromRawValue<ReceiptFilter>("freePool"), std::nullopt);
}

TEST_F(LedgerStoreTest, RandomSignedReceiptsReadBackAsOneVerifiedChain) {
  // A fixed seed keeps the 40 receipts identical on every run.
  std::mt19937 random(20250601);
  const PoolSource pools[] = {PoolSource::freeCloud, PoolSource::byokFree, PoolSource::byokPaid,
                              PoolSource::referralCredit, PoolSource::onDevice};
  std::vector<ReceiptV2> appended;
  auto time = wireTime("2025-06-01T00:00:00.000Z");
  for (int i = 0; i < 40; ++i) {
    ReceiptV2 receipt = (random() % 2) ? test::fullReceipt() : test::sparseReceipt();
    receipt.id = "rcpt_" + std::to_string(i);
    // Steps of 0 to 4999 ms keep times non-decreasing. Equal times list the later insertion first,
    // so reversing the list still gives append order.
    time += std::chrono::milliseconds(random() % 5000);
    receipt.createdAt = WireDate::format(time);
    receipt.poolSource = pools[random() % 5];
    receipt.latencyMS = static_cast<std::int64_t>(random() % 100000);
    // Costs range from 0 to 9,999,999 micros, written as USD strings.
    receipt.providerCostUSD = USDMicros::format(static_cast<std::int64_t>(random() % 10'000'000));
    receipt.prevHash = test::runTask(store_->lastHash());
    receipt = ReceiptVerifier::sign(receipt, test::ledgerSigner());
    test::runTask(store_->append(receipt));
    appended.push_back(receipt);
  }
  auto listed = all(appended.size());
  std::reverse(listed.begin(), listed.end());
  EXPECT_EQ(listed, appended);
  // A default-constructed verdict is the expected result for a chain that verifies with the
  // signer's public key.
  EXPECT_EQ(ReceiptVerifier::verifyChain(listed, test::ledgerSigner().publicKeyRaw()), ReceiptVerifier::ChainVerdict{});
}

TEST_F(LedgerStoreTest, CapReservationArithmetic) {
  // The fields are monthly amount, hard stop, month start, spent and reserved. A fresh store has a
  // cap of 0 with hard stop on.
  EXPECT_EQ(test::runTask(store_->cap()), (CapPolicy{"0", true, "2025-06-01T00:00:00.000Z", "0", "0"}));
  // A cap of 0 refuses every positive amount; 0 always fits.
  EXPECT_EQ(errorOf<LedgerError>(store_->reserve(1)), LedgerError(Kind::wouldExceedCap));
  const std::string zero = test::runTask(store_->reserve(0));
  EXPECT_EQ(zero.rfind("resv_", 0), 0u);
  // Reservation ids are "resv_" followed by 26 characters, 31 in total.
  EXPECT_EQ(zero.size(), 5u + 26u);

  test::runTask(store_->setMonthlyCap(10'000'000));
  // Worked example with a cap of 10,000,000: settling 4,000,000 gives spent 4, holding 5,000,000
  // gives reserved 5. That leaves 1,000,000 of room, so 1,000,001 is refused, exactly 1,000,000
  // fits, and then even 1 is refused.
  test::runTask(store_->settle(test::runTask(store_->reserve(4'000'000)), 4'000'000));
  test::runTask(store_->reserve(5'000'000));
  EXPECT_EQ(test::runTask(store_->cap()), (CapPolicy{"10", true, "2025-06-01T00:00:00.000Z", "4", "5"}));
  EXPECT_EQ(errorOf<LedgerError>(store_->reserve(1'000'001)), LedgerError(Kind::wouldExceedCap));
  const std::string last = test::runTask(store_->reserve(1'000'000));
  EXPECT_EQ(errorOf<LedgerError>(store_->reserve(1)), LedgerError(Kind::wouldExceedCap));

  // Settled above the cap: only 0 still fits, even after the held amounts are released.
  test::runTask(store_->settle(last, 9'000'000));
  // Spent becomes 4,000,000 + 9,000,000 = 13,000,000 micros, above the cap of 10.
  EXPECT_EQ(test::runTask(store_->cap()).spentUSD, "13");
  EXPECT_EQ(errorOf<LedgerError>(store_->reserve(1)), LedgerError(Kind::wouldExceedCap));
  test::runTask(store_->reserve(0));

  // Negative amounts are rejected before any SQL is prepared.
  EXPECT_EQ(statementsDuring([&] {
              EXPECT_EQ(errorOf<LedgerError>(store_->reserve(-1)), LedgerError(Kind::invalidMoney));
              EXPECT_EQ(errorOf<LedgerError>(store_->settle(last, -1)), LedgerError(Kind::invalidMoney));
            }),
            0);
}

TEST_F(LedgerStoreTest, SettleVariants) {
  test::runTask(store_->setMonthlyCap(100'000'000));
  struct Case {
    std::optional<std::int64_t> actual;
    std::int64_t storedActual;
    const char *state;
  };
  // std::nullopt settles at the reserved 7,000, an actual of 0 marks the reservation released, and
  // 123 or 9,000 (above the reservation) are stored as given.
  const Case cases[] = {{std::nullopt, 7'000, "settled"}, {0, 0, "released"}, {123, 123, "settled"},
                        {9'000, 9'000, "settled"}};
  SQLiteDB raw(file());
  for (const auto &c : cases) {
    const std::string id = test::runTask(store_->reserve(7'000));
    clock_->advance(std::chrono::seconds(1));
    test::runTask(store_->settle(id, c.actual));
    auto row = [&] {
      return raw.query("SELECT actual_micros, state, settled_at FROM spend_reservations WHERE id = ?", {id},
                       [](const SQLiteDB::Row &r) { return std::make_tuple(r.int64(0), r.text(1), r.text(2)); });
    };
    const auto settled = row();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(std::get<0>(settled[0]), c.storedActual);
    EXPECT_EQ(std::get<1>(settled[0]), std::string(c.state));
    // settled_at is the clock time after the one-second advance, i.e. the moment of settling.
    EXPECT_EQ(std::get<2>(settled[0]), WireDate::format(clock_->now()));
    // Settling again succeeds and changes nothing.
    clock_->advance(std::chrono::seconds(1));
    test::runTask(store_->settle(id, 55));
    // The second settle, with a later clock and a different amount, leaves the row identical,
    // including settled_at.
    EXPECT_EQ(row(), settled);
  }
  EXPECT_EQ(errorOf<LedgerError>(store_->settle("resv_never", std::nullopt)), LedgerError(Kind::unknownReservation));
}

TEST_F(LedgerStoreTest, ReservationCountsAgainstTheMonthItWasMadeIn) {
  test::runTask(store_->setMonthlyCap(5'000'000));
  // The reservation is made in the last millisecond of one month and settled in the first
  // millisecond of the next.
  clock_->setNow(wireTime("2025-06-30T23:59:59.999Z"));
  const std::string june = test::runTask(store_->reserve(3'000'000));
  clock_->setNow(wireTime("2025-07-01T00:00:00.000Z"));
  // At the new month's start nothing is spent or reserved, so the earlier reservation is not
  // carried over.
  EXPECT_EQ(test::runTask(store_->cap()), (CapPolicy{"5", true, "2025-07-01T00:00:00.000Z", "0", "0"}));
  test::runTask(store_->settle(june, std::nullopt));
  EXPECT_EQ(test::runTask(store_->cap()).spentUSD, "0");
  // Settling recorded the 3,000,000 against the month the reservation was made in, so the full
  // 5,000,000 still fits in the new month.
  test::runTask(store_->reserve(5'000'000)); // July's cap is untouched
  clock_->setNow(wireTime("2025-06-30T12:00:00.000Z"));
  // Moving the clock back into the earlier month shows the settled 3 as spent there.
  EXPECT_EQ(test::runTask(store_->cap()), (CapPolicy{"5", true, "2025-06-01T00:00:00.000Z", "3", "0"}));
}

TEST_F(LedgerStoreTest, MonthlyCapBounds) {
  // Both 0 and maxMonthlyCapMicros are accepted, so the bound is inclusive.
  for (std::int64_t ok : {std::int64_t{0}, SQLiteLedgerStore::maxMonthlyCapMicros}) {
    test::runTask(store_->setMonthlyCap(ok));
    EXPECT_EQ(test::runTask(store_->cap()).monthlyUSD, USDMicros::format(ok));
  }
  for (std::int64_t bad : {std::int64_t{-1}, SQLiteLedgerStore::maxMonthlyCapMicros + 1}) {
    EXPECT_EQ(statementsDuring([&] {
                EXPECT_EQ(errorOf<LedgerError>(store_->setMonthlyCap(bad)), LedgerError(Kind::invalidMoney));
              }),
              0);
  }
  // A successful setMonthlyCap stamps updated_at with the store clock's current time.
  EXPECT_EQ(SQLiteDB(file()).integer("SELECT updated_at = ? FROM spend_caps_v2", {WireDate::format(clock_->now())}), 1);

  // Another writer removed the cap row: setting the cap reports it instead of succeeding.
  SQLiteDB(file()).execute("DELETE FROM spend_caps_v2");
  // No row is updated, so the store reports invalidDatabase instead of silently succeeding.
  EXPECT_EQ(errorOf<LedgerError>(store_->setMonthlyCap(1)), LedgerError(Kind::invalidDatabase));
  // Reading the cap still works with the row gone and reports a monthly amount of 0.
  EXPECT_EQ(test::runTask(store_->cap()).monthlyUSD, "0");
}

TEST_F(LedgerStoreTest, ConsentStartsEmptyAndIsReplaced) {
  EXPECT_EQ(test::runTask(store_->consent()), ConsentState{});
  ConsentState accepted;
  accepted.freeCloud = ConsentState::FreeCloud{"2025-05", "2025-06-15T10:00:00.000Z"};
  test::runTask(store_->setConsent(accepted));
  EXPECT_EQ(test::runTask(store_->consent()), accepted);
  ConsentState synced;
  synced.receiptsSync = true;
  test::runTask(store_->setConsent(synced));
  EXPECT_EQ(test::runTask(store_->consent()), synced);
  SQLiteDB raw(file());
  // setConsent replaces the single row instead of adding one, and the stored JSON uses snake_case
  // keys with null for an absent free_cloud.
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM consents"), 1);
  EXPECT_EQ(raw.query("SELECT consent_json FROM consents", {}, [](const SQLiteDB::Row &r) { return r.text(0); }),
            std::vector<std::optional<std::string>>{std::string(R"({"free_cloud":null,"receipts_sync":true})")});
}

TEST_F(LedgerStoreTest, QuotaCountersByPoolAndModel) {
  QuotaCounter pool{"free_cloud", std::nullopt, std::int64_t{0}, std::int64_t{50}, true,
                    std::string("2025-06-16T00:00:00.000Z"), std::nullopt, "2025-06-15T10:00:00.000Z"};
  QuotaCounter model{"groq", std::string("llama"), std::nullopt, std::nullopt, false, std::nullopt,
                     std::string("2025-06-15T10:05:00.000Z"), "2025-06-15T10:00:00.000Z"};
  QuotaCounter wholeGroq{"groq", std::nullopt, std::int64_t{3}, std::nullopt, false, std::nullopt, std::nullopt,
                         "2025-06-15T10:00:00.000Z"};
  // Counters are put in a different order from the one quotas() returns, so the listing order
  // comes from the keys, not from insertion.
  for (const auto &c : {model, pool, wholeGroq}) test::runTask(store_->put(c));

  EXPECT_EQ(test::runTask(store_->quota("free_cloud", std::nullopt)), pool);
  EXPECT_EQ(test::runTask(store_->quota("groq", std::string("llama"))), model);
  EXPECT_EQ(test::runTask(store_->quota("groq", std::string("other"))), std::nullopt);
  // Sorted by pool, then model, with the no-model counter of a pool listed before its model
  // counters.
  EXPECT_EQ(test::runTask(store_->quotas()), (std::vector<QuotaCounter>{pool, wholeGroq, model}));
  // A missing model is stored as an empty provider_model, so the pool counter and the whole-groq
  // counter both match.
  EXPECT_EQ(SQLiteDB(file()).integer("SELECT COUNT(*) FROM quota_counters WHERE provider_model = ''"), 2);

  pool.remaining = std::int64_t{49};
  pool.approx = false;
  pool.resetsAt = std::nullopt;
  // Putting the same pool and model again replaces the row, so the count stays 3.
  test::runTask(store_->put(pool));
  EXPECT_EQ(test::runTask(store_->quota("free_cloud", std::nullopt)), pool);
  EXPECT_EQ(test::runTask(store_->quotas()).size(), 3u);
}

TEST_F(LedgerStoreTest, FailedWritesLeaveNoTrace) {
  test::runTask(store_->setMonthlyCap(10'000'000));
  const ReceiptV2 first = signedReceipt("rcpt_1", genesis);
  const std::string held = test::runTask(store_->reserve(1'000));
  struct Case {
    const char *name;
    Point point;
    const char *prefix;
    int code;
    std::function<QCoro::Task<void>()> operation;
    SQLiteFailure expected;
  };
  // Each case fails one statement step with a given SQLite code. The operation must throw
  // SQLiteFailure, and the fault must fire exactly once.
  const Case cases[] = {
      {"append insert, disk full", Point::step, "INSERT INTO receipts_v2", 13, [&] { return store_->append(first); },
       SQLiteFailure(13, "execute")},
      {"append commit, busy", Point::step, "COMMIT", 5, [&] { return store_->append(first); },
       SQLiteFailure(5, "execute")},
      {"append begin, busy", Point::step, "BEGIN", 5, [&] { return store_->append(first); },
       SQLiteFailure(5, "execute")},
      {"reserve insert", Point::step, "INSERT INTO spend_reservations", 10,
       [&]() -> QCoro::Task<void> { co_await store_->reserve(5); }, SQLiteFailure(10, "execute")},
      {"settle update", Point::step, "UPDATE spend_reservations", 10, [&] { return store_->settle(held, 1); },
       SQLiteFailure(10, "execute")},
      {"settle commit", Point::step, "COMMIT", 5, [&] { return store_->settle(held, 1); }, SQLiteFailure(5, "execute")},
      {"put", Point::step, "INSERT INTO quota_counters", 13,
       [&] { return store_->put(QuotaCounter{"p", {}, {}, {}, false, {}, {}, "t"}); }, SQLiteFailure(13, "execute")},
      {"set consent", Point::step, "INSERT INTO consents", 13, [&] { return store_->setConsent(ConsentState{}); },
       SQLiteFailure(13, "execute")},
  };
  for (const auto &c : cases) {
    ScopedSQLiteFault fault(c.point, c.prefix, c.code);
    EXPECT_EQ(errorOf<SQLiteFailure>(c.operation()), c.expected) << c.name;
    EXPECT_EQ(fault.hits(), 1) << c.name;
  }
  SQLiteDB raw(file());
  // No receipt, no new reservation and no quota or consent row remain, and the held reservation is
  // still held, so every failed write was rolled back whole.
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM receipts_v2"), 0);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM spend_reservations"), 1);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM spend_reservations WHERE state = 'held'"), 1);
  EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM quota_counters") + raw.integer("SELECT COUNT(*) FROM consents"), 0);

  // Reads pass the layer's failure on too.
  {
    ScopedSQLiteFault fault(Point::step, "SELECT id, receipt_json", 10);
    EXPECT_EQ(errorOf<SQLiteFailure>(store_->receipts(ReceiptFilter::all, 5, std::nullopt)),
              SQLiteFailure(10, "query"));
  }
  // The store is still usable after every failure.
  test::runTask(store_->append(first));
  test::runTask(store_->settle(held, 1));
  // Settling the held 1,000 reservation at 1 micro shows as spent 0.000001.
  EXPECT_EQ(test::runTask(store_->cap()).spentUSD, "0.000001");
}

TEST_F(LedgerStoreTest, TwoStoresAppendingConcurrentlyNeverForkTheChain) {
  // Both stores open the same file, so each writer's append races the other's.
  auto second = open();
  constexpr int perWriter = 15;
  auto writer = [](SQLiteLedgerStore *store, std::string prefix, int *conflicts) -> QCoro::Task<void> {
    for (int i = 0; i < perWriter;) {
      ReceiptV2 receipt = test::sparseReceipt(prefix + std::to_string(i));
      // The predecessor is read fresh on every try. After a chainConflict the loop retries without
      // advancing i, so each writer ends with exactly perWriter receipts.
      receipt.prevHash = co_await store->lastHash();
      receipt = ReceiptVerifier::sign(receipt, test::ledgerSigner());
      try {
        co_await store->append(receipt);
        ++i;
      } catch (const LedgerError &error) {
        if (error.kind() != Kind::chainConflict) throw;
        ++*conflicts;
      }
    }
  };
  int conflictsA = 0;
  int conflictsB = 0;
  auto both = [&]() -> QCoro::Task<void> {
    // Both tasks are created before either is awaited, so their appends can interleave.
    auto a = writer(store_.get(), "a_", &conflictsA);
    auto b = writer(second.get(), "b_", &conflictsB);
    co_await a;
    co_await b;
  };
  test::runTask(both());
  auto listed = all();
  ASSERT_EQ(listed.size(), 2u * perWriter);
  std::reverse(listed.begin(), listed.end());
  // All 30 receipts must form one chain that verifies, and the second store must see the same
  // head.
  EXPECT_EQ(ReceiptVerifier::verifyChain(listed, test::ledgerSigner().publicKeyRaw()), ReceiptVerifier::ChainVerdict{});
  EXPECT_EQ(test::runTask(second->lastHash()), ReceiptVerifier::hash(listed.back()));
}

TEST_F(LedgerStoreTest, ConcurrentReservationsCannotBothTakeTheLastRoom) {
  auto second = open();
  test::runTask(store_->setMonthlyCap(10'000'000));
  for (int round = 0; round < 10; ++round) {
    int passed = 0;
    int refused = 0;
    auto attempt = [](SQLiteLedgerStore *store, int *ok, int *no) -> QCoro::Task<void> {
      try {
        // Two reservations of 6,000,000 exceed a cap of 10,000,000 together, so exactly one may
        // succeed per round.
        co_await store->reserve(6'000'000);
        ++*ok;
      } catch (const LedgerError &error) {
        if (error.kind() != Kind::wouldExceedCap) throw;
        ++*no;
      }
    };
    auto both = [&]() -> QCoro::Task<void> {
      auto a = attempt(store_.get(), &passed, &refused);
      auto b = attempt(second.get(), &passed, &refused);
      co_await a;
      co_await b;
    };
    test::runTask(both());
    EXPECT_EQ(passed, 1) << round;
    EXPECT_EQ(refused, 1) << round;
    // Releasing every reservation through a separate connection restores the full room for the
    // next round.
    SQLiteDB(file()).execute("UPDATE spend_reservations SET state = 'released', actual_micros = 0");
  }
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

/// Every file of a folder with its bytes.
std::map<std::string, QByteArray> folderContents(const std::filesystem::path &folder) {
  std::map<std::string, QByteArray> contents;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    QFile file(QString::fromStdString(entry.path().string()));
    // A file that cannot be opened is recorded as "?", so the comparison still notices it.
    contents[entry.path().filename().string()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
  }
  return contents;
}

} // namespace

TEST_F(LedgerStoreTest, UnwritableStorageOpensReadOnlyAndNamesTheCause) {
  test::runTask(store_->setMonthlyCap(10'000'000));
  const ReceiptV2 first = appendNext("rcpt_1");
  appendNext("rcpt_2");
  const std::string lastHash = test::runTask(store_->lastHash());
  // A held reservation of 1,000 micros shows as reservedUSD 0.001 in the read-only store below.
  const std::string held = test::runTask(store_->reserve(1'000));
  store_.reset();
  const auto folder = file().parent_path();
  const auto before = folderContents(folder);

  struct Case {
    const char *name;
    int code; // what the storage reports while the store opens for writing
    const char *message;
  };
  const Case cases[] = {
      {"full disk", 13, "The disk is full."},
      {"read-only storage", 8, "The storage folder is read-only."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // With an empty prefix and repeat enabled, every exec fails with the case's code (13 is
    // SQLITE_FULL, 8 is SQLITE_READONLY), yet the store still opens for reading.
    ScopedSQLiteFault unwritable(Point::exec, "", c.code, 1, /*repeat=*/true);
    auto store = open();
    // Reads work.
    EXPECT_EQ(test::runTask(store->lastHash()), lastHash);
    EXPECT_EQ(test::runTask(store->receipts(ReceiptFilter::all, 10, std::nullopt)).size(), 2u);
    EXPECT_EQ(test::runTask(store->cap()).reservedUSD, "0.001");
    // Every write fails naming the cause.
    const std::vector<std::function<QCoro::Task<void>()>> writes = {
        [&] { return store->append(signedReceipt("rcpt_3", lastHash)); },
        [&]() -> QCoro::Task<void> { co_await store->reserve(5); },
        [&] { return store->settle(held, 1); },
        [&] { return store->put(QuotaCounter{"p", {}, {}, {}, false, {}, {}, "t"}); },
        [&] { return store->setConsent(ConsentState{}); },
        [&] { return store->setMonthlyCap(1); },
    };
    for (const auto &write : writes) {
      // Each write must fail with the same code that blocked writing and carry a user message
      // naming the cause.
      const auto error = errorOf<SQLiteFailure>(write());
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->code(), c.code);
      EXPECT_EQ(error->userMessage().toStdString(), c.message);
    }
    store.reset();
    // Closing a read-only store must leave every byte in the folder exactly as it was before.
    EXPECT_EQ(folderContents(folder), before) << "a read-only store changed the files";
  }
  // A failure that is not about writing still fails the opening.
  {
    // Code 1 (SQLITE_ERROR) is not a storage-full or read-only cause, so opening fails instead of
    // falling back to read-only.
    ScopedSQLiteFault broken(Point::exec, "", 1, 1, /*repeat=*/true);
    EXPECT_THROW(open(), SQLiteFailure);
  }
  EXPECT_EQ(folderContents(folder), before);
  (void)first;
}

TEST_F(LedgerStoreTest, AnExistingFolderIsTightenedToOwnerOnly) {
  store_.reset();
  const auto folder = file().parent_path();
  // Widens the folder to 0741 so the reopen has group and other bits to strip, down to owner_all
  // (0700).
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_exec);
  store_ = open();
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_all);
}

} // namespace corvane
