/*
 * Drives the consent sheet through key events and checks which of its three callbacks runs. The
 * fixture builds a MacConsentSheet whose allow, cancel and usePlan handlers each bump a counter
 * property, so a test reads those counters back to learn what a key did. Extra QML lines can be
 * appended inside the sheet before its closing brace. Each key event goes to the fixture's window
 * and is followed by settle(), so the sheet has handled one event before the next is sent.
 */
#include "../design/GuiFixture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

using corvane::testing::GuiFixture;

namespace {

class ConsentSheet : public GuiFixture {
protected:
  // Any extra text is spliced into the component body, so it must be whole QML property lines
  // ending in a line feed.
  QQuickItem *sheet(const QByteArray &extra = {}) {
    return createItem("import QtQuick\nimport Corvane.Design\n"
                      "MacConsentSheet { property int allows: 0; property int cancels: 0; property int plans: 0\n"
                      "  allow: () => allows++; cancel: () => cancels++; usePlan: () => plans++\n" +
                          extra + "}",
                      520, 460);
  }

  // Escape carries no text, while every other key sent here carries a carriage return as its text.
  // autoRepeat marks the event as one of the repeats sent while a key is held down.
  void key(Qt::Key key, bool autoRepeat, QEvent::Type type = QEvent::KeyPress) {
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Escape ? QString() : QStringLiteral("\r"), autoRepeat);
    QGuiApplication::sendEvent(window(), &event);
    settle();
  }
};

} // namespace

TEST_F(ConsentSheet, ReturnConsentsOnlyWhenPressedWhileTheSheetIsShown) {
  QQuickItem *item = sheet();
  ASSERT_NE(item, nullptr);
  // Keys go to the window, not to the item, so they only reach the sheet if it takes active focus
  // as soon as it is made.
  EXPECT_TRUE(item->hasActiveFocus());
  // The repeats and the release of a Return held down since the composer.
  for (int i = 0; i < 5; ++i) key(Qt::Key_Return, true);
  key(Qt::Key_Return, false, QEvent::KeyRelease);
  EXPECT_EQ(item->property("allows").toInt(), 0);

  // A fresh press counts once. The repeat that follows adds nothing, and Enter counts like Return,
  // so the total is 2.
  key(Qt::Key_Return, false);
  EXPECT_EQ(item->property("allows").toInt(), 1);
  key(Qt::Key_Return, true);
  key(Qt::Key_Enter, false);
  EXPECT_EQ(item->property("allows").toInt(), 2);

  // Escape keeps the same rule: its repeat adds nothing, so cancels is 1. No key in this test
  // chose the plan.
  key(Qt::Key_Escape, false);
  key(Qt::Key_Escape, true);
  EXPECT_EQ(item->property("cancels").toInt(), 1);
  EXPECT_EQ(item->property("plans").toInt(), 0);
}

TEST_F(ConsentSheet, BothLooks) {
  for (const auto &[name, extra] : {std::pair{"consent-sheet", QByteArray()},
                                    std::pair{"consent-sheet-plan", QByteArray("planName: \"Claude Pro\"\n")}}) {
    QQuickItem *item = sheet(extra);
    ASSERT_NE(item, nullptr);
    // Each look is shot at the sheet's own size by fitting the window to it. The item is deleted
    // before the next one is made.
    window()->resize(static_cast<int>(item->width()), static_cast<int>(item->height()));
    settle();
    screenshot(QString::fromLatin1(name));
    delete item;
  }
  // The dark shot switches the fixture's appearance store first, then makes a sheet with the plan
  // line.
  store_->setMode(corvane::MacAppearanceMode::dark);
  QQuickItem *item = sheet("planName: \"Claude Pro\"\n");
  ASSERT_NE(item, nullptr);
  settle();
  screenshot(QStringLiteral("consent-sheet-plan-dark"));
}

// With a plan name set, the sheet has a third button. Tab wraps from the last button back to the
// first, so the fourth Return lands on allow again and allows reaches 2, while each other count
// stays at 1. The total of 4 shows that each Return ran exactly one action.
TEST_F(ConsentSheet, ReturnOnAFocusedButtonRunsThatButtonsActionOnly) {
  QQuickItem *item = sheet("planName: \"Claude Plan\"\n");
  ASSERT_NE(item, nullptr);
  // Tab goes round the three buttons: "Allow and send", "Use … instead", "Cancel".
  const char *const order[] = {"consent.allow", "consent.usePlan", "consent.cancel", "consent.allow"};
  const char *const counts[] = {"allows", "plans", "cancels", "allows"};
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab, false);
    // The buttons are checked by object name, so they must keep these names.
    ASSERT_EQ(window()->activeFocusItem()->objectName().toStdString(), order[i]);
    key(Qt::Key_Return, false);
    EXPECT_EQ(item->property(counts[i]).toInt(), i == 3 ? 2 : 1) << order[i];
  }
  EXPECT_EQ(item->property("allows").toInt() + item->property("plans").toInt() + item->property("cancels").toInt(), 4);
}
