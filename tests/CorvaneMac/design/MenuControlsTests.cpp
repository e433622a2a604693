// The drop-down box, the check box and the menu of the design system: their texts read clearly on
// the light and the dark window (measured from the drawn pixels), a menu is as wide as its widest
// item, the access letters and shortcut texts that menus show, and the list keys of an open
// drop-down, whose highlighted entry always shows whole.
#include "GuiFixture.h"

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacListKeys.h"
#include "Corvane/Design/MacMenuKeys.h"
#include "ScriptedHttpServer.h"

#include <QKeySequence>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <limits>
#include <vector>

using corvane::MacAppearanceMode;
using corvane::MacListKeys;
using corvane::MacMenuKeys;
using corvane::test::waitUntil;
using corvane::testing::GuiFixture;
using corvane::testing::shownTextContrast;

namespace {

// The current entry is "<b>Codex</b> CLI", whose tags must show as written; the check of the
// closed box's text and the textFormat check below rely on it. The menu has three Actions, one
// MacMenuItem and a separator, which is why four menu labels are expected.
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

// Adds a collector of drawn texts to GuiFixture, used by the contrast test.
class MenuControls : public GuiFixture {
protected:
  /// Every visible text item under `root` with a text.
  static void texts(QQuickItem *root, std::vector<QQuickItem *> &into) {
    // A hidden item prunes its whole subtree, so the entries of a closed popup are never
    // collected.
    if (!root->isVisible()) return;
    // A symbol's glyph is an icon, not text.
    if (root->inherits("QQuickText") && root->objectName() != u"glyph" &&
        !root->property("text").toString().isEmpty())
      into.push_back(root);
    // Depth-first, parent before children, so `into` lists texts in item-tree order.
    for (QQuickItem *child : root->childItems())
      texts(child, into);
  }
};

} // namespace

// Each case gives the expected index of the access letter in each title, or -1 for none. In the
// "New" case the first title takes 'N' at 0, and the other two fall to 'C' and 'W' at 4. "Goo"
// gets -1 because its only letters, G and o, are already taken. "file"/"File" expects 0 then 1, so
// a letter taken in one case is taken in the other as well.
TEST(MenuKeys, AccessLettersPreferInitialsAndNeverRepeat) {
  struct Case {
    QStringList titles;
    QList<int> places;
  };
  // Builds a QStringList from UTF-16 literals, so the cases can hold characters such as the
  // ellipsis.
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

// A text is expected back in its written form with the modifier capitalised ("ctrl+." gives
// "Ctrl+."). A standard-key int expects its sequence text, and both an empty string and a null
// QVariant expect an empty text.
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

// rowAfter(key, row, rowCount, pageRows) is expected to clamp to 0 and 19. For example, PageDown
// from 3 is 3 + 5 = 8, but from 17 it stops at 19. Row -1 means nothing is highlighted: Down then
// gives 0 and PageDown gives 4, the last row of the first page. A row of 40 is pulled back to 19,
// and keys outside the list keys give -1.
TEST(ListKeys, EachKeyLeadsToItsRowAndStopsAtTheEnds) {
  struct Case {
    Qt::Key key;
    int row;
    int expected;
  };
  // Twenty rows, five to a page.
  const Case cases[] = {
      {Qt::Key_Down, 3, 4},      {Qt::Key_Up, 3, 2},         {Qt::Key_Up, 0, 0},
      {Qt::Key_Down, 19, 19},    {Qt::Key_PageDown, 3, 8},   {Qt::Key_PageDown, 17, 19},
      {Qt::Key_PageUp, 8, 3},    {Qt::Key_PageUp, 2, 0},     {Qt::Key_Home, 12, 0},
      {Qt::Key_End, 2, 19},      {Qt::Key_Down, -1, 0},      {Qt::Key_PageDown, -1, 4},
      {Qt::Key_Up, -1, 0},       {Qt::Key_Down, 40, 19},     {Qt::Key_Left, 3, -1},
      {Qt::Key_Return, 3, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MacListKeys::rowAfter(c.key, c.row, 20, 5), c.expected) << c.key << " from " << c.row;
  // With zero rows there is nothing to move to; a page size of 0 still moves one row, and an
  // int-max page from row 5 must clamp rather than overflow.
  EXPECT_EQ(MacListKeys::rowAfter(Qt::Key_Down, -1, 0, 5), -1) << "no rows";
  EXPECT_EQ(MacListKeys::rowAfter(Qt::Key_PageDown, 0, 20, 0), 1) << "a page is a row at least";
  EXPECT_EQ(MacListKeys::rowAfter(Qt::Key_PageDown, 5, 20, std::numeric_limits<int>::max()), 19);

  // pageRows(viewHeight, rowHeight) rounds down: 320 / 28 is about 11.4, giving 11. A height below
  // one row, a zero row height or a NaN height all give 1, and a quotient beyond int range
  // saturates at int max.
  EXPECT_EQ(MacListKeys::pageRows(320, 28), 11);
  EXPECT_EQ(MacListKeys::pageRows(20, 28), 1);
  EXPECT_EQ(MacListKeys::pageRows(320, 0), 1);
  EXPECT_EQ(MacListKeys::pageRows(std::numeric_limits<double>::quiet_NaN(), 28), 1);
  EXPECT_EQ(MacListKeys::pageRows(1e300, 1e-300), std::numeric_limits<int>::max());
}

// Every key press is followed by a check of the highlighted index and a check that the entry's
// rectangle lies inside the list's. Both the forward and backward runs are covered, as are the
// jumps by Home, End and the page keys.
TEST_F(MenuControls, AnOpenDropDownShowsItsHighlightedEntryWholeWhateverKeyMovedIt) {
  QQuickItem *root = createItem(R"qml(
import QtQuick
import Corvane.Design

Item {
    MacComboBox {
        objectName: "combo"
        x: 20
        y: 20
        width: 220
        model: ["OpenAI", "Anthropic", "Google", "Groq", "Mistral", "DeepSeek", "xAI", "Together",
                "Fireworks", "Perplexity", "OpenRouter", "Custom Endpoint"]
    }
}
)qml",
                                640, 480);
  ASSERT_NE(root, nullptr);
  QQuickItem *combo = find(QStringLiteral("combo"));
  ASSERT_NE(combo, nullptr);
  // The combo takes keyboard focus first so that the Space click reaches it and opens the popup.
  combo->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window(), Qt::Key_Space);
  auto *popup = combo->property("popup").value<QObject *>();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
  auto *list = popup->property("contentItem").value<QQuickItem *>();
  ASSERT_NE(list, nullptr);
  settle();
  // Twelve entries at 28 each need 336 units. A shorter list must scroll, otherwise every entry
  // would trivially be in view.
  ASSERT_LT(list->height(), 12 * 28) << "the list must scroll for this test";

  const auto highlighted = [&] { return combo->property("highlightedIndex").toInt(); };
  /// The entry's rectangle lies within the list's.
  const auto wholeInView = [&](int index) {
    // itemAtIndex yields null for an entry with no delegate created, which counts as not in view.
    QQuickItem *entry = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, index));
    if (!entry) return false;
    // Both rectangles are mapped to scene coordinates, so the list's scroll offset is taken into
    // account and a half-shown entry fails `contains`.
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    const QRectF drawn = entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height()));
    return shown.contains(drawn);
  };
  struct Press {
    Qt::Key key;
    int expected;
  };
  std::vector<Press> presses;
  // The combo sets no currentIndex, so the first Down is expected to reach entry 1. The next ten
  // walk down to 11, the last entry.
  for (int entry = 1; entry <= 11; ++entry) presses.push_back({Qt::Key_Down, entry});
  // The page steps depend on the list's real height. For instance, a 280-unit list gives 10 rows a
  // page, so PageDown from 0 expects 10 and PageUp from 11 expects 1.
  presses.insert(presses.end(), {{Qt::Key_Home, 0},
                                 {Qt::Key_PageDown, int(MacListKeys::pageRows(list->height(), 28))},
                                 {Qt::Key_End, 11},
                                 {Qt::Key_PageUp, 11 - int(MacListKeys::pageRows(list->height(), 28))},
                                 {Qt::Key_Home, 0},
                                 {Qt::Key_End, 11}});
  // Walks back from 11 to 0 one Up at a time, then End jumps to the last entry so that Return
  // picks 11.
  for (int entry = 10; entry >= 0; --entry) presses.push_back({Qt::Key_Up, entry});
  presses.push_back({Qt::Key_End, 11});
  for (const Press &press : presses) {
    QTest::keyClick(window(), press.key);
    settle();
    ASSERT_EQ(highlighted(), press.expected) << "after " << press.key;
    EXPECT_TRUE(wholeInView(press.expected)) << "entry " << press.expected << " after " << press.key;
  }
  // Return picks the highlighted entry.
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
  EXPECT_EQ(combo->property("currentIndex").toInt(), 11);
}

TEST_F(MenuControls, EveryTextReadsClearlyInBothAppearancesAndNoMenuItemIsCut) {
  QQuickItem *root = createItem(menuControlsQml, 640, 420);
  ASSERT_NE(root, nullptr);
  QQuickItem *combo = find(QStringLiteral("combo"));
  ASSERT_NE(combo, nullptr);
  auto *menu = root->findChild<QObject *>(QStringLiteral("menu"));
  ASSERT_NE(menu, nullptr);
  // Each appearance runs the full sequence: grab the closed box, open both popups, grab again,
  // check every text, then close.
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
    // 4.5 is the WCAG minimum contrast ratio for normal-size text, measured on the grabbed pixels.
    EXPECT_GE(shownTextContrast(closed, shown), 4.5) << "closed box";

    auto *popup = combo->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    // The highlight is set after open() is called, and the menu's current index after both report
    // opened, so the grab shows the highlighted rows.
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
      // 0 is Text.PlainText, so any text item left detecting markup fails, including the combo
      // entry with tags.
      EXPECT_EQ(text->property("textFormat").toInt(), 0) << what.toStdString() << " is not plain text";
      if (name == u"comboBox.entry") ++entries;
      if (name == u"menuItem.label") {
        ++menuLabels;
        EXPECT_FALSE(text->property("truncated").toBool()) << what.toStdString() << " is cut";
      }
    }
    // Three combo entries from the model; four menu labels from the three Actions and the
    // MacMenuItem, since the separator has no label.
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(menuLabels, 4);

    QMetaObject::invokeMethod(popup, "close");
    QMetaObject::invokeMethod(menu, "close");
    // Both popups must be fully closed before the next mode, so that its "closed" grab shows no
    // popup.
    ASSERT_TRUE(waitUntil(
        [&] { return !popup->property("visible").toBool() && !menu->property("visible").toBool(); }));
  }
}
