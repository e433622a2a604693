// Where the focus goes when a modal closes: back to the item that opened it while that item is
// shown and enabled in the window, else to the main field of the window's screen, else nowhere
// new. A modal scope shown in one window counts as open anywhere, but as open only in its own, and
// anywhere only while that window is visible.
#include "GuiFixture.h"

#include "Corvane/Design/MacModalScope.h"

#include <QQmlComponent>
#include <QTest>

#include <functional>
#include <memory>

using corvane::MacModalScope;
using corvane::MacModalScopeAttached;
using corvane::testing::GuiFixture;

namespace {

// The opener sits inside openerRow, so hiding the row hides it without touching its own visible
// flag. "main" carries the mainField mark, and "elsewhere" is where focus starts in every case.
// The scope starts hidden.
constexpr const char *screenQml = R"qml(
import QtQuick
import Corvane.Design

Item {
    Item {
        objectName: "openerRow"
        Rectangle {
            objectName: "opener"
            width: 40
            height: 20
            activeFocusOnTab: true
        }
    }
    TextInput {
        objectName: "main"
        y: 40
        width: 200
        MacModalScope.mainField: true
    }
    TextInput {
        objectName: "elsewhere"
        y: 80
        width: 200
    }
    MacModalScope {
        objectName: "scope"
        visible: false
        width: 100
        height: 100
    }
}
)qml";

/// A second window beside the fixture's, `body` being the QML inside its Window.
std::unique_ptr<QObject> secondWindow(QQmlEngine *engine, const char *body) {
  // The body is spliced inside the Window braces and the closing brace is appended after it. An
  // empty URL means the QML is read from the data alone.
  QQmlComponent component(engine);
  component.setData(QByteArray(R"qml(
import QtQuick
import Corvane.Design
Window {
    width: 200
    height: 100
    visible: true
)qml") + body + "}\n",
                    QUrl());
  std::unique_ptr<QObject> window(component.create());
  // EXPECT rather than ASSERT because this function returns a value; callers ASSERT on the null
  // result themselves.
  EXPECT_NE(window, nullptr) << component.errorString().toStdString();
  return window;
}

class ModalFocusReturn : public GuiFixture {
protected:
  // The fixture's item is created and the window waited on until active, before any test moves the
  // focus.
  void SetUp() override {
    GuiFixture::SetUp();
    ASSERT_NE(createItem(screenQml), nullptr);
    window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  }
};

} // namespace

// Each case arranges the opener and main field, then calls returnFocus and names the item expected
// to hold active focus.
TEST_F(ModalFocusReturn, TheOpenerWhileItCanTakeItElseTheScreensMainField) {
  struct Case {
    const char *name;
    std::function<void(QQuickItem *opener, QQuickItem *main)> arrange;
    bool passOpener;
    /// The item that has the focus afterwards; "elsewhere" when it stays where it was.
    const char *focused;
  };
  const Case cases[] = {
      {"shown opener", [](QQuickItem *, QQuickItem *) {}, true, "opener"},
      {"hidden opener", [](QQuickItem *opener, QQuickItem *) { opener->setVisible(false); }, true, "main"},
      {"opener in a hidden row",
       [](QQuickItem *opener, QQuickItem *) { opener->parentItem()->setVisible(false); }, true, "main"},
      {"disabled opener", [](QQuickItem *opener, QQuickItem *) { opener->setEnabled(false); }, true, "main"},
      {"no opener", [](QQuickItem *, QQuickItem *) {}, false, "main"},
      {"hidden opener, hidden main field",
       [](QQuickItem *opener, QQuickItem *main) {
         opener->setVisible(false);
         main->setVisible(false);
       },
       true, "elsewhere"},
      {"hidden opener, disabled main field",
       [](QQuickItem *opener, QQuickItem *main) {
         opener->setVisible(false);
         main->setEnabled(false);
       },
       true, "elsewhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem *opener = find(QStringLiteral("opener"));
    QQuickItem *main = find(QStringLiteral("main"));
    QQuickItem *elsewhere = find(QStringLiteral("elsewhere"));
    // Changes made by an earlier case persist on these shared items, so each case first shows and
    // enables them all again.
    for (QQuickItem *item : {opener, opener->parentItem(), main}) {
      item->setVisible(true);
      item->setEnabled(true);
    }
    elsewhere->forceActiveFocus();
    c.arrange(opener, main);
    // A null opener stands for a modal that was opened by nothing, the "no opener" case.
    MacModalScope::returnFocus(window(), c.passOpener ? opener : nullptr);
    ASSERT_NE(window()->activeFocusItem(), nullptr);
    EXPECT_EQ(window()->activeFocusItem()->objectName().toStdString(), c.focused);
  }
}

// The other window's main field is shown and enabled, yet returnFocus is expected to return null
// and leave the focus where it was.
TEST_F(ModalFocusReturn, AMainFieldOfAnotherWindowIsNotTaken) {
  const auto other = secondWindow(engine_.get(), R"qml(
    TextInput {
        objectName: "otherMain"
        width: 200
        MacModalScope.mainField: true
    }
)qml");
  ASSERT_NE(other, nullptr);
  find(QStringLiteral("main"))->setVisible(false);
  QQuickItem *opener = find(QStringLiteral("opener"));
  opener->setVisible(false);
  find(QStringLiteral("elsewhere"))->forceActiveFocus();
  EXPECT_EQ(MacModalScope::returnFocus(window(), opener), nullptr);
  EXPECT_EQ(window()->activeFocusItem()->objectName(), QStringLiteral("elsewhere"));
}

TEST_F(ModalFocusReturn, AScopeShownInOneWindowIsOpenAnywhereButOnlyInItsOwn) {
  const auto other = secondWindow(engine_.get(), R"qml(
    Item {
        objectName: "watcher"
    }
)qml");
  ASSERT_NE(other, nullptr);
  auto *otherWindow = qobject_cast<QQuickWindow *>(other.get());
  ASSERT_NE(otherWindow, nullptr);
  QQuickItem *watcher = find(otherWindow->contentItem(), QStringLiteral("watcher"));
  ASSERT_NE(watcher, nullptr);
  // The attached objects give each window's view: open() reports this window's scope, anyOpen()
  // reports a scope in any window.
  auto *there = qobject_cast<MacModalScopeAttached *>(qmlAttachedPropertiesObject<MacModalScope>(watcher));
  auto *here = qobject_cast<MacModalScopeAttached *>(
      qmlAttachedPropertiesObject<MacModalScope>(find(QStringLiteral("elsewhere"))));
  ASSERT_TRUE(there && here);
  QQuickItem *scope = find(QStringLiteral("scope"));

  scope->setVisible(true);
  EXPECT_TRUE(here->open());
  EXPECT_TRUE(here->anyOpen());
  EXPECT_FALSE(there->open());
  EXPECT_TRUE(there->anyOpen());

  scope->setVisible(false);
  EXPECT_FALSE(here->anyOpen());
  EXPECT_FALSE(there->anyOpen());
}

// A scope left shown in a window that is then hidden holds no other window waiting; shown again,
// it counts again. A destroyed window's scope counts nowhere.
TEST_F(ModalFocusReturn, AScopeInAHiddenOrDestroyedWindowCountsOnlyWhileItsWindowShows) {
  auto other = secondWindow(engine_.get(), R"qml(
    MacModalScope {
        objectName: "otherScope"
        width: 100
        height: 100
    }
)qml");
  ASSERT_NE(other, nullptr);
  auto *otherWindow = qobject_cast<QQuickWindow *>(other.get());
  ASSERT_NE(otherWindow, nullptr);
  auto *otherScope = qobject_cast<MacModalScope *>(find(otherWindow->contentItem(), QStringLiteral("otherScope")));
  ASSERT_NE(otherScope, nullptr);
  auto *here = qobject_cast<MacModalScopeAttached *>(
      qmlAttachedPropertiesObject<MacModalScope>(find(QStringLiteral("elsewhere"))));
  ASSERT_NE(here, nullptr);
  // The scope itself stays active throughout; only its window's visibility changes what anyOpen
  // reports.
  ASSERT_TRUE(otherScope->active());
  EXPECT_TRUE(here->anyOpen());
  EXPECT_FALSE(here->open());

  otherWindow->hide();
  EXPECT_FALSE(here->anyOpen()) << "a hidden window's modal holds this one waiting";
  EXPECT_TRUE(otherScope->active()) << "the hidden window's modal was dropped";

  otherWindow->show();
  EXPECT_TRUE(here->anyOpen()) << "the modal shown again does not count";

  // This window's own scope, hidden with its window, likewise.
  find(QStringLiteral("scope"))->setVisible(true);
  // The other window is hidden so that only this window's scope can make anyOpen true.
  otherWindow->hide();
  EXPECT_TRUE(here->open());
  EXPECT_TRUE(here->anyOpen());
  window()->hide();
  EXPECT_FALSE(here->anyOpen());
  window()->show();
  EXPECT_TRUE(here->anyOpen());
  find(QStringLiteral("scope"))->setVisible(false);
  EXPECT_FALSE(here->anyOpen());

  otherWindow->show();
  ASSERT_TRUE(here->anyOpen());
  // Resetting the pointer destroys the second window while its scope is still shown, and anyOpen
  // must then drop to false.
  other.reset();
  EXPECT_FALSE(here->anyOpen()) << "a destroyed window's modal still counts";
}
