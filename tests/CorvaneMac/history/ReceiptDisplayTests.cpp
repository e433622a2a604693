// Display records made from ledger receipts: names as the user may see them, money and tokens,
// the failover trace, whatever the user's numeric locale.
#include "Workspace/MacReceiptDisplay.h"

#include "Bots/MacVendorMask.h"
#include "SampleReceipts.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

using namespace corvane;

namespace {

ReceiptV2 openAIPaid() {
  ReceiptV2 r = test::fullReceipt("rcpt_01JOPENAI0000000000000ab9z");
  r.kind = ReceiptV2::Kind::single;
  r.provider = ProviderID::openai;
  r.poolSource = PoolSource::byokPaid;
  r.modelUsed = std::string("gpt-4o-mini");
  r.providerCostUSD = std::string("0.00123");
  r.latencyMS = 950;
  r.usage.inputTokens = std::int64_t{1000};
  r.usage.outputTokens = std::int64_t{234};
  return r;
}

TEST(HistoryReceiptDisplay, FromReceiptsUnderAnyLocale) {
  struct Case {
    const char *name;
    std::function<void(ReceiptV2 &)> change;
    std::function<void(const MacReceiptDisplay &)> check;
  };
  const Case cases[] = {
      {"free pool upstream",
       [](ReceiptV2 &r) {
         r.provider = ProviderID::kilo;
         r.modelUsed = std::string("kilo-auto/free");
         r.poolSource = PoolSource::freeCloud;
         r.providerCostUSD = std::string("0");
       },
       [](const MacReceiptDisplay &d) {
         EXPECT_EQ(d.providerTitle, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.modelUsed, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.poolLabel, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.routeColumnText(), QStringLiteral("Corvane Free"));
         EXPECT_TRUE(d.isFree);
       }},
      {"own paid key",
       [](ReceiptV2 &) {},
       [](const MacReceiptDisplay &d) {
         EXPECT_EQ(d.chipText(), QStringLiteral("\u25CF OpenAI Direct \u00B7 950ms \u00B7 $0.0012"));
         EXPECT_EQ(d.poolLabel, QStringLiteral("Your key \u00B7 OpenAI"));
         EXPECT_DOUBLE_EQ(d.costUSD, 0.00123);
         EXPECT_FALSE(d.isFree);
         EXPECT_EQ(d.shortID, QStringLiteral("AB9Z"));
         EXPECT_EQ(d.tokensText(), QStringLiteral("1234 (1000 in \u00B7 234 out)"));
         EXPECT_EQ(d.sourceKind, ReceiptSourceKind::byok);
       }},
      {"no cost", [](ReceiptV2 &r) { r.providerCostUSD = std::nullopt; },
       [](const MacReceiptDisplay &d) {
         EXPECT_TRUE(d.chipText().endsWith(QStringLiteral("$0.0000")));
         EXPECT_TRUE(d.isFree);
       }},
      {"unreadable cost and saving", [](ReceiptV2 &r) {
         r.providerCostUSD = std::string("0,5");
         r.savedVsFlagshipUSD = std::string("lots");
       },
       [](const MacReceiptDisplay &d) {
         EXPECT_EQ(d.costUSD, 0);
         EXPECT_EQ(d.savedUSD, 0);
         EXPECT_TRUE(d.isFree);
       }},
      {"failed, nothing used, auto requested",
       [](ReceiptV2 &r) {
         r.status = ReceiptV2::Status::failed;
         r.modelUsed = std::nullopt;
         r.provider = std::nullopt;
         r.poolSource = std::nullopt;
         r.modelRequested = "auto";
       },
       [](const MacReceiptDisplay &d) {
         EXPECT_EQ(d.modelUsed, QStringLiteral("auto"));
         EXPECT_EQ(d.providerTitle, QStringLiteral("Corvane Free"));
         EXPECT_FALSE(d.succeeded);
       }},
      {"empty model name", [](ReceiptV2 &r) {
         r.provider = ProviderID::groq;
         r.modelUsed = std::string();
       },
       [](const MacReceiptDisplay &d) { EXPECT_EQ(d.modelUsed, QStringLiteral("Groq")); }},
      {"one token count", [](ReceiptV2 &r) { r.usage.outputTokens = std::nullopt; },
       [](const MacReceiptDisplay &d) { EXPECT_EQ(d.tokensText(), QStringLiteral("unknown")); }},
      {"retried 429 under ok", [](ReceiptV2 &) {},
       [](const MacReceiptDisplay &d) { EXPECT_TRUE(d.failedOver); }},
      {"retried 429 under partial", [](ReceiptV2 &r) { r.status = ReceiptV2::Status::partial; },
       [](const MacReceiptDisplay &d) { EXPECT_FALSE(d.failedOver); }},
      {"orchestrated parent", [](ReceiptV2 &r) { r.kind = ReceiptV2::Kind::orchestrated; },
       [](const MacReceiptDisplay &d) {
         EXPECT_EQ(d.kindLabel, QStringLiteral("Orchestrated"));
         EXPECT_EQ(d.routeColumnText(), QStringLiteral("Orchestrated \u00B7 Your key \u00B7 OpenAI"));
       }},
      {"model naming an upstream in capitals", [](ReceiptV2 &r) { r.modelUsed = std::string("POLLINATIONS-mini"); },
       [](const MacReceiptDisplay &d) { EXPECT_EQ(d.modelUsed, QStringLiteral("Corvane Free")); }},
  };
  const QLocale before;
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  for (const bool german : {false, true}) {
    if (german) {
      QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (german ? " (de_DE)" : ""));
      ReceiptV2 receipt = openAIPaid();
      c.change(receipt);
      c.check(MacReceiptDisplay(receipt, true));
    }
  }
  QLocale::setDefault(before);
  std::setlocale(LC_NUMERIC, numeric.c_str());
}

// The receipt card, the chip and the receipts table name a pool, a privacy, a cost and a saving
// only for a request a model answered, and only such a request counts under a cost source; the
// record's own pool label and amounts keep what the stored receipt says. A request that was tried
// but refused (a rejected key), failed or stopped before any answer is shown as one that reached
// no model, though it did reach a server.
TEST(HistoryReceiptDisplay, RequestsNoModelAnswered) {
  const auto entry = [](AttemptOutcome outcome, std::optional<SkipReason> reason = std::nullopt,
                        std::optional<std::string> errorCode = std::nullopt,
                        std::optional<std::int64_t> httpStatus = std::nullopt) {
    FailoverTraceEntry e = test::fullReceipt().failoverTrace[1];
    e.provider = ProviderID::ollama;
    e.poolSource = PoolSource::onDevice;
    e.outcome = outcome;
    e.skipReason = reason;
    e.errorCode = std::move(errorCode);
    e.httpStatus = httpStatus;
    return e;
  };
  struct Case {
    const char *name;
    ReceiptV2::Status status;
    std::vector<FailoverTraceEntry> trace;
    std::optional<std::int64_t> ttfbMS; // when the reply's first byte came
    bool attempted;                     // some attempt was sent (ReceiptV2::reachedModel)
    bool answered;
  };
  const Case cases[] = {
      {"no candidate", ReceiptV2::Status::failed, {}, {}, false, false},
      {"only a cooldown skip", ReceiptV2::Status::failed, {entry(AttemptOutcome::skipped, SkipReason::cooldown)}, {},
       false, false},
      {"skips of every kind", ReceiptV2::Status::failed,
       {entry(AttemptOutcome::skipped, SkipReason::consentMissing), entry(AttemptOutcome::skipped)}, {}, false, false},
      {"stopped before any attempt", ReceiptV2::Status::cancelled, {}, {}, false, false},
      {"refused by the egress rules before sending", ReceiptV2::Status::failed,
       {entry(AttemptOutcome::errorFatal, std::nullopt, "egress_blocked")}, {}, false, false},
      {"a skip, then a failed attempt", ReceiptV2::Status::failed,
       {entry(AttemptOutcome::skipped, SkipReason::cooldown), entry(AttemptOutcome::errorRetryable)}, {}, true, false},
      {"key rejected with 401", ReceiptV2::Status::failed,
       {entry(AttemptOutcome::errorFatal, std::nullopt, "auth", 401)}, {}, true, false},
      {"key rejected with 403 after a rate limit", ReceiptV2::Status::failed,
       {entry(AttemptOutcome::errorRetryable, std::nullopt, "rate_limited", 429),
        entry(AttemptOutcome::errorFatal, std::nullopt, "auth", 403)},
       {}, true, false},
      {"stopped during an attempt, before its first byte", ReceiptV2::Status::cancelled,
       {entry(AttemptOutcome::cancelled)}, {}, true, false},
      {"stopped while the reply streamed", ReceiptV2::Status::cancelled, {entry(AttemptOutcome::cancelled)}, 310, true,
       true},
      {"stopped orchestration after a worker answered", ReceiptV2::Status::cancelled,
       {entry(AttemptOutcome::ok), entry(AttemptOutcome::cancelled)}, {}, true, true},
      {"answered", ReceiptV2::Status::ok, {entry(AttemptOutcome::ok)}, 310, true, true},
      {"answered in part", ReceiptV2::Status::partial, {entry(AttemptOutcome::errorFatal)}, 310, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReceiptV2 receipt = openAIPaid();
    receipt.status = c.status;
    receipt.failoverTrace = c.trace;
    receipt.ttfbMS = RequiredNullable<std::int64_t>(c.ttfbMS);
    receipt.poolSource = std::nullopt;
    receipt.provider = std::nullopt;
    receipt.privacyTier = PrivacyTier::onDevice;
    const MacReceiptDisplay display(receipt, true);
    EXPECT_EQ(receipt.reachedModel(), c.attempted);
    EXPECT_EQ(receipt.answered(), c.answered);
    EXPECT_EQ(display.reachedModel, c.answered);
    EXPECT_EQ(display.poolLabel, QStringLiteral("Corvane Free"));
    EXPECT_EQ(display.cardPoolText(),
              c.answered ? QStringLiteral("Corvane Free") : QStringLiteral("None: no model was reached"));
    EXPECT_EQ(display.cardPrivacyText(),
              c.answered ? QStringLiteral("Your Key · Private") : QStringLiteral("None: no model was reached"));
    EXPECT_EQ(display.chipText(), c.answered ? QStringLiteral("● Corvane Free · 950ms · $0.0012")
                                             : QStringLiteral("● No model reached · 950ms"));
    EXPECT_EQ(display.routeColumnText(),
              c.answered ? QStringLiteral("gpt-4o-mini · Corvane Free") : QStringLiteral("No model reached"));
    // The stored cost and saving are kept, but none is shown for a request no model answered.
    EXPECT_EQ(display.costUSD, 0.00123);
    EXPECT_EQ(display.costText(), c.answered ? QStringLiteral("$0.0012") : QStringLiteral("\u2014"));
    EXPECT_EQ(display.savedColumnText(), c.answered ? QStringLiteral("$0.0139") : QStringLiteral("\u2014"));
    EXPECT_TRUE(display.passes(MacReceiptFilter::all));
    EXPECT_EQ(display.passes(MacReceiptFilter::byok), c.answered);
  }
}

TEST(HistoryReceiptDisplay, TraceRowLabels) {
  ReceiptV2 receipt = openAIPaid();
  const auto entry = [](AttemptOutcome outcome, std::optional<std::int64_t> status, std::optional<SkipReason> reason) {
    FailoverTraceEntry e = test::fullReceipt().failoverTrace[1];
    e.outcome = outcome;
    e.httpStatus = status;
    e.skipReason = reason;
    return e;
  };
  receipt.failoverTrace = {entry(AttemptOutcome::errorRetryable, 429, std::nullopt),
                           entry(AttemptOutcome::skipped, 403, SkipReason::consentMissing),
                           entry(AttemptOutcome::skipped, std::nullopt, std::nullopt),
                           entry(AttemptOutcome::cancelled, 499, std::nullopt),
                           entry(AttemptOutcome::timeoutTTFB, 504, std::nullopt),
                           entry(AttemptOutcome::errorFatal, 401, std::nullopt),
                           entry(AttemptOutcome::ok, std::nullopt, std::nullopt),
                           entry(AttemptOutcome::ok, 200, std::nullopt)};
  receipt.failoverTrace[0].provider = ProviderID::rizeduzo;
  const MacReceiptDisplay display(receipt, false);
  std::vector<QString> labels;
  for (const auto &row : display.trace) labels.push_back(row.outcome);
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("retry 429"), QStringLiteral("skipped \u00B7 consent_missing"),
                                          QStringLiteral("skipped"), QStringLiteral("cancelled"),
                                          QStringLiteral("timeout"), QStringLiteral("error 401"), QStringLiteral("OK"),
                                          QStringLiteral("OK 200")}));
  EXPECT_EQ(display.trace[0].provider, QStringLiteral("Corvane Free"));
  EXPECT_TRUE(display.trace[7].ok);
  EXPECT_FALSE(display.trace[0].ok);
  EXPECT_FALSE(display.isVerified);
}

TEST(HistoryReceiptDisplay, SanitizeMatchesSubstringsInAnyCase) {
  const std::pair<const char *, const char *> cases[] = {
      {"skilometer", "Corvane Free"},
      {"The POLLINATIONS upstream refused", "Corvane Free"},
      {"Rizeduzo", "Corvane Free"},
      {"OpenAI", "OpenAI"},
      {"", ""},
  };
  for (const auto &[text, expected] : cases) EXPECT_EQ(MacVendorMask::sanitize(text), expected) << text;
}

} // namespace
