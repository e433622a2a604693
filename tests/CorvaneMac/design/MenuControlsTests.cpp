// The drop-down box, the check box and the menu of the design system: their texts read clearly on
// the light and the dark window (measured from the drawn pixels), a menu is as wide as its widest
// item, and the access letters and shortcut texts that menus show.
#include "GuiFixture.h"

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacMenuKeys.h"
#include "ScriptedHttpServer.h"

#include <QKeySequence>
#include <QQuickItem>

#include <functional>

using corvane::MacAppearanceMode;
using corvane::MacMenuKeys;
using corvane::test::waitUntil;
using corvane::testing::GuiFixture;
using corvane::testing::shownTextContrast;

namespace {

constexpr const char *menuControlsQml = R"qml(
import QtQuick
import QtQuick.Controls
import Corvane.Design

Rectangle {
    width: 640
    height: 420
    color: MacTheme.panel

    MacComboBox {
        objectName: "combo"
        x: 20
        y: 20
        width: 220
        model: ["Claude Code CLI", "<b>Codex</b> CLI", "Ollama (loopback)"]
        currentIndex: 1
    }
    MacCheckBox {
        objectName: "check"
        x: 20
        y: 200
        text: "Ask for approval first"
        checked: true
    }
    MacCheckBox {
        objectName: "checkWithDetail"
        x: 20
        y: 240
        text: "Helper"
        detail: "Claude Code CLI"
    }
    Item {
        objectName: "menuAnchor"
        x: 300
        y: 20
        MacMenu {
            objectName: "menu"
            Action { text: "New Chat"; shortcut: "Ctrl+N" }
            Action { text: "New Coordinator Conversation"; shortcut: "Ctrl+Shift+N" }
            MacMenuSeparator {}
            Action { text: "New Window" }
            MacMenuItem { text: "Archive"; destructive: true }
        }
    }
}
)qml";

class MenuControls : public GuiFixture {
protected:
  /// Every visible text item under `root` with a text.
  static void texts(QQuickItem *root, std::vector<QQuickItem *> &into) {
    if (!root->isVisible()) return;
    // A symbol's glyph is an icon, not text.
    if (root->inherits("QQuickText") && root->objectName() != u"glyph" &&
        !root->property("text").toString().isEmpty())
      into.push_back(root);
    for (QQuickItem *child : root->childItems())
      texts(child, into);
  }
};

} // namespace

TEST(MenuKeys, AccessLettersPreferInitialsAndNeverRepeat) {
  struct Case {
    QStringList titles;
    QList<int> places;
  };
  const auto list = [](std::initializer_list<const char16_t *> titles) {
    QStringList out;
    for (const char16_t *title : titles)
      out.append(QString::fromUtf16(title));
    return out;
  };
  const Case cases[] = {
      {list({u"File", u"Corvane", u"Go", u"Run"}), {0, 0, 0, 0}},
      {list({u"New Chat", u"New Coordinator Conversation", u"New Window"}), {0, 4, 4}},
      {list({u"Go", u"Gone", u"Goo"}), {0, 1, -1}},
      {list({u"file", u"File"}), {0, 1}},
      {list({u"", u"\u2026", u"2 4"}), {-1, -1, -1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MacMenuKeys::accessLetters(c.titles), c.places) << c.titles.join(u',').toStdString();
}

TEST(MenuKeys, ShortcutsReadAsAMenuShowsThem) {
  const std::pair<QVariant, QString> cases[] = {
      {QStringLiteral("Ctrl+Shift+N"), QStringLiteral("Ctrl+Shift+N")},
      {QStringLiteral("Ctrl+,"), QStringLiteral("Ctrl+,")},
      {QStringLiteral("ctrl+."), QStringLiteral("Ctrl+.")},
      {static_cast<int>(QKeySequence::Copy), QStringLiteral("Ctrl+C")},
      {QString(), QString()},
      {QVariant(), QString()},
  };
  for (const auto &[sequence, shown] : cases)
    EXPECT_EQ(MacMenuKeys::shortcutText(sequence), shown) << sequence.toString().toStdString();
}

TEST_F(MenuControls, EveryTextReadsClearlyInBothAppearancesAndNoMenuItemIsCut) {
  QQuickItem *root = createItem(menuControlsQml, 640, 420);
  ASSERT_NE(root, nullptr);
  QQuickItem *combo = find(QStringLiteral("combo"));
  ASSERT_NE(combo, nullptr);
  auto *menu = root->findChild<QObject *>(QStringLiteral("menu"));
  ASSERT_NE(menu, nullptr);
  for (const auto mode : {MacAppearanceMode::light, MacAppearanceMode::dark}) {
    SCOPED_TRACE(store_->modeName().toStdString());
    store_->setMode(mode);
    settle();
    // Closed, then open with the second entry highlighted, beside an open menu with its first
    // item highlighted.
    const QImage closed = window()->grabWindow();
    QQuickItem *shown = find(combo, QStringLiteral("comboBox.text"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("text").toString(), QStringLiteral("<b>Codex</b> CLI"));
    EXPECT_GE(shownTextContrast(closed, shown), 4.5) << "closed box";

    auto *popup = combo->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    combo->setProperty("highlightedIndex", 1);
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(
        waitUntil([&] { return popup->property("opened").toBool() && menu->property("opened").toBool(); }));
    menu->setProperty("currentIndex", 0);
    settle();
    const QImage open = window()->grabWindow();
    screenshot(QStringLiteral("design-menu-controls-") + store_->modeName());

    // The window's content holds the popups' layer too.
    std::vector<QQuickItem *> shownTexts;
    texts(window()->contentItem(), shownTexts);
    int entries = 0;
    int menuLabels = 0;
    for (QQuickItem *text : shownTexts) {
      const QString name = text->objectName();
      const QString what = name + u' ' + text->property("text").toString();
      EXPECT_GE(shownTextContrast(open, text), 4.5) << what.toStdString();
      EXPECT_EQ(text->property("textFormat").toInt(), 0) << what.toStdString() << " is not plain text";
      if (name == u"comboBox.entry") ++entries;
      if (name == u"menuItem.label") {
        ++menuLabels;
        EXPECT_FALSE(text->property("truncated").toBool()) << what.toStdString() << " is cut";
      }
    }
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(menuLabels, 4);

    QMetaObject::invokeMethod(popup, "close");
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(waitUntil(
        [&] { return !popup->property("visible").toBool() && !menu->property("visible").toBool(); }));
  }
}
