// The texts a receipt shows on chips, the receipt card and the receipts table.
#include "Workspace/MacReceiptDisplay.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

namespace corvane {
namespace {

// The baseline display: a paid own key, private, $0.00123, 950ms, 1000 tokens in and 234 out, kind
// Single. Each case changes only what it names.
MacReceiptDisplay openAIDirect() {
  MacReceiptDisplay display;
  display.providerTitle = QStringLiteral("OpenAI");
  display.modelUsed = QStringLiteral("gpt-4o-mini");
  display.poolLabel = QStringLiteral("Your key \u00B7 OpenAI");
  display.poolSource = PoolSource::byokPaid;
  display.isPrivate = true;
  display.costUSD = 0.00123;
  display.latencyMS = 950;
  display.inputTokens = 1000;
  display.outputTokens = 234;
  display.kindLabel = QStringLiteral("Single");
  return display;
}

TEST(ReceiptTexts, ChipPrivacyTokensAndRouteColumn) {
  struct Case {
    const char *name;
    std::function<void(MacReceiptDisplay &)> change;
    QString chip, privacy, tokens, route;
  };
  const Case cases[] = {
      {"own paid key", [](auto &) {}, QStringLiteral("\u25CF OpenAI Direct \u00B7 950ms \u00B7 $0.0012"),
       QStringLiteral("Your Key \u00B7 Private"), QStringLiteral("1234 (1000 in \u00B7 234 out)"),
       QStringLiteral("gpt-4o-mini \u00B7 OpenAI Direct")},
      {"free own key, one count missing",
       [](auto &d) {
         // A free own key is named "Groq Free", and a zero cost still prints as $0.0000. With the
         // output count missing, the tokens text is "unknown" rather than a partial sum.
         d.providerTitle = QStringLiteral("Groq");
         d.poolSource = PoolSource::byokFree;
         d.costUSD = 0;
         d.outputTokens.reset();
       },
       QStringLiteral("\u25CF Groq Free \u00B7 950ms \u00B7 $0.0000"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("unknown"), QStringLiteral("gpt-4o-mini \u00B7 Groq Free")},
      {"free pool, the model already names it",
       [](auto &d) {
         // The model and the pool label are the same here, so the route column names it once
         // instead of "model · pool".
         d.poolSource = PoolSource::freeCloud;
         d.isPrivate = false;
         d.modelUsed = QStringLiteral("Corvane Free");
         d.poolLabel = QStringLiteral("Corvane Free");
       },
       QStringLiteral("\u25CF Corvane Free \u00B7 950ms \u00B7 $0.0012"), QStringLiteral("Corvane Free \u00B7 Not private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("Corvane Free")},
      {"no pool", [](auto &d) { d.poolSource.reset(); d.isPrivate = false; },
       QStringLiteral("\u25CF Corvane Free \u00B7 950ms \u00B7 $0.0012"), QStringLiteral("Corvane Free \u00B7 Not private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("gpt-4o-mini \u00B7 Corvane Free")},
      {"on-device, whatever the private flag", [](auto &d) { d.poolSource = PoolSource::onDevice; d.isPrivate = false; },
       QStringLiteral("\u25CF On-device \u00B7 950ms \u00B7 $0.0012"),
       QStringLiteral("On-device \u00B7 Never leaves this computer"), QStringLiteral("1234 (1000 in \u00B7 234 out)"),
       QStringLiteral("gpt-4o-mini \u00B7 On-device")},
      {"referral pool", [](auto &d) { d.poolSource = PoolSource::referralCredit; },
       QStringLiteral("\u25CF Referral pool \u00B7 950ms \u00B7 $0.0012"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("gpt-4o-mini \u00B7 Referral pool")},
      {"orchestrated parent", [](auto &d) { d.kindLabel = QStringLiteral("Orchestrated"); },
       QStringLiteral("\u25CF OpenAI Direct \u00B7 950ms \u00B7 $0.0012"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("Orchestrated \u00B7 Your key \u00B7 OpenAI")},
      {"free pool, but no model was reached",
       [](auto &d) {
         // A prompt that was never sent and got no answer turns the chip and the route into "No
         // model reached", and the cost is dropped from the chip.
         d.poolSource = PoolSource::freeCloud;
         d.costUSD = 0;
         d.promptSent = false;
         d.answered = false;
       },
       QStringLiteral("\u25CF No model reached \u00B7 950ms"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("No model reached")},
      {"orchestrated, no model reached",
       [](auto &d) {
         // The same holds for an orchestrated parent, which otherwise shows its kind and pool
         // label in the route column.
         d.kindLabel = QStringLiteral("Orchestrated");
         d.promptSent = false;
         d.answered = false;
       },
       QStringLiteral("\u25CF No model reached \u00B7 950ms"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("No model reached")},
      {"orchestrated child takes the ordinary rule", [](auto &d) { d.kindLabel = QStringLiteral("Orchestrated child"); },
       QStringLiteral("\u25CF OpenAI Direct \u00B7 950ms \u00B7 $0.0012"), QStringLiteral("Your Key \u00B7 Private"),
       QStringLiteral("1234 (1000 in \u00B7 234 out)"), QStringLiteral("gpt-4o-mini \u00B7 OpenAI Direct")},
  };
  // The numbers never take the user's locale.
  const QLocale before;
  // German formatting would use decimal commas, so the expected dots prove the texts ignore the
  // default locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh baseline for each case, so no change carries over into the next.
    MacReceiptDisplay display = openAIDirect();
    c.change(display);
    EXPECT_EQ(display.chipText(), c.chip);
    EXPECT_EQ(display.privacyRowText(), c.privacy);
    EXPECT_EQ(display.tokensText(), c.tokens);
    EXPECT_EQ(display.routeColumnText(), c.route);
  }
  // Restores the saved default so later tests see the locale they started with.
  QLocale::setDefault(before);
}

} // namespace
} // namespace corvane
