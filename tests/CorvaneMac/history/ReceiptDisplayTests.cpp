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

// The base receipt that every case edits: one request on the user's own paid key, with known
// model, cost, latency and token counts, so the expected texts follow from these numbers.
ReceiptV2 openAIPaid() {
  ReceiptV2 r = test::fullReceipt("rcpt_01JOPENAI0000000000000ab9z");
  r.kind = ReceiptV2::Kind::single;
  r.provider = ProviderID::openai;
  r.poolSource = PoolSource::byokPaid;
  r.modelUsed = std::string("gpt-4o-mini");
  // Shown rounded to four places as $0.0012, while costUSD keeps 0.00123.
  r.providerCostUSD = std::string("0.00123");
  r.latencyMS = 950;
  // 1000 in plus 234 out gives the total of 1234 that tokensText shows.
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
  // Each case edits a fresh copy of the base receipt and checks the record built from it. Every
  // case runs twice, under the current locale and then under German, where the decimal separator
  // is a comma.
  const Case cases[] = {
      {"free pool upstream",
       [](ReceiptV2 &r) {
         r.provider = ProviderID::kilo;
         r.modelUsed = std::string("kilo-auto/free");
         r.poolSource = PoolSource::freeCloud;
         r.providerCostUSD = std::string("0");
       },
       [](const MacReceiptDisplay &d) {
         // A free-pool receipt shows the free-pool title in place of the upstream's provider and
         // model names.
         EXPECT_EQ(d.providerTitle, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.modelUsed, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.poolLabel, QStringLiteral("Corvane Free"));
         EXPECT_EQ(d.routeColumnText(), QStringLiteral("Corvane Free"));
         EXPECT_TRUE(d.isFree);
       }},
      {"own paid key",
       [](ReceiptV2 &) {},
       [](const MacReceiptDisplay &d) {
         // The 950 ms latency and the cost rounded to four places make the chip's last two parts.
         EXPECT_EQ(d.chipText(), QStringLiteral("\u25CF OpenAI Direct \u00B7 950ms \u00B7 $0.0012"));
         EXPECT_EQ(d.poolLabel, QStringLiteral("Your key \u00B7 OpenAI"));
         EXPECT_DOUBLE_EQ(d.costUSD, 0.00123);
         EXPECT_FALSE(d.isFree);
         // The receipt ID's last four characters, uppercased: "ab9z" gives "AB9Z".
         EXPECT_EQ(d.shortID, QStringLiteral("AB9Z"));
         EXPECT_EQ(d.tokensText(), QStringLiteral("1234 (1000 in \u00B7 234 out)"));
         EXPECT_EQ(d.sourceKind, ReceiptSourceKind::byok);
       }},
      {"no cost", [](ReceiptV2 &r) { r.providerCostUSD = std::nullopt; },
       [](const MacReceiptDisplay &d) {
         // A missing cost counts as zero, and so the request counts as free.
         EXPECT_TRUE(d.chipText().endsWith(QStringLiteral("$0.0000")));
         EXPECT_TRUE(d.isFree);
       }},
      {"unreadable cost and saving", [](ReceiptV2 &r) {
         // A comma decimal is not read as a number even under the German locale, so cost and
         // saving fall back to 0.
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
         // With no model used, the requested name shows; with no provider, the free-pool title.
         EXPECT_EQ(d.modelUsed, QStringLiteral("auto"));
         EXPECT_EQ(d.providerTitle, QStringLiteral("Corvane Free"));
         EXPECT_FALSE(d.succeeded);
       }},
      {"empty model name", [](ReceiptV2 &r) {
         r.provider = ProviderID::groq;
         // An empty model name falls back to the provider's display name.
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
         // The route column puts the kind label before the pool label.
         EXPECT_EQ(d.kindLabel, QStringLiteral("Orchestrated"));
         EXPECT_EQ(d.routeColumnText(), QStringLiteral("Orchestrated \u00B7 Your key \u00B7 OpenAI"));
       }},
      {"model naming an upstream in capitals", [](ReceiptV2 &r) { r.modelUsed = std::string("POLLINATIONS-mini"); },
       [](const MacReceiptDisplay &d) { EXPECT_EQ(d.modelUsed, QStringLiteral("Corvane Free")); }},
  };
  // Both the Qt default locale and the C numeric locale are saved here and restored after the
  // loop, so later tests run under the original locales.
  const QLocale before;
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  for (const bool german : {false, true}) {
    if (german) {
      QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
      // If de_DE.UTF-8 is not installed, setlocale returns null and leaves the numeric locale as
      // it was, so the second pass then varies only the Qt locale.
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

// Where a request's prompt went (the card's pool and privacy lines and badge, the chip's pool,
// the route column and the cost-source filters) is shown whenever some attempt sent it, answered
// or not: a server that refused, rate-limited or failed it, or a request stopped before its first
// byte, still had it. Only a request sent nowhere (every candidate skipped or held back, or none
// at all) reads "None: no model was reached". A cost and a saving are shown only for a request a
// model answered; the record keeps the stored amounts either way.
TEST(HistoryReceiptDisplay, RequestsNoModelAnsweredStillSayWhereThePromptWent) {
  // Each entry copies the second row of the sample trace and overrides its outcome, HTTP status,
  // error code and skip reason.
  const auto entry = [](AttemptOutcome outcome, std::optional<std::int64_t> httpStatus = std::nullopt,
                        std::optional<std::string> errorCode = std::nullopt,
                        std::optional<SkipReason> reason = std::nullopt) {
    FailoverTraceEntry e = test::fullReceipt().failoverTrace[1];
    e.outcome = outcome;
    e.httpStatus = httpStatus;
    e.errorCode = std::move(errorCode);
    e.skipReason = reason;
    return e;
  };
  using S = ReceiptV2::Status;
  using O = AttemptOutcome;
  struct Case {
    const char *name;
    S status;
    std::vector<FailoverTraceEntry> trace;
    std::optional<std::int64_t> ttfbMS; // when the reply's first byte came
    bool sent;                          // some attempt sent the prompt out
    bool answered;                      // a model answered it
  };
  // sent holds when some attempt reached a server, whatever the reply; skips, an egress block and
  // an empty trace are not sent. In this table every answered case has either a first-byte time or
  // an ok attempt.
  const Case cases[] = {
      {"key rejected with 401", S::failed, {entry(O::errorFatal, 401, "auth")}, {}, true, false},
      {"key refused with 403 after a rate limit", S::failed,
       {entry(O::errorRetryable, 429, "rate_limited"), entry(O::errorFatal, 403, "auth")}, {}, true, false},
      {"rate-limited with 429", S::failed, {entry(O::errorRetryable, 429, "rate_limited")}, {}, true, false},
      {"server failed with 503", S::failed, {entry(O::errorRetryable, 503, "upstream")}, {}, true, false},
      {"server failed with 500", S::failed, {entry(O::errorFatal, 500)}, {}, true, false},
      {"no first byte in time", S::failed, {entry(O::timeoutTTFB)}, {}, true, false},
      {"stopped before the first byte", S::cancelled, {entry(O::cancelled)}, {}, true, false},
      {"a cooldown skip, then a failed attempt", S::failed,
       {entry(O::skipped, {}, {}, SkipReason::cooldown), entry(O::errorRetryable, 502)}, {}, true, false},
      {"cooldown skip", S::failed, {entry(O::skipped, {}, {}, SkipReason::cooldown)}, {}, false, false},
      {"missing model: no candidate", S::failed, {}, {}, false, false},
      {"paused key: skipped without a key", S::failed, {entry(O::skipped, {}, {}, SkipReason::noKey)}, {}, false,
       false},
      {"skips of every kind", S::failed,
       {entry(O::skipped, {}, {}, SkipReason::consentMissing), entry(O::skipped)}, {}, false, false},
      {"held back by the egress rules", S::failed, {entry(O::errorFatal, {}, "egress_blocked")}, {}, false, false},
      {"stopped before any attempt", S::cancelled, {}, {}, false, false},
      {"stopped while the reply streamed", S::cancelled, {entry(O::cancelled)}, 310, true, true},
      {"stopped orchestration after a worker answered", S::cancelled, {entry(O::ok), entry(O::cancelled)}, {}, true,
       true},
      {"answered", S::ok, {entry(O::ok, 200)}, 310, true, true},
      {"answered in part", S::partial, {entry(O::errorFatal)}, 310, true, true},
  };
  // What the stored receipt names: the user's own paid key (private), or the shared free pool
  // (public, its upstream masked).
  struct Stored {
    const char *name;
    std::function<void(ReceiptV2 &)> change;
    MacReceiptFilter source;
    const char *pool, *privacy, *chip, *route;
    bool isPrivate;
  };
  // Two stored routes: the base own-key receipt, which is private, and the public free pool, whose
  // labels all read the free-pool title.
  const Stored stores[] = {
      {"own OpenAI key", [](ReceiptV2 &) {}, MacReceiptFilter::byok, "Your key \u00B7 OpenAI",
       "Your Key \u00B7 Private", "OpenAI Direct", "gpt-4o-mini \u00B7 OpenAI Direct", true},
      {"free pool",
       [](ReceiptV2 &r) {
         r.provider = ProviderID::kilo;
         r.poolSource = PoolSource::freeCloud;
         r.privacyTier = PrivacyTier::public_;
       },
       MacReceiptFilter::freeCloud, "Corvane Free", "Corvane Free \u00B7 Not private", "Corvane Free", "Corvane Free",
       false},
  };
  // The no-model texts come from the display's own constants, so the test follows their wording.
  const QString none = QString::fromUtf8(MacReceiptDisplay::noModelReachedText);
  const QString noneTitle = QString::fromUtf8(MacReceiptDisplay::noModelReachedTitle);
  for (const Stored &stored : stores) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(stored.name) + ": " + c.name);
      ReceiptV2 receipt = openAIPaid();
      stored.change(receipt);
      receipt.status = c.status;
      receipt.failoverTrace = c.trace;
      // An empty optional stores a null first-byte time.
      receipt.ttfbMS = RequiredNullable<std::int64_t>(c.ttfbMS);
      const MacReceiptDisplay display(receipt, true);
      EXPECT_EQ(receipt.promptSent(), c.sent);
      EXPECT_EQ(receipt.answered(), c.answered);
      EXPECT_EQ(display.promptSent, c.sent);
      EXPECT_EQ(display.answered, c.answered);
      // Where it went.
      EXPECT_EQ(display.poolLabel, QString::fromUtf8(stored.pool)) << "the record keeps the stored pool";
      // A sent prompt shows the stored pool and privacy; one sent nowhere shows the no-model text.
      EXPECT_EQ(display.cardPoolText(), c.sent ? QString::fromUtf8(stored.pool) : none);
      EXPECT_EQ(display.cardPrivacyText(), c.sent ? QString::fromUtf8(stored.privacy) : none);
      EXPECT_EQ(display.badgePrivate(), c.sent ? stored.isPrivate : true) << "a prompt sent nowhere left nothing";
      EXPECT_EQ(display.chipPoolTitle(), c.sent ? QString::fromUtf8(stored.chip) : noneTitle);
      EXPECT_EQ(display.routeColumnText(), c.sent ? QString::fromUtf8(stored.route) : noneTitle);
      // The all filter always lists the receipt; its own source filter lists it only when the
      // prompt was sent. For example, a cooldown-only skip on the own key passes all but not byok.
      for (const MacReceiptFilter filter : allReceiptFilters) {
        const bool listed = filter == MacReceiptFilter::all || (c.sent && filter == stored.source);
        EXPECT_EQ(display.passes(filter), listed) << rawValue(filter);
      }
      // What it cost.
      EXPECT_EQ(display.costUSD, 0.00123);
      // Unanswered requests show an em dash for cost, and their chip drops the cost but keeps the
      // latency.
      EXPECT_EQ(display.costText(), c.answered ? QStringLiteral("$0.0012") : QStringLiteral("\u2014"));
      EXPECT_EQ(display.chipCostText(), c.answered ? QStringLiteral("$0.0012") : QString());
      EXPECT_EQ(display.chipText(), QStringLiteral("\u25CF ") + display.chipPoolTitle() +
                                        (c.answered ? QStringLiteral(" \u00B7 950ms \u00B7 $0.0012")
                                                    : QStringLiteral(" \u00B7 950ms")));
      // Like the cost, the saving from the sample receipt shows only when a model answered.
      EXPECT_EQ(display.savedColumnText(), c.answered ? QStringLiteral("$0.0139") : QStringLiteral("\u2014"));
      // chipFree needs both a free record and an answer.
      EXPECT_EQ(display.chipFree(), display.isFree && c.answered);
    }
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
  // One entry per label shape. Retryable errors and fatal errors show their status, and ok shows
  // its status when it has one. Skip, cancel and timeout rows drop theirs: the skip with 403 reads
  // only its reason.
  receipt.failoverTrace = {entry(AttemptOutcome::errorRetryable, 429, std::nullopt),
                           entry(AttemptOutcome::skipped, 403, SkipReason::consentMissing),
                           entry(AttemptOutcome::skipped, std::nullopt, std::nullopt),
                           entry(AttemptOutcome::cancelled, 499, std::nullopt),
                           entry(AttemptOutcome::timeoutTTFB, 504, std::nullopt),
                           entry(AttemptOutcome::errorFatal, 401, std::nullopt),
                           entry(AttemptOutcome::ok, std::nullopt, std::nullopt),
                           entry(AttemptOutcome::ok, 200, std::nullopt)};
  // The first entry's provider is replaced, and its name must come out as the free-pool title.
  receipt.failoverTrace[0].provider = ProviderID::rizeduzo;
  // false leaves the record unverified, as checked at the end.
  const MacReceiptDisplay display(receipt, false);
  std::vector<QString> labels;
  for (const auto &row : display.trace) labels.push_back(row.outcome);
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("retry 429"), QStringLiteral("skipped \u00B7 consent_missing"),
                                          QStringLiteral("skipped"), QStringLiteral("cancelled"),
                                          QStringLiteral("timeout"), QStringLiteral("error 401"), QStringLiteral("OK"),
                                          QStringLiteral("OK 200")}));
  EXPECT_EQ(display.trace[0].provider, QStringLiteral("Corvane Free"));
  // Only the final ok row is marked ok; the retried 429 row is not.
  EXPECT_TRUE(display.trace[7].ok);
  EXPECT_FALSE(display.trace[0].ok);
  EXPECT_FALSE(display.isVerified);
}

TEST(HistoryReceiptDisplay, SanitizeMatchesSubstringsInAnyCase) {
  // sanitize turns the whole text into the free-pool title when an upstream name appears anywhere
  // in it, in any case, even inside a longer word. Other text and the empty string pass through
  // unchanged.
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
