#include "FakeCapSource.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

using namespace corvane;
using corvane::testing::FakeCapSource;

namespace {

struct Card {
  FakeCapSource workspace;
  MacSpendCapState state;

  explicit Card(int cap) {
    workspace.cap = cap;
    state.setWorkspace(&workspace);
  }

  void drag(std::initializer_list<double> positions) {
    state.setEditing(true);
    for (const double p : positions) state.setCapDraft(p);
  }
};

} // namespace

TEST(SpendCapState, DragShowsEveryDollarAndStoresOnceOnRelease) {
  Card card(20);
  EXPECT_EQ(card.state.valueText(), QStringLiteral("$20"));
  QStringList shown;
  QObject::connect(&card.state, &MacSpendCapState::capDraftChanged, [&] { shown << card.state.valueText(); });
  card.drag({21, 22, 23.4, 30, 35});
  EXPECT_EQ(shown, (QStringList{QStringLiteral("$21"), QStringLiteral("$22"), QStringLiteral("$23"),
                                QStringLiteral("$30"), QStringLiteral("$35")}));
  EXPECT_TRUE(card.workspace.stores.empty());
  card.state.setEditing(false);
  EXPECT_EQ(card.workspace.stores, std::vector<int>{35});
  EXPECT_EQ(card.workspace.cap, 35);
  EXPECT_EQ(card.state.capDraft(), 35);
}

TEST(SpendCapState, OutsideChangesWaitUntilTheUserLetsGo) {
  Card card(20);
  card.drag({30});
  card.workspace.publish(80);
  EXPECT_EQ(card.state.capDraft(), 30);
  card.state.setEditing(false);
  EXPECT_EQ(card.workspace.stores, std::vector<int>{30});
  EXPECT_EQ(card.state.capDraft(), 30);
  // Not dragging: an outside change moves the slider.
  card.workspace.publish(64);
  EXPECT_EQ(card.state.capDraft(), 64);
}

TEST(SpendCapState, ReleaseWithoutMovingAndKeyboardStepsStore) {
  // The workspace rounds a ledger cap of 49.5 dollars to 50.
  Card card(50);
  EXPECT_EQ(card.state.valueText(), QStringLiteral("$50"));
  card.drag({});
  card.state.setEditing(false);
  card.state.setCapDraft(0);
  card.state.commit();
  EXPECT_EQ(card.workspace.stores, (std::vector<int>{50, 0}));
  EXPECT_EQ(card.workspace.cap, 0);
  EXPECT_EQ(card.state.valueText(), QStringLiteral("$0"));
}

TEST(SpendCapState, ReturnsToTheStoredCapWhenTheStoreHasNoEffect) {
  for (const auto ledger : {FakeCapSource::Ledger::missing, FakeCapSource::Ledger::failing}) {
    Card card(20);
    card.workspace.ledger = ledger;
    card.drag({60});
    card.state.setEditing(false);
    EXPECT_EQ(card.workspace.stores, std::vector<int>{60});
    EXPECT_EQ(card.state.capDraft(), 20);
    EXPECT_EQ(card.state.valueText(), QStringLiteral("$20"));
  }
}

TEST(SpendCapState, ShowsTheReleasedValueUntilItsStoreEnds) {
  Card card(20);
  card.workspace.hold = true;
  card.workspace.ledger = FakeCapSource::Ledger::missing;
  card.drag({60});
  card.state.setEditing(false);
  EXPECT_EQ(card.state.pendingStores(), 1);
  EXPECT_EQ(card.state.capDraft(), 60);
  // A new drag under way when the store ends keeps the user's value.
  card.drag({70});
  card.workspace.release();
  EXPECT_EQ(card.state.pendingStores(), 0);
  EXPECT_EQ(card.state.capDraft(), 70);
  card.state.setEditing(false);
  card.workspace.release();
  EXPECT_EQ(card.state.pendingStores(), 0);
  EXPECT_EQ(card.state.capDraft(), 20);
}

TEST(SpendCapState, SpendLineHasFourDecimals) {
  const std::pair<const char *, const char *> cases[] = {
      {"0", "$0.0000"}, {"1.23456789", "$1.2346"}, {"", "$0.0000"}, {"twelve", "$0.0000"}, {"nan", "$0.0000"},
      {"1234.5", "$1234.5000"},
  };
  for (const auto &[spent, text] : cases) {
    Card card(20);
    card.workspace.spent = QString::fromUtf8(spent);
    Q_EMIT card.workspace.capPolicyChanged();
    EXPECT_EQ(card.state.spentText(), QStringLiteral("Spent this month · ") + QString::fromUtf8(text)) << spent;
  }
}

TEST(SpendCapState, AWorkspaceThatGoesAwayLeavesTheCardSafe) {
  MacSpendCapState state;
  {
    FakeCapSource workspace;
    workspace.cap = 42;
    state.setWorkspace(&workspace);
    EXPECT_EQ(state.capDraft(), 42);
  }
  state.setEditing(true);
  state.setEditing(false);
  EXPECT_EQ(state.workspace(), nullptr);
  EXPECT_EQ(state.spentText(), QStringLiteral("Spent this month · $0.0000"));
}
