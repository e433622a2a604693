// The whole window over chat titles, prompts, replies, receipt names, bot names, key account
// labels and the signed-in address that hold markup, entities, right-to-left text and a megabyte:
// every section, page, sheet and menu that shows them is opened in turn, and every tool tip that
// shows such a text is hovered open. Nothing crashes and every line that shows such a text shows
// it literally (its natural width is the width of the same characters laid out as plain text).
// How long the frames over them take is measured by the shell's GUI benchmark.
#include "HostileWindow.h"

#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

const QStringList &hostile = hostileTexts();

const QString &megabyte() { return hostileMegabyte(); }

bool holdsHostile(const QString &text) {
  for (const QString &h : hostile) {
    if (text.contains(h)) return true;
  }
  return false;
}

/// Every visible single-line text item under `root` that shows one of the hostile texts.
void collect(QQuickItem *root, std::vector<QQuickItem *> &into) {
  if (!root->isVisible()) return;
  if (root->inherits("QQuickText")) {
    const QString text = root->property("text").toString();
    if (!text.contains(u'\n') && holdsHostile(text)) into.push_back(root);
  }
  for (QQuickItem *child : root->childItems()) collect(child, into);
}

/// The widest line of `text` laid out as plain text in `font`.
qreal plainWidth(const QString &text, const QFont &font) {
  const QFontMetricsF metrics(font);
  qreal widest = 0;
  for (const QString &line : text.split(u'\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

/// Checks one text item shows its text literally: plain format, and (for a text short enough to
/// lay out whole) the natural width of the same characters as plain text.
void checkLiteral(QQuickItem *item, const std::string &where) {
  const QString text = item->property("text").toString();
  EXPECT_EQ(item->property("textFormat").toInt(), int(Qt::PlainText))
      << where << ": " << item->objectName().toStdString() << " may read its text as markup";
  // A long text's natural width is that of its first lines only; the format check stands.
  if (text.size() > 200) return;
  const qreal reference = plainWidth(text, item->property("font").value<QFont>());
  const qreal natural =
      item->implicitWidth() - item->property("leftPadding").toReal() - item->property("rightPadding").toReal();
  // Lines of both directions laid out together may take more than the widest alone; markup
  // read as rich text drops its tags and takes less.
  if (text.contains(u'\n')) {
    EXPECT_GE(natural, reference - 2.0) << where << ": " << item->objectName().toStdString() << " \""
                                        << text.toStdString() << "\" is not drawn as plain text";
    return;
  }
  EXPECT_NEAR(natural, reference, 2.0) << where << ": " << item->objectName().toStdString() << " \""
                                       << text.left(200).toStdString() << "\" is not drawn as plain text";
}

/// Checks the items that show a hostile text; gives how many there were.
int checkShown(QQuickWindow *window, const std::string &where) {
  std::vector<QQuickItem *> shown;
  collect(window->contentItem(), shown);
  for (QQuickItem *item : shown) checkLiteral(item, where);
  return int(shown.size());
}

QQuickItem *findNamed(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findNamed(child, name)) return found;
  }
  return nullptr;
}

/// The first visible item under `root` that `match` accepts.
QQuickItem *findShown(QQuickItem *root, const std::function<bool(QQuickItem *)> &match) {
  if (!root->isVisible()) return nullptr;
  if (match(root)) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findShown(child, match)) return found;
  }
  return nullptr;
}

bool insidePopup(QQuickItem *item) {
  for (; item; item = item->parentItem()) {
    if (item->inherits("QQuickPopupItem")) return true;
  }
  return false;
}

void settle(QQuickWindow *window) {
  QTest::qWait(100);
  window->update();
  QTest::qWait(50);
}

/// Scrolls every list or page that holds `item` so that it is in view.
void reveal(QQuickItem *item) {
  for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
    if (!parent->inherits("QQuickFlickable")) continue;
    auto *content = parent->property("contentItem").value<QQuickItem *>();
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y() - parent->height() / 3;
    const qreal origin = parent->property("originY").toReal();
    const qreal bottom = origin + std::max(0.0, parent->property("contentHeight").toReal() - parent->height());
    parent->setProperty("contentY", std::clamp(top, origin, bottom));
  }
}

void click(QQuickWindow *window, QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(window, button, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

/// Moves the pointer onto `item` and waits for a tool tip showing `text` (compared up to its
/// first 200 characters: a tip may show a bounded prefix of a long text); checks it is drawn
/// literally and gives whether one opened.
bool hoverTip(QQuickWindow *window, QQuickItem *item, const QString &text, const std::string &where) {
  if (!item) {
    ADD_FAILURE() << where << ": nothing to hover";
    return false;
  }
  reveal(item);
  QTest::qWait(50);
  const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseMove(window, centre - QPoint(1, 0));
  QTest::mouseMove(window, centre);
  const QString start = text.left(200);
  QQuickItem *tip = nullptr;
  const bool opened = QTest::qWaitFor(
      [&] {
        tip = findShown(window->contentItem(), [&](QQuickItem *candidate) {
          return candidate->inherits("QQuickText") && insidePopup(candidate) &&
                 candidate->property("text").toString().startsWith(start);
        });
        return tip != nullptr;
      },
      15000);
  EXPECT_TRUE(opened) << where << ": no tool tip showing \"" << start.toStdString() << "\"";
  if (tip) checkLiteral(tip, where + " tool tip");
  // Away from every item, so the tip closes before the next one.
  QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
  return opened;
}

} // namespace

TEST(HostileText, EveryScreenMenuAndToolTipShowsItLiterally) {
  ShellHarness harness;
  harness.withGate = true;
  harness.grantConsent();
  signInUnderHostileAddress(harness);
  auto &app = harness.make();
  QStringList warnings;
  QObject::connect(&app.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError> &errors) {
    for (const auto &error : errors) warnings.append(error.toString());
  });
  QQuickWindow *window = app.openWindow();
  ASSERT_NE(window, nullptr) << app.loadError().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  runTask(app.bootstrapped());
  ASSERT_NE(app.gate(), nullptr);
  runTask(app.gate()->launched());
  // The workspace's own bootstrap, which the window starts, reads the saved chats: it ends first.
  ASSERT_TRUE(waitUntil([&] { return app.commands().bootstrapsRunning() == 0; }));
  const HostileContent content = fillWithHostileTexts(app);
  const std::string &hugeAccount = content.hugeAccount;
  const QString &longName = content.longBotName;

  settle(window);

  int checked = 0;
  const auto visit = [&](const std::string &where, const std::function<void()> &action) {
    action();
    settle(window);
    checked += checkShown(window, where);
  };
  for (const MacSection section : {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover,
                                   MacSection::settings, MacSection::agents}) {
    const std::string where = MacNavigation::title(section).toStdString();
    visit(where, [&] { app.nav().open(section); });
    switch (section) {
    case MacSection::keys:
      // A chip's buttons name its account in their tool tips, whatever its length.
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("keys.toggle.acct_0")),
               QStringLiteral("Click to pause ") + hostile[0], where);
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("keys.remove.acct_1")),
               QStringLiteral("Remove ") + hostile[1], where);
      hoverTip(window, findNamed(window->contentItem(), QString::fromStdString("keys.toggle." + hugeAccount)),
               QStringLiteral("Click to pause ") + megabyte(), where);
      break;
    case MacSection::settings: {
      // The signed-in address elides; its tool tip has it whole.
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("settings.account.email")),
               QStringLiteral("Signed in as ") + megabyte(), where);
      visit("Security", [&] { app.nav().setSettingsPage(MacSettingsPage::security); });
      QQuickItem *row = findNamed(window->contentItem(), QString::fromStdString("security.key." + hugeAccount));
      hoverTip(window, row ? findNamed(row, QStringLiteral("title")) : nullptr,
               QStringLiteral("Groq \u00b7 ") + megabyte(), "Security");
      break;
    }
    case MacSection::agents: {
      // The bot roster, a bot's menu, and the elided bot's whole name in the row's tool tip.
      QQuickItem *longRow = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            longRow = findShown(window->contentItem(), [&](QQuickItem *item) {
              return item->objectName().startsWith(QStringLiteral("agents.sidebar.bot.")) &&
                     item->property("name").toString() == longName;
            });
            return longRow != nullptr;
          },
          5000));
      hoverTip(window, longRow, longName + u'\n' + longRow->property("providerLabel").toString(), where);
      visit("bot menu", [&] { click(window, longRow, Qt::RightButton); });
      QQuickItem *rename = findNamed(window->contentItem(), QStringLiteral("agents.sidebar.bot.menu.rename"));
      EXPECT_TRUE(rename && rename->isVisible()) << "the bot's menu did not open";
      QTest::keyClick(window, Qt::Key_Escape);
      visit("New conversation", [&] { app.model().setShowNewConversation(true); });
      app.model().setShowNewConversation(false);
      break;
    }
    default:
      break;
    }
  }

  // Signed out, the account chip opens the sign-in sheet over the window.
  runTask(app.gate()->signOut());
  settle(window);
  QQuickItem *chip = findNamed(window->contentItem(), QStringLiteral("rail.account"));
  ASSERT_NE(chip, nullptr);
  visit("sign-in", [&] { click(window, chip); });
  EXPECT_TRUE(app.gate()->signInSheetPresented());
  app.gate()->dismissSignInSheet();
  settle(window);

  visit("Chat", [&] { app.nav().open(MacSection::chat); });
  visit("Bot failover", [&] { app.nav().setChatPage(MacChatPage::botFailover); });
  visit("Chat", [&] { app.nav().setChatPage(MacChatPage::chat); });

  // The link-session menu lists the saved chats by their titles.
  QQuickItem *link = findNamed(window->contentItem(), QStringLiteral("chat.link"));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->isVisible());
  click(window, link);
  settle(window);
  const int inMenu = checkShown(window, "link menu");
  EXPECT_GE(inMenu, int(hostile.size()));
  checked += inMenu;
  QTest::keyClick(window, Qt::Key_Escape);
  settle(window);

  EXPECT_GT(checked, 2 * int(hostile.size()));
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}
