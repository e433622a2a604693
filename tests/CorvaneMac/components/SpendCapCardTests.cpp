/*
 * Drives the spend-cap card's slider with simulated mouse and key events, first against a
 * FakeCapSource and then against the real workspace model. card() hands the fake to the card as a
 * MacCapSource pointer, sliderPoint turns a dollar value into a scene point, and the tests read
 * back the shown label and the fake's list of stores. A drag must show each value as it moves but
 * store only once, on release. Each keyboard step stores at once, and a store that takes no effect
 * puts the slider back.
 */
#include "../design/GuiFixture.h"

#include "../workspace/WorkspaceFixture.h"
#include "FakeCapSource.h"
#include "QtPrinters.h"

#include <QTest>

using namespace corvane;
using corvane::testing::FakeCapSource;
using corvane::testing::GuiFixture;

namespace {

class SpendCapCard : public GuiFixture {
protected:
  QQuickItem *card() {
    QQuickItem *item = createItem("import Corvane.Design\nMacSpendCapCard { x: 20; y: 20; width: 380 }", 420, 240);
    if (item) {
      // The cast makes the variant carry a MacCapSource pointer rather than a pointer to the
      // fake's own type.
      item->setProperty("workspace", QVariant::fromValue(static_cast<MacCapSource *>(&workspace)));
      settle();
    }
    return item;
  }

  /// The scene point of the slider at `dollars`, where the handle's centre sits for that value.
  QPoint sliderPoint(QQuickItem *slider, double dollars) {
    // Assumes the slider runs from 0 to 100 dollars with an 18-pixel handle, so the handle's
    // centre travels from 9 to width minus 9; on a slider 362 wide, $20 lands at 9 + 0.2 × 344 =
    // 77.8.
    const double handle = 18;
    const double x = handle / 2 + dollars / 100 * (slider->width() - handle);
    return slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
  }

  QString value(QQuickItem *root) { return find(root, QStringLiteral("cap.value"))->property("text").toString(); }

  FakeCapSource workspace;
};

} // namespace

TEST_F(SpendCapCard, DragCountsUpAndStoresOnceOnRelease) {
  workspace.cap = 20;
  // The spent figure is shown rounded to four places, so 1.23456789 reads as $1.2346.
  workspace.spent = QStringLiteral("1.23456789");
  QQuickItem *root = card();
  ASSERT_NE(root, nullptr);
  QQuickItem *slider = find(root, QStringLiteral("cap.slider"));
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(value(root), QStringLiteral("$20"));
  EXPECT_EQ(find(root, QStringLiteral("cap.spent"))->property("text").toString(),
            QStringLiteral("Spent this month · $1.2346"));
  screenshot(QStringLiteral("spend-cap-card"));

  // The press lands where the handle sits for the current $20, so the drag starts from the shown
  // value.
  QTest::mousePress(window(), Qt::LeftButton, {}, sliderPoint(slider, 20));
  QStringList shown;
  // One dollar per move, each settled before reading, so the list records every label the drag
  // showed.
  for (int dollars = 21; dollars <= 35; ++dollars) {
    QTest::mouseMove(window(), sliderPoint(slider, dollars));
    settle();
    shown << value(root);
  }
  EXPECT_EQ(shown.first(), QStringLiteral("$21"));
  EXPECT_EQ(shown.last(), QStringLiteral("$35"));
  // A change from elsewhere while the user drags does not move the slider.
  workspace.publish(90);
  EXPECT_EQ(value(root), QStringLiteral("$35"));
  EXPECT_TRUE(workspace.stores.empty());
  QTest::mouseRelease(window(), Qt::LeftButton, {}, sliderPoint(slider, 35));
  settle();
  // The release stores exactly once, with the final dragged value.
  EXPECT_EQ(workspace.stores, std::vector<int>{35});
  EXPECT_EQ(value(root), QStringLiteral("$35"));

  // A keyboard step stores at once.
  slider->forceActiveFocus();
  QTest::keyClick(window(), Qt::Key_Right);
  settle();
  // Each key press stores on its own, so two Left presses add both 35 and 34.
  EXPECT_EQ(workspace.stores, (std::vector<int>{35, 36}));
  EXPECT_EQ(value(root), QStringLiteral("$36"));
  QTest::keyClick(window(), Qt::Key_Left);
  QTest::keyClick(window(), Qt::Key_Left);
  settle();
  EXPECT_EQ(workspace.stores, (std::vector<int>{35, 36, 35, 34}));
  EXPECT_EQ(value(root), QStringLiteral("$34"));
}

TEST_F(SpendCapCard, AStoreWithoutEffectPutsTheSliderBack) {
  workspace.cap = 20;
  // With the ledger marked missing the store is still recorded but takes no effect, so after
  // release both the label and the slider's value go back to $20.
  workspace.ledger = FakeCapSource::Ledger::missing;
  QQuickItem *root = card();
  ASSERT_NE(root, nullptr);
  QQuickItem *slider = find(root, QStringLiteral("cap.slider"));
  QTest::mousePress(window(), Qt::LeftButton, {}, sliderPoint(slider, 20));
  QTest::mouseMove(window(), sliderPoint(slider, 70));
  settle();
  EXPECT_EQ(value(root), QStringLiteral("$70"));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, sliderPoint(slider, 70));
  settle();
  EXPECT_EQ(workspace.stores, std::vector<int>{70});
  EXPECT_EQ(value(root), QStringLiteral("$20"));
  EXPECT_EQ(slider->property("value").toDouble(), 20);
}

// The card over the real workspace and its ledger file: a drag stores the cap in the ledger and
// the card shows what the ledger holds.
class SpendCapCardOverWorkspace : public SpendCapCard {};

TEST_F(SpendCapCardOverWorkspace, ADragStoresTheCapInTheLedger) {
  corvane::test::WorkspaceHarness h;
  auto &model = h.ready();
  // The starting cap is stored and finished before the card loads, so it opens at $20.
  corvane::test::runTask(model.setMonthlyCap(20));
  QQuickItem *root = createItem("import Corvane.Design\nMacSpendCapCard { x: 20; y: 20; width: 380 }", 420, 240);
  ASSERT_NE(root, nullptr);
  root->setProperty("workspace", QVariant::fromValue(static_cast<MacCapSource *>(&model)));
  settle();
  EXPECT_EQ(value(root), QStringLiteral("$20"));
  QQuickItem *slider = find(root, QStringLiteral("cap.slider"));
  ASSERT_NE(slider, nullptr);
  QTest::mousePress(window(), Qt::LeftButton, {}, sliderPoint(slider, 20));
  QTest::mouseMove(window(), sliderPoint(slider, 45));
  settle();
  QTest::mouseRelease(window(), Qt::LeftButton, {}, sliderPoint(slider, 45));
  // The release is not followed by settle before this wait; the model is polled until it reports
  // 45.
  ASSERT_TRUE(corvane::test::waitUntil([&] { return model.monthlyCapDollars() == 45; }));
  // The ledger holds the cap scaled by a million, so $45 reads as 45'000'000.
  EXPECT_EQ(corvane::test::runTask(model.ledger()->monthlyCapIfSet()), std::optional<std::int64_t>(45'000'000));
  settle();
  EXPECT_EQ(value(root), QStringLiteral("$45"));
}
