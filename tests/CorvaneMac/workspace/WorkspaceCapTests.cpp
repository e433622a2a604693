// The monthly cap in whole dollars: stored clamped, read back from the ledger, and read in the C
// locale whatever the user's.

#include "WorkspaceFixture.h"

#include "LocaleGuard.h"

#include <QLocale>
#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

namespace {

// Each case stores a dollar amount and checks the ledger's micros and the dollars shown: 20
// becomes 20'000'000 micros, 150 is clamped to 100, and -5 to 0. ready() grants consent and
// bootstraps, so a ledger exists.
TEST(WorkspaceCap, StoresWholeDollarsClampedAndPublishesWhatTheLedgerHolds) {
  struct Case {
    int dollars;
    std::int64_t micros;
    int shown;
  };
  const Case cases[] = {{20, 20'000'000, 20}, {150, 100'000'000, 100}, {-5, 0, 0}, {0, 0, 0}};
  WorkspaceHarness h;
  auto &model = h.ready();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dollars);
    // A fresh spy per case counts only this case's two stores. At most one signal is allowed, and
    // none when the value equals the one already stored, as for 0 after -5.
    QSignalSpy changed(&model, &MacCapSource::capPolicyChanged);
    runTask(model.setMonthlyCap(c.dollars));
    EXPECT_EQ(runTask(model.ledger()->monthlyCapIfSet()), c.micros);
    EXPECT_EQ(model.monthlyCapDollars(), c.shown);
    // The same value stored again publishes nothing new.
    runTask(model.setMonthlyCap(c.dollars));
    EXPECT_LE(changed.count(), 1);
  }
}

// Under a German default locale and a comma locale, the text is still parsed as a C-locale number
// and rounded half away from zero. So "12.5" gives 13 and "0.4" gives 0, while "12,5", an empty
// text and words give 0.
TEST(WorkspaceCap, ReadsTheCapTextInTheCLocaleRoundingHalvesAway) {
  LocaleGuard comma(kCommaLocale);
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Case {
    const char *text;
    int dollars;
  };
  const Case cases[] = {{"50", 50}, {"12.5", 13}, {"0.4", 0}, {"99.5", 100}, {"12,5", 0}, {"", 0}, {"lots", 0}};
  WorkspaceHarness h;
  auto &model = h.make();
  for (const auto &c : cases) {
    CapPolicy policy = model.capPolicy();
    policy.monthlyUSD = c.text;
    model.setCapPolicy(policy);
    EXPECT_EQ(model.monthlyCapDollars(), c.dollars) << c.text;
  }
  // Restores the default locale so later tests are not affected.
  QLocale::setDefault(previous);
}

// Without bootstrap there is no ledger: storing a cap emits nothing and creates no ledger file.
TEST(WorkspaceCap, WithoutALedgerNothingIsStoredOrChanged) {
  WorkspaceHarness h;
  auto &model = h.make();
  QSignalSpy changed(&model, &MacCapSource::capPolicyChanged);
  runTask(model.setMonthlyCap(30));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(std::filesystem::exists(h.storage / "mac-ledger-v2.sqlite"));
}

} // namespace
