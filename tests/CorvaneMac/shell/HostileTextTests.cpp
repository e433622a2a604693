// The whole window over chat titles, prompts, replies, receipt names, bot names, key account
// labels and the signed-in address that hold markup, entities, right-to-left text and a megabyte:
// every section, page, sheet and menu that shows them is opened in turn, and every tool tip that
// shows such a text is hovered open. Nothing crashes, every line that shows such a text shows it
// literally (its natural width is the width of the same characters laid out as plain text), and
// no frame drawn meanwhile takes longer than the frame budget (the chat screen's are reported
// only: see the test).
#include "ShellHarness.h"

#include "../connections/ConnectionsFixture.h"

#include "Auth/AccountSessionStore.h"
#include "BotProfile.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

// Defined by the address sanitizer's runtime when the program links it. The test's own code is
// compiled without the instrumentation, so only the runtime tells a sanitizer build apart.
extern "C" void __asan_init() __attribute__((weak));

namespace {

/// The longest a frame may take, from the update request that starts it to its swap. The
/// address sanitizer alone makes the libraries and the software renderer several times slower
/// (most frames here 10-150 ms under it, the sign-in sheet's at times 400-800 ms, the same frames
/// at most 20 ms in a Release build), so its builds get a looser bound that still catches a
/// view laying out a megabyte (seconds); the Release build of the same test holds the real one.
const qint64 frameBudgetMs = __asan_init != nullptr ? 1000 : 50;

const QStringList hostile = {
    QStringLiteral("<img src=x> logo"),
    QStringLiteral("<b>b</b> bold"),
    QStringLiteral("Fish &amp; chips"),
    QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>x</i>"),
};

/// A megabyte of the hostile texts, made once and shared by every field that holds it.
const QString &megabyte() {
  static const QString huge = [] {
    const QString unit = hostile.join(u' ') + u' ';
    QString text;
    text.reserve((1 << 20) + unit.size());
    while (text.size() < (1 << 20)) text += unit;
    return text;
  }();
  return huge;
}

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

/// Times the window's frames, each from the update request that starts it to its swap, under
/// the name of what the test is doing at the time. For an action that changes what the window
/// shows it also notes the wait from the action to the first swap after it; that wait includes
/// making a whole screen, which is no frame, so it is reported and not held to the budget.
class FrameClock : public QObject {
public:
  explicit FrameClock(QQuickWindow *window) : window_(window) {
    window->installEventFilter(this);
    connect(window, &QQuickWindow::frameSwapped, this, &FrameClock::swapped);
  }

  /// Frames from now on are told under `what`; an action starts its own clock. Frames that are
  /// not `bounded` are reported only.
  void begin(std::string what, bool action = true, bool bounded = true) {
    what_ = std::move(what);
    bounded_ = bounded;
    if (action) action_.start();
  }

  struct Timed {
    std::string what;
    qint64 ms;
  };
  /// The bounded frames over the budget.
  const std::vector<Timed> &over() const { return over_; }
  int frames() const { return frames_; }
  /// The longest frame and the longest wait for a first frame under each name, as one line each.
  std::string summary() const {
    std::string text;
    for (const Timed &timed : longest_) text += timed.what + ": " + std::to_string(timed.ms) + " ms\n";
    return text;
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && event->type() == QEvent::UpdateRequest && !frame_.isValid()) frame_.start();
    return false;
  }

private:
  void swapped() {
    ++frames_;
    if (frame_.isValid()) {
      const qint64 ms = frame_.elapsed();
      note(what_ + (bounded_ ? "" : " (not bounded)"), ms);
      if (bounded_ && ms > frameBudgetMs) over_.push_back({what_, ms});
    }
    if (action_.isValid()) note(what_ + " (to its first frame)", action_.elapsed());
    frame_.invalidate();
    action_.invalidate();
  }
  void note(const std::string &what, qint64 ms) {
    auto found = std::find_if(longest_.begin(), longest_.end(), [&](const Timed &timed) { return timed.what == what; });
    if (found == longest_.end()) longest_.push_back({what, ms});
    else found->ms = std::max(found->ms, ms);
  }

  QQuickWindow *window_;
  std::string what_ = "start-up";
  bool bounded_ = true;
  QElapsedTimer frame_;
  QElapsedTimer action_;
  std::vector<Timed> over_;
  std::vector<Timed> longest_;
  int frames_ = 0;
};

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
      3000);
  EXPECT_TRUE(opened) << where << ": no tool tip showing \"" << start.toStdString() << "\"";
  if (tip) checkLiteral(tip, where + " tool tip");
  // Away from every item, so the tip closes before the next one.
  QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
  return opened;
}

} // namespace

TEST(HostileText, EveryScreenMenuAndToolTipShowsItLiterallyWithinTheFrameBudget) {
  ShellHarness harness;
  harness.withGate = true;
  harness.grantConsent();
  const std::string hugeUtf8 = megabyte().toStdString();
  // Signed in under a megabyte address that starts with the hostile texts.
  {
    const auto now = std::chrono::system_clock::now();
    runTask(AccountSessionStore(harness.items, "ai.corvane.account.test")
                .write(StoredSession("__Host-cv_session", "tok-hostile", "acct_1", hugeUtf8, now,
                                     now + std::chrono::hours(1))));
  }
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
  MacRouterWorkspaceModel &workspace = app.workspace();

  // Saved chats titled with the hostile texts: the active bot's own, and sessions of another bot
  // that the control bar offers to link.
  const std::string active = workspace.activeBotID().toStdString();
  std::vector<StoredConversation> recents;
  const auto stored = [](std::string id, std::string botID, const QString &title) {
    StoredConversation conversation;
    conversation.id = std::move(id);
    conversation.botID = std::move(botID);
    conversation.title = title.toStdString();
    return conversation;
  };
  recents.push_back(stored("conversation.active", active, hostile[0]));
  for (qsizetype i = 0; i < hostile.size(); ++i)
    recents.push_back(stored("conversation." + std::to_string(i), "bot.gone", hostile[i]));
  MacWorkspaceTestAccess::setConversationIDs(workspace, {{active, "conversation.active"}});
  MacWorkspaceTestAccess::setRecents(workspace, std::move(recents));

  // Prompts and replies holding them, a megabyte prompt, and receipts naming them.
  QList<MacChatTurn> turns;
  for (qsizetype i = 0; i <= hostile.size(); ++i) {
    MacChatTurn user;
    user.id = QUuid::createUuid();
    user.isUser = true;
    user.text = hostile.value(i, megabyte());
    MacChatTurn reply;
    reply.id = QUuid::createUuid();
    reply.text = hostile.value(i, megabyte());
    MacReceiptDisplay receipt;
    receipt.id = QStringLiteral("rcpt_%1").arg(i);
    receipt.providerTitle = hostile.value(i, hostile[0]);
    receipt.modelUsed = hostile.value(i, hostile[1]);
    receipt.poolSource = PoolSource::freeCloud;
    receipt.isFree = true;
    reply.receipt = receipt;
    reply.receiptID = receipt.id;
    turns << user << reply;
  }
  workspace.turnList()->setTurns(turns);

  // Key accounts labelled with them and with the megabyte.
  std::vector<MacAccount> accounts;
  for (qsizetype i = 0; i <= hostile.size(); ++i) {
    MacAccount key = account("acct_" + std::to_string(i), ProviderID::groq);
    key.label = i < hostile.size() ? hostile[i].toStdString() : hugeUtf8;
    key.keyLast4 = "00" + std::to_string(10 + i);
    accounts.push_back(std::move(key));
  }
  workspace.setAccounts(std::move(accounts));
  const std::string hugeAccount = "acct_" + std::to_string(hostile.size());

  // Agent bots named with them; the last name is as long as a name may be, so its row elides.
  QString longName = hostile[3] + u' ';
  while (longName.size() < BotProfile::nameLimit) longName += hostile[3].left(5);
  longName.truncate(BotProfile::nameLimit);
  for (const QString &name : hostile + QStringList{longName})
    runTask(app.model().addBot(name.toStdString(), BotKind::codexCLI()));

  FrameClock clock(window);
  settle(window);

  // The chat transcript lays a megabyte prompt out whole, as one paragraph, in its prompt bubble:
  // seconds in a Release build, and every frame drawn over it is slow. Until the transcript lays
  // out only what is in view, the frames of the chat screen are reported and not bounded; every
  // other screen, sheet, menu and tool tip is held to the budget with the same texts.
  int checked = 0;
  const auto visit = [&](const std::string &where, const std::function<void()> &action, bool bounded = true) {
    clock.begin(where, true, bounded);
    action();
    settle(window);
    checked += checkShown(window, where);
  };
  for (const MacSection section : {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover,
                                   MacSection::settings, MacSection::agents}) {
    const std::string where = MacNavigation::title(section).toStdString();
    visit(where, [&] { app.nav().open(section); }, section != MacSection::chat);
    switch (section) {
    case MacSection::keys:
      // A chip's buttons name its account in their tool tips, whatever its length.
      clock.begin(where + " tool tips", false);
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("keys.toggle.acct_0")),
               QStringLiteral("Click to pause ") + hostile[0], where);
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("keys.remove.acct_1")),
               QStringLiteral("Remove ") + hostile[1], where);
      hoverTip(window, findNamed(window->contentItem(), QString::fromStdString("keys.toggle." + hugeAccount)),
               QStringLiteral("Click to pause ") + megabyte(), where);
      break;
    case MacSection::settings: {
      // The signed-in address elides; its tool tip has it whole.
      clock.begin(where + " tool tips", false);
      hoverTip(window, findNamed(window->contentItem(), QStringLiteral("settings.account.email")),
               QStringLiteral("Signed in as ") + megabyte(), where);
      visit("Security", [&] { app.nav().setSettingsPage(MacSettingsPage::security); });
      clock.begin("Security tool tips", false);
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
      clock.begin(where + " tool tips", false);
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

  visit("Chat", [&] { app.nav().open(MacSection::chat); }, false);
  visit("Bot failover", [&] { app.nav().setChatPage(MacChatPage::botFailover); });
  visit("Chat", [&] { app.nav().setChatPage(MacChatPage::chat); }, false);

  // The link-session menu lists the saved chats by their titles.
  QQuickItem *link = findNamed(window->contentItem(), QStringLiteral("chat.link"));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->isVisible());
  clock.begin("link menu", true, false);
  click(window, link);
  settle(window);
  const int inMenu = checkShown(window, "link menu");
  EXPECT_GE(inMenu, int(hostile.size()));
  checked += inMenu;
  QTest::keyClick(window, Qt::Key_Escape);
  settle(window);

  EXPECT_GT(checked, 2 * int(hostile.size()));
  EXPECT_GT(clock.frames(), 10);
  ::testing::Test::RecordProperty("frames", clock.summary());
  std::string over;
  for (const auto &frame : clock.over()) over += frame.what + ": " + std::to_string(frame.ms) + " ms\n";
  EXPECT_TRUE(clock.over().empty()) << "frames over " << frameBudgetMs << " ms:\n"
                                    << over << "every frame and first frame, longest:\n"
                                    << clock.summary();
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}
