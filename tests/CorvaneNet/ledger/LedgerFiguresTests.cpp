#include "LedgerTestSupport.h"

#include "Ledger/LedgerError.h"
#include "Ledger/Migrations.h"
#include "SQLite/SQLiteDB.h"

#include <sqlite3.h>

namespace corvane {
namespace {

using test::errorOf;
using test::signedReceipt;
using Kind = LedgerError::Kind;
const std::string genesisText(ReceiptVerifier::genesisHash);

class LedgerFiguresTest : public test::LedgerFixture {
protected:
  std::vector<std::string> ids(const std::vector<ReceiptV2> &receipts) {
    std::vector<std::string> result;
    for (const auto &receipt : receipts) result.push_back(receipt.id);
    return result;
  }

  /// Appends a receipt of this shape, continuing the chain. `how` is "answered", "tried" (failed
  /// after a rate-limited attempt), "rejected" (its key refused with 401), "stopped" (cancelled
  /// after the reply's first byte) or how it reached no model (`test::reachNoModel`).
  void appendShaped(std::string id, std::string createdAt, ReceiptV2::Kind kind, std::optional<PoolSource> pool,
                    std::optional<std::string> cost, std::optional<std::string> saved,
                    std::string_view how = "answered") {
    ReceiptV2 receipt = test::sparseReceipt(std::move(id));
    receipt.failoverTrace = {test::fullReceipt().failoverTrace[1]};
    if (how == "answered") {
      receipt.status = ReceiptV2::Status::ok;
    } else if (how == "rejected") {
      test::rejectKey(receipt);
    } else if (how == "stopped") {
      receipt.status = ReceiptV2::Status::cancelled;
      receipt.failoverTrace.back().outcome = AttemptOutcome::cancelled;
      receipt.ttfbMS = std::int64_t{120};
    } else if (how != "tried") {
      test::reachNoModel(receipt, how);
    }
    receipt.createdAt = std::move(createdAt);
    receipt.kind = kind;
    if (kind == ReceiptV2::Kind::orchestratedChild) receipt.parentID = "rcpt_parent";
    receipt.poolSource = RequiredNullable<PoolSource>(pool);
    receipt.providerCostUSD = RequiredNullable<std::string>(cost);
    receipt.savedVsFlagshipUSD = RequiredNullable<std::string>(saved);
    receipt.prevHash = test::runTask(store_->lastHash());
    test::runTask(store_->append(ReceiptVerifier::sign(receipt, test::ledgerSigner())));
  }
};

TEST_F(LedgerFiguresTest, CapNeverSetIsToldFromACapOfZero) {
  EXPECT_EQ(test::runTask(store_->monthlyCapIfSet()), std::nullopt);
  test::runTask(store_->setMonthlyCap(0));
  EXPECT_EQ(test::runTask(store_->monthlyCapIfSet()), std::optional<std::int64_t>(0));
  test::runTask(store_->setMonthlyCap(50'000'000));
  store_ = open();
  EXPECT_EQ(test::runTask(store_->monthlyCapIfSet()), std::optional<std::int64_t>(50'000'000));
  EXPECT_EQ(test::runTask(store_->cap()).monthlyUSD, "50");
}

TEST_F(LedgerFiguresTest, OlderFilesAreMigratedAndStayReadable) {
  store_.reset();
  struct Case {
    const char *name;
    std::int64_t cap;
    std::optional<std::int64_t> capIfSet;
  };
  const Case cases[] = {{"cap left at 0", 0, std::nullopt}, {"cap of ten dollars", 10'000'000, 10'000'000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = std::filesystem::path(dir_.path().toStdString()) / (std::string(c.name) + ".sqlite");
    const ReceiptV2 stored = signedReceipt("rcpt_old", genesisText);
    {
      // A file as the first schema left it, holding a receipt and a cap.
      SQLiteDB raw(path);
      raw.executeScript(Migrations::connectionPragmas);
      raw.executeScript(Migrations::schemaScript);
      raw.execute("UPDATE spend_caps_v2 SET monthly_micros = ?", {c.cap});
    }
    {
      auto first = test::runTask(SQLiteLedgerStore::open(path, clock_));
      test::runTask(first->append(stored));
    }
    auto store = test::runTask(SQLiteLedgerStore::open(path, clock_));
    EXPECT_EQ(SQLiteDB(path).integer("PRAGMA user_version"), Migrations::schemaVersion);
    EXPECT_EQ(test::runTask(store->monthlyCapIfSet()), c.capIfSet);
    EXPECT_EQ(test::runTask(store->receipts(ReceiptFilter::all, 10, std::nullopt)), std::vector<ReceiptV2>{stored});
  }
}

TEST_F(LedgerFiguresTest, MonthTotalsCountTheUTCMonthWithoutChildReceipts) {
  using K = ReceiptV2::Kind;
  // Last moment of May, then June: free, paid key, free-tier key, a child, a parent, failures.
  appendShaped("rcpt_may", "2025-05-31T23:59:59.999Z", K::single, PoolSource::byokPaid, "5", "1");
  appendShaped("rcpt_free", "2025-06-01T00:00:00.000Z", K::single, PoolSource::freeCloud, "0", "0.5");
  appendShaped("rcpt_paid", "2025-06-10T08:00:00.000Z", K::single, PoolSource::byokPaid, "0.25", "0.1");
  appendShaped("rcpt_tier", "2025-06-11T08:00:00.000Z", K::single, PoolSource::byokFree, "0.75", std::nullopt);
  appendShaped("rcpt_child", "2025-06-12T08:00:00.000Z", K::orchestratedChild, PoolSource::byokPaid, "2", "2");
  appendShaped("rcpt_parent", "2025-06-12T08:00:01.000Z", K::orchestrated, std::nullopt, "2", "2");
  // Requests that failed: after an attempt, with the key refused, after a cooldown skip, refused
  // before sending; and one stopped once its reply had begun.
  appendShaped("rcpt_failed", "2025-06-30T23:59:59.999Z", K::single, std::nullopt, std::nullopt, std::nullopt, "tried");
  appendShaped("rcpt_rejected", "2025-06-22T08:00:00.000Z", K::single, PoolSource::byokPaid, "0", "0", "rejected");
  appendShaped("rcpt_stopped", "2025-06-23T08:00:00.000Z", K::single, PoolSource::byokFree, "0", std::nullopt,
               "stopped");
  appendShaped("rcpt_skipped", "2025-06-20T08:00:00.000Z", K::single, PoolSource::freeCloud, "0", std::nullopt,
               "cooldown");
  appendShaped("rcpt_refused", "2025-06-21T08:00:00.000Z", K::single, std::nullopt, std::nullopt, std::nullopt,
               "egress");
  appendShaped("rcpt_july", "2025-07-01T00:00:00.000Z", K::single, PoolSource::byokPaid, "9", "9");

  using Totals = SQLiteLedgerStore::MonthTotals;
  struct Case {
    const char *month;
    Totals expected;
  };
  const Case cases[] = {
      // Every request counts, but at $0 only those a model answered: the free one and the one
      // stopped mid-reply; not the failed, rejected, skipped or refused ones.
      {"2025-06-15T10:00:00.000Z", Totals{9, 2, 2'600'000, 250'000}},
      {"2025-05-01T00:00:00.000Z", Totals{1, 0, 1'000'000, 5'000'000}},
      {"2025-08-31T23:00:00.000Z", Totals{}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.month);
    EXPECT_EQ(test::runTask(store_->monthTotals(test::wireTime(c.month))), c.expected);
  }
}

TEST_F(LedgerFiguresTest, ChainListsInAppendOrderWhereTimesDisagree) {
  // Requests that finish out of order: the later-created receipt is appended first.
  appendNext("rcpt_b", "2025-06-01T12:00:02.000Z");
  appendNext("rcpt_a", "2025-06-01T12:00:01.000Z");
  appendNext("rcpt_c", "2025-06-01T12:00:03.000Z");
  const auto chain = test::runTask(store_->chain());
  EXPECT_EQ(ids(chain.receipts), (std::vector<std::string>{"rcpt_b", "rcpt_a", "rcpt_c"}));
  EXPECT_TRUE(chain.unreadableIDs.empty());
  EXPECT_TRUE(ReceiptVerifier::verifyChain(chain.receipts, test::ledgerSigner().publicKeyRaw()).ok);
}

TEST_F(LedgerFiguresTest, AnUnreadableRowIsLeftOutAndNamed) {
  appendNext("rcpt_1");
  const ReceiptV2 last = appendNext("rcpt_2", "2025-06-01T12:00:01.000Z");
  // A row as an older build stored it: an integer beyond what the JSON keeps exactly.
  ReceiptV2 huge = signedReceipt("rcpt_huge", ReceiptVerifier::hash(last), "2025-06-01T12:00:02.000Z");
  std::string json = dumpJSON(huge.toJSON());
  const std::string from = R"("input_tokens":null)";
  json.replace(json.find(from), from.size(), R"("input_tokens":9223372036854776000)");
  {
    SQLiteDB raw(file());
    raw.execute("INSERT INTO receipts_v2 (id, signer_kind, signer_kid, kind, status, platform, route_mode, "
                "privacy_tier, latency_ms, created_at, prev_hash, self_hash, receipt_json) "
                "VALUES ('rcpt_huge', 'device', ?, 'single', 'failed', 'macos', 'fast', 'public', 1, "
                "'2025-06-01T12:00:02.000Z', ?, ?, ?)",
                {test::ledgerSigner().kid(), ReceiptVerifier::hash(last), std::string(64, 'f'), json});
  }
  const auto listed = test::runTask(store_->listing(ReceiptFilter::all, 10, std::nullopt));
  EXPECT_EQ(ids(listed.receipts), (std::vector<std::string>{"rcpt_2", "rcpt_1"}));
  EXPECT_EQ(listed.unreadableIDs, std::vector<std::string>{"rcpt_huge"});
  EXPECT_EQ(ids(test::runTask(store_->receipts(ReceiptFilter::all, 10, std::nullopt))),
            (std::vector<std::string>{"rcpt_2", "rcpt_1"}));
  EXPECT_EQ(test::runTask(store_->chain()).unreadableIDs, std::vector<std::string>{"rcpt_huge"});
}

TEST_F(LedgerFiguresTest, ReceiptWithAnInexactIntegerIsRefused) {
  struct Case {
    const char *name;
    std::function<void(ReceiptV2 &)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"largest exact count", [](ReceiptV2 &r) { r.usage.inputTokens = ReceiptV2::maxExactInteger; }, true},
      {"count beyond", [](ReceiptV2 &r) { r.usage.outputTokens = ReceiptV2::maxExactInteger + 1; }, false},
      {"provider's huge count", [](ReceiptV2 &r) { r.usage.inputTokens = std::int64_t{9223372036854775296}; }, false},
      {"negative beyond", [](ReceiptV2 &r) { r.ttfbMS = -ReceiptV2::maxExactInteger - 1; }, false},
      {"latency beyond", [](ReceiptV2 &r) { r.latencyMS = ReceiptV2::maxExactInteger + 1; }, false},
  };
  int stored = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ReceiptV2 receipt = test::sparseReceipt(std::string("rcpt_") + std::to_string(stored + 100));
    c.change(receipt);
    receipt.prevHash = test::runTask(store_->lastHash());
    receipt = ReceiptVerifier::sign(receipt, test::ledgerSigner());
    if (c.accepted) {
      test::runTask(store_->append(receipt));
      ++stored;
    } else {
      EXPECT_EQ(errorOf<LedgerError>(store_->append(receipt)), LedgerError(Kind::invalidReceipt));
    }
  }
  EXPECT_EQ(test::runTask(store_->chain()).receipts.size(), static_cast<std::size_t>(stored));
}

} // namespace
} // namespace corvane
