// Which window shows a sheet: the one where it was asked for (by a click, a key or an activation
// there), whatever is asked or pressed in another window afterwards; only that window's root
// closes it, and a sheet whose window goes away is taken down instead of keeping the others
// waiting. A navigation's set-up flag stands for each sheet's flag on its model.
#include "Shell/MacNavigation.h"
#include "Shell/MacSheetHolders.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace corvane;

namespace {

struct SheetWindow {
  std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
  QQuickItem *root = new QQuickItem(window->contentItem());

  SheetWindow() {
    window->resize(200, 150);
    window->show();
  }
  /// A click in the window: what is asked for next is asked for here.
  void ask() const { QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(20, 20)); }
};

class SheetHolders : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.window.get()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.window.get()));
  }
  void follow(MacSheetHolders::Sheet sheet) {
    holders.follow(sheet, &flag, &MacNavigation::showSetupChanged,
                   {[this] { return flag.showSetup(); }, [this] { flag.setShowSetup(false); }});
    holders.addRoot(first.root);
    holders.addRoot(second.root);
  }

  SheetWindow first;
  SheetWindow second;
  MacNavigation flag;
  MacSheetHolders holders;
};

const struct {
  MacSheetHolders::Sheet sheet;
  const char *property;
} sheetCases[] = {
    {MacSheetHolders::NewConversation, "newConversation"},
    {MacSheetHolders::AddBot, "addBot"},
    {MacSheetHolders::SignIn, "signIn"},
    {MacSheetHolders::Setup, "setup"},
};

QQuickItem *shownBy(const MacSheetHolders &holders, const char *property) {
  return holders.property(property).value<QQuickItem *>();
}

} // namespace

TEST_F(SheetHolders, ASheetStaysInTheWindowItWasAskedForInAndOnlyThatWindowClosesIt) {
  for (const auto &c : sheetCases) {
    SCOPED_TRACE(c.property);
    MacSheetHolders sheets;
    sheets.follow(c.sheet, &flag, &MacNavigation::showSetupChanged,
                   {[this] { return flag.showSetup(); }, [this] { flag.setShowSetup(false); }});
    sheets.addRoot(first.root);
    sheets.addRoot(second.root);
    EXPECT_EQ(shownBy(sheets, c.property), nullptr);

    second.ask();
    flag.setShowSetup(true);
    EXPECT_EQ(shownBy(sheets, c.property), second.root);

    // Keys, clicks and the same request in the first window leave it where it is.
    first.ask();
    QTest::keyClick(first.window.get(), Qt::Key_Escape);
    first.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first.window.get()));
    flag.setShowSetup(true);
    EXPECT_EQ(shownBy(sheets, c.property), second.root);

    EXPECT_FALSE(sheets.dismiss(c.sheet, first.root));
    EXPECT_TRUE(flag.showSetup());
    EXPECT_EQ(shownBy(sheets, c.property), second.root);

    EXPECT_TRUE(sheets.dismiss(c.sheet, second.root));
    EXPECT_FALSE(flag.showSetup());
    EXPECT_EQ(shownBy(sheets, c.property), nullptr);
    EXPECT_FALSE(sheets.dismiss(c.sheet, second.root)) << "a sheet that is down closes nowhere";

    // Asked for again, now in the first window (by a key this time).
    QTest::keyClick(first.window.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    flag.setShowSetup(true);
    EXPECT_EQ(shownBy(sheets, c.property), first.root);
    flag.setShowSetup(false);
  }
}

TEST_F(SheetHolders, TheWindowOfTheLatestRequestWinsOverTheFocusedOne) {
  follow(MacSheetHolders::NewConversation);
  first.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(first.window.get()));
  // A click in a window that has not become the active one yet.
  second.ask();
  flag.setShowSetup(true);
  EXPECT_EQ(holders.newConversation(), second.root);
  flag.setShowSetup(false);
  // Activations after the click: the user went to the other window and back.
  second.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(second.window.get()));
  first.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(first.window.get()));
  flag.setShowSetup(true);
  EXPECT_EQ(holders.newConversation(), first.root);
}

TEST_F(SheetHolders, ASheetLoweredByItsOwnActionIsForgottenAndAskedForAfresh) {
  follow(MacSheetHolders::AddBot);
  first.ask();
  flag.setShowSetup(true);
  ASSERT_EQ(holders.addBot(), first.root);
  QSignalSpy changed(&holders, &MacSheetHolders::holdersChanged);
  flag.setShowSetup(false);
  EXPECT_EQ(holders.addBot(), nullptr);
  EXPECT_EQ(changed.count(), 1);
  second.ask();
  flag.setShowSetup(true);
  EXPECT_EQ(holders.addBot(), second.root);
}

TEST_F(SheetHolders, ASheetWhoseWindowIsHiddenOrWhoseRootIsGoneIsTakenDown) {
  follow(MacSheetHolders::SignIn);
  first.ask();
  flag.setShowSetup(true);
  ASSERT_EQ(holders.signIn(), first.root);
  first.window->hide();
  EXPECT_FALSE(flag.showSetup()) << "a sheet in a hidden window keeps every other window waiting";
  EXPECT_EQ(holders.signIn(), nullptr);

  // Raised while the first window, the one asked in last, is hidden: the second window shows it.
  flag.setShowSetup(true);
  ASSERT_EQ(holders.signIn(), second.root);
  delete second.root;
  second.root = nullptr;
  EXPECT_EQ(holders.signIn(), nullptr);
  QSignalSpy changed(&flag, &MacNavigation::showSetupChanged);
  EXPECT_TRUE(changed.wait(5000));
  EXPECT_FALSE(flag.showSetup());
}

TEST_F(SheetHolders, AFlagRaisedWhileNoWindowShowsARootGoesToTheFirstRootShown) {
  MacSheetHolders sheets;
  sheets.follow(MacSheetHolders::Setup, &flag, &MacNavigation::showSetupChanged,
                 {[this] { return flag.showSetup(); }, [this] { flag.setShowSetup(false); }});
  flag.setShowSetup(true);
  EXPECT_EQ(sheets.setup(), nullptr);
  SheetWindow third;
  third.window->hide();
  sheets.addRoot(third.root);
  EXPECT_EQ(sheets.setup(), nullptr) << "its window is hidden";
  third.window->show();
  EXPECT_EQ(sheets.setup(), third.root);
}
