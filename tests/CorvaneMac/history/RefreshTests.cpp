// Refresh over the real ledger, chat store and key vault: receipts and their selection, the pool
// meter, the month figures, receipt prompts and the bots.
#include "HistoryFixture.h"
#include "SQLite/SQLiteDB.h"

#include <QSignalSpy>

#include <cstdlib>
#include <ctime>

using namespace corvane;
using namespace corvane::test;

namespace {

// Pads the number to 21 digits after "rcpt_", so IDs sort as text in the same order as their
// numbers. For example, n = 7 gives "rcpt_" followed by twenty zeros and a 7.
std::string receiptID(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "rcpt_%021d", n);
  return text;
}

// "2026-12-" receipts, one per second from the 2nd of December on.
std::vector<ReceiptV2> decemberReceipts(int count, int firstNumber = 0) {
  std::vector<ReceiptV2> receipts;
  for (int i = 0; i < count; ++i) {
    const int n = firstNumber + i;
    char at[40];
    // Turns n seconds after midnight into a time of day. For example, n = 3661 gives hours 1,
    // minutes 1 and seconds 1, which is "2026-12-02T01:01:01.000Z". The hours wrap modulo 24, so n
    // of 86400 or more repeats earlier times on the same day.
    std::snprintf(at, sizeof at, "2026-12-02T%02d:%02d:%02d.000Z", n / 3600 % 24, n / 60 % 60, n % 60);
    receipts.push_back(ledgerReceipt(receiptID(n), at));
  }
  return receipts;
}

// The fixed clock places all the December receipts built here inside the current month, so the
// month figures count them.
std::shared_ptr<ManualClock> midDecember() {
  return std::make_shared<ManualClock>(WallTime(std::chrono::milliseconds(1'797'292'800'000))); // 2026-12-15T00:00Z
}

// Before bootstrap, refresh changes nothing: no receipts, no pool segments, 300 free and one bot.
// After bootstrap, an empty ledger gives zero month figures, but the meter still shows two
// segments: the free pool and the groq counter set just above.
TEST(HistoryRefresh, BeforeBootstrapNothingChangesAndAnEmptyLedgerGivesZeros) {
  HistoryHarness h;
  h.tankEngine->tankValue.pools = {counter("groq", 5, 10)};
  auto &model = h.build();
  runTask(model.refresh());
  EXPECT_TRUE(model.receipts().empty());
  EXPECT_TRUE(model.poolSegments().empty());
  EXPECT_EQ(model.freeRemaining(), 300);
  EXPECT_EQ(model.bots().size(), 1u);

  runTask(model.bootstrap());
  EXPECT_TRUE(model.receipts().empty());
  EXPECT_FALSE(model.selectedReceiptID());
  EXPECT_EQ(model.requestsThisMonth(), 0);
  EXPECT_EQ(model.zeroCostRequestsThisMonth(), 0);
  EXPECT_EQ(model.savedThisMonth(), 0);
  EXPECT_EQ(model.spentOnKeys(), 0);
  ASSERT_EQ(model.poolSegments().size(), 2u);
}

TEST(HistoryRefresh, AReceiptIsVerifiedOverItsTextAsStored) {
  HistoryHarness h;
  h.clock = midDecember();
  h.lastingSigner = true;
  auto &model = h.started();
  appendReceipts(model.ledger(), model.signer(), decemberReceipts(2));
  {
    // A member put into the stored text after signing, as a tool that edits the file could. Decoding drops what it does not know, so
    // only a check over the stored text sees the change.
    SQLiteDB db(h.storage / "mac-ledger-v2.sqlite");
    // The stored row can only be rewritten once this trigger is gone; the ledger's schema
    // otherwise blocks updates to receipts_v2.
    db.executeScript("DROP TRIGGER receipts_v2_no_update");
    // substr(receipt_json, 2) drops the opening brace, and the prefix brings its own, so the
    // stored text stays valid JSON with one extra member. Exactly one row must change.
    ASSERT_EQ(db.execute("UPDATE receipts_v2 SET receipt_json = '{\"note\":\"added later\",' || substr(receipt_json, 2) "
                         "WHERE id = ?",
                         {receiptID(1)}),
              1);
  }
  runTask(model.refresh());
  ASSERT_EQ(model.receipts().size(), 2u);
  // Receipt 1 was appended after receipt 0, so newest-first order puts it at index 0. Only the
  // edited row fails verification.
  EXPECT_EQ(model.receipts()[0].id.toStdString(), receiptID(1));
  EXPECT_FALSE(model.receipts()[0].isVerified);
  EXPECT_TRUE(model.receipts()[1].isVerified);
}

TEST(HistoryRefresh, ReceiptsLoadNewestFirstAndTheSelectionStaysAmongThem) {
  HistoryHarness h;
  h.clock = midDecember();
  auto &model = h.started();
  // 501 receipts: one more than the 500 that refresh loads.
  appendReceipts(model.ledger(), model.signer(), decemberReceipts(501));
  model.setSelectedReceiptID(QString::fromStdString(receiptID(0)));
  runTask(model.refresh());
  ASSERT_EQ(model.receipts().size(), 500u);
  // Each receipt is one second later than the one before, so the highest number, 500, is the
  // newest and comes first.
  EXPECT_EQ(model.receipts().front().id.toStdString(), receiptID(500));
  EXPECT_TRUE(model.receipts().front().isVerified);
  EXPECT_EQ(model.rawReceipts().size(), 500u);
  // The oldest receipt is no longer loaded: the newest one is selected instead.
  EXPECT_EQ(model.selectedReceiptID()->toStdString(), receiptID(500));
  // All 501 count for the month, not only the loaded ones.
  EXPECT_EQ(model.requestsThisMonth(), 501);

  // Receipt 3 is still among the loaded 500, so this selection must survive the next refresh.
  model.setSelectedReceiptID(QString::fromStdString(receiptID(3)));
  QSignalSpy inserted(model.receiptList(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model.receiptList(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(model.receiptList(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model.receiptList(), &QAbstractItemModel::modelReset);
  runTask(model.refresh());
  // With the ledger unchanged, a refresh must leave the list model untouched: no inserts,
  // removals, data changes or reset.
  EXPECT_EQ(inserted.count() + removed.count() + changed.count() + reset.count(), 0);
  EXPECT_EQ(model.selectedReceiptID()->toStdString(), receiptID(3));

  // One more receipt, number 501, is appended.
  appendReceipts(model.ledger(), model.signer(), decemberReceipts(1, 501));
  runTask(model.refresh());
  ASSERT_EQ(inserted.count(), 1);
  // Argument 1 of rowsInserted is the first inserted row. Row 0 means the new receipt is added at
  // the top. The single removal keeps the list at 500 without a reset.
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(model.receipts().front().id.toStdString(), receiptID(501));
}

TEST(HistoryRefresh, PoolMeterAndFreeCounts) {
  struct Case {
    const char *name;
    std::vector<QuotaCounter> counters;
    std::vector<std::pair<ProviderID, bool>> accounts;
    std::vector<MacPoolSegment> segments;
    int remaining, limit;
  };
  // Each case gives the segments, free remaining and free limit it expects. For example, "a
  // counted groq" expects 300 + 7 = 307 remaining and 300 + 30 = 330 limit. "a limit-0 counter"
  // expects 100 + 25 = 125 remaining with no groq segment.
  const std::vector<Case> cases = {
      {"fresh install", {}, {}, {{"Corvane Free", 300, 300}}, 300, 300},
      {"enabled groq and nvidia",
       {},
       {{ProviderID::groq, true}, {ProviderID::nvidia, true}},
       {{"Corvane Free", 300, 300}, {"Groq", 1000, 1000}, {"NVIDIA NIM", 400, 400}},
       1700,
       1700},
      {"free pool counter without a limit is replaced",
       {counter("free_cloud", 12, std::nullopt)},
       {},
       {{"Corvane Free", 300, 300}},
       300,
       300},
      {"a disabled groq adds nothing", {}, {{ProviderID::groq, false}}, {{"Corvane Free", 300, 300}}, 300, 300},
      {"a counted groq keeps its own figures",
       {counter("groq", 7, 30)},
       {{ProviderID::groq, true}},
       {{"Corvane Free", 300, 300}, {"Groq", 7, 30}},
       307,
       330},
      {"two free-pool counters",
       {counter("free_cloud", 40, 50), counter("free_cloud", 10, 20)},
       {},
       {{"Corvane Free", 40, 50}, {"Corvane Free", 10, 20}},
       50,
       300},
      {"eight entries give six segments",
       {counter("free_cloud", 1, 2), counter("openrouter", 1, 2), counter("groq", 1, 2), counter("gemini", 1, 2),
        counter("nvidia", 1, 2), counter("cerebras", 1, 2), counter("my pool", 1, 2), counter("kilo-pool", 1, 2)},
       {},
       {{"Corvane Free", 1, 2}, {"OpenRouter", 1, 2}, {"Groq", 1, 2}, {"Google Gemini", 1, 2}, {"NVIDIA NIM", 1, 2},
        {"Cerebras", 1, 2}},
       6,
       300},
      {"a limit-0 counter adds to remaining only",
       {counter("free_cloud", 100, 100), counter("groq", 25, 0)},
       {},
       {{"Corvane Free", 100, 100}},
       125,
       300},
      {"other names are capitalised, upstream names masked",
       {counter("free_cloud", 1, 2), counter("my POOL", 1, 2), counter("Kilo-extra", 1, 2)},
       {},
       {{"Corvane Free", 1, 2}, {"My Pool", 1, 2}, {"Corvane Free", 1, 2}},
       1,
       300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps counters and accounts from one case out of the next.
    HistoryHarness h;
    h.tankEngine->tankValue.pools = c.counters;
    for (const auto &[provider, enabled] : c.accounts) h.addAccount(provider, enabled);
    auto &model = h.started();
    EXPECT_EQ(model.poolSegments(), c.segments);
    EXPECT_EQ(model.freeRemaining(), c.remaining);
    EXPECT_EQ(model.freeLimit(), c.limit);
    EXPECT_EQ(model.poolSegmentList()->rowCount(), int(c.segments.size()));
  }
}

TEST(HistoryRefresh, MonthFiguresCoverTheWholeUTCMonth) {
  const char *zone = std::getenv("TZ");
  // Keeps the caller's TZ so it can be restored after the refresh.
  const std::string savedZone = zone ? zone : "";
  // Two hours east of UTC: the local first of the month begins at 22:00 UTC the day before.
  ::setenv("TZ", "EET-2", 1);
  ::tzset();
  HistoryHarness h;
  h.clock = midDecember();
  auto &model = h.started();
  // "rcpt_nov_local_first" is already 1 December in the EET-2 zone but still November in UTC. Of
  // the five receipts dated December in UTC, the checks below expect four requests.
  std::vector<ReceiptV2> receipts = {
      ledgerReceipt("rcpt_nov_local_first", "2026-11-30T22:30:00.000Z", PoolSource::byokPaid, std::string("5")),
      ledgerReceipt("rcpt_paid", "2026-12-01T00:30:00.000Z", PoolSource::byokPaid, std::string("0.25")),
      ledgerReceipt("rcpt_free_tier", "2026-12-02T00:00:00.000Z", PoolSource::byokFree, std::string("0.5")),
      ledgerReceipt("rcpt_child", "2026-12-03T00:00:00.000Z", PoolSource::byokPaid, std::string("1"),
                    ReceiptV2::Kind::orchestratedChild),
      ledgerReceipt("rcpt_parent", "2026-12-03T00:00:01.000Z", PoolSource::freeCloud, std::string("0"),
                    ReceiptV2::Kind::orchestrated),
      ledgerReceipt("rcpt_no_cost", "2026-12-04T00:00:00.000Z", PoolSource::freeCloud, std::nullopt),
  };
  receipts[1].status = ReceiptV2::Status::failed;
  appendReceipts(model.ledger(), model.signer(), receipts);
  runTask(model.refresh());
  // The zone is restored right after the refresh and before the checks, so the changed zone cannot
  // reach later tests.
  if (savedZone.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", savedZone.c_str(), 1);
  }
  ::tzset();
  EXPECT_EQ(model.requestsThisMonth(), 4);
  EXPECT_EQ(model.zeroCostRequestsThisMonth(), 2);
  EXPECT_DOUBLE_EQ(model.spentOnKeys(), 0.25);
  // Each of the four saved 0.01388 against the flagship.
  EXPECT_NEAR(model.savedThisMonth(), 4 * 0.01388, 1e-9);
  EXPECT_EQ(model.receipts().size(), 6u);

  // A busy month: every receipt counts, not only the 500 loaded.
  HistoryHarness busy;
  busy.clock = midDecember();
  auto &busyModel = busy.started();
  // 600 receipts exceed the 500-row load. The month count must still see all of them.
  appendReceipts(busyModel.ledger(), busyModel.signer(), decemberReceipts(600));
  runTask(busyModel.refresh());
  EXPECT_EQ(busyModel.requestsThisMonth(), 600);
  EXPECT_EQ(busyModel.receipts().size(), 500u);
}

// Receipt prompts come from the stored chat, but a live transcript overrides them. Removing an
// account's key drops its bot, and the active bot falls back to "auto".
TEST(HistoryRefresh, LivePromptsWinAndAVanishedActiveBotGivesAuto) {
  HistoryHarness h;
  h.addAccount(ProviderID::groq);
  {
    auto chats = h.openChats();
    runTask(chats->append({MessageDraft{newUUID(), StoredMessageRole::user, "stored prompt", StoredMessageStatus::complete,
                                        std::nullopt},
                           MessageDraft{newUUID(), StoredMessageRole::assistant, "answer", StoredMessageStatus::complete,
                                        std::string("rcpt_shared")},
                           MessageDraft{newUUID(), StoredMessageRole::user, "only stored", StoredMessageStatus::complete,
                                        std::nullopt},
                           MessageDraft{newUUID(), StoredMessageRole::assistant, "answer", StoredMessageStatus::complete,
                                        std::string("rcpt_stored")}},
                          ConversationDraft{newUUID(), "local", "auto", "stored prompt"}));
  }
  auto &model = h.started();
  ASSERT_EQ(model.bots().size(), 2u);
  model.selectBot(QStringLiteral("bot.groq"));
  EXPECT_EQ(model.activeBotID(), QStringLiteral("bot.groq"));
  EXPECT_EQ(model.receiptPrompts().at("rcpt_stored"), "only stored");
  EXPECT_EQ(model.receiptPrompts().at("rcpt_shared"), "stored prompt");

  // The same receipt in the visible transcript: the live prompt wins.
  h.engine->streams.clear();
  ASSERT_TRUE(model.submit(QStringLiteral("live prompt")));
  ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }));
  ReceiptV2 shared = h.signedReceipt("rcpt_shared");
  // The done event carries "rcpt_shared", the same ID as a stored message. This makes the live and
  // stored prompts compete for the same receipt.
  h.engine->last().yield(ChatEvent::done(shared, true));
  h.engine->last().finish();
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
  // The prompts are refreshed explicitly so the map reflects the turn that just finished.
  runTask(model.refreshReceiptPrompts());
  EXPECT_EQ(model.receiptPrompts().at("rcpt_shared"), "live prompt");

  // The groq account goes: its bot leaves the roster and the automatic bot is shown.
  const auto accounts = runTask(h.keys->accounts());
  // The harness added only the groq account, so the first account listed is the one removed.
  runTask(h.keys->removeAccount(accounts.front().id));
  runTask(model.refresh());
  EXPECT_EQ(model.bots().size(), 1u);
  // The previously selected "bot.groq" no longer exists, so the active bot becomes "auto".
  EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
  EXPECT_EQ(model.botList()->rowCount(), 1);
  EXPECT_TRUE(model.accounts().empty());
}

} // namespace
