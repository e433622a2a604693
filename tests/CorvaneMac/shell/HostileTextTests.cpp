// The whole window over chat titles, prompts, replies and receipt names that hold markup,
// entities, right-to-left text and a megabyte: every section and the link-session menu are
// opened in turn, nothing crashes, and every line that shows such a text shows it literally (its
// natural width is the width of the same characters laid out as plain text).
#include "ShellHarness.h"

#include "../connections/ConnectionsFixture.h"

#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

const QStringList hostile = {
    QStringLiteral("<img src=x> logo"),
    QStringLiteral("<b>b</b> bold"),
    QStringLiteral("Fish &amp; chips"),
    QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>x</i>"),
};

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

/// Checks the items that show a hostile text; gives how many there were.
int checkShown(QQuickWindow *window, const char *where) {
  std::vector<QQuickItem *> shown;
  collect(window->contentItem(), shown);
  for (QQuickItem *item : shown) {
    const QString text = item->property("text").toString();
    EXPECT_EQ(item->property("textFormat").toInt(), int(Qt::PlainText))
        << where << ": " << item->objectName().toStdString() << " may read its text as markup";
    // A long text's natural width is that of its first lines only; the format check stands.
    if (text.size() > 200) continue;
    const QFont font = item->property("font").value<QFont>();
    const qreal reference = QFontMetricsF(font).horizontalAdvance(text);
    const qreal natural =
        item->implicitWidth() - item->property("leftPadding").toReal() - item->property("rightPadding").toReal();
    EXPECT_NEAR(natural, reference, 2.0) << where << ": " << item->objectName().toStdString() << " \""
                                         << text.toStdString() << "\" is not drawn as plain text";
  }
  return int(shown.size());
}

QQuickItem *findNamed(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findNamed(child, name)) return found;
  }
  return nullptr;
}

void settle(QQuickWindow *window) {
  QTest::qWait(100);
  window->update();
  QTest::qWait(50);
}

} // namespace

TEST(HostileText, EverySectionAndTheLinkMenuShowItLiterally) {
  ShellHarness harness;
  harness.grantConsent();
  auto &app = harness.make();
  QStringList warnings;
  QObject::connect(&app.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError> &errors) {
    for (const auto &error : errors) warnings.append(error.toString());
  });
  QQuickWindow *window = app.openWindow();
  ASSERT_NE(window, nullptr) << app.loadError().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  runTask(app.bootstrapped());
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
  QString huge;
  while (huge.size() < (1 << 20)) huge += hostile.join(u' ') + u' ';
  for (qsizetype i = 0; i <= hostile.size(); ++i) {
    MacChatTurn user;
    user.id = QUuid::createUuid();
    user.isUser = true;
    user.text = i < hostile.size() ? hostile[i] : huge;
    MacChatTurn reply;
    reply.id = QUuid::createUuid();
    reply.text = hostile.value(i, huge);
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
  settle(window);

  int checked = 0;
  for (const MacSection section : {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover,
                                   MacSection::settings, MacSection::chat}) {
    app.nav().open(section);
    settle(window);
    checked += checkShown(window, MacNavigation::title(section).toStdString().c_str());
  }

  // The link-session menu lists the saved chats by their titles.
  QQuickItem *link = findNamed(window->contentItem(), QStringLiteral("chat.link"));
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->isVisible());
  QTest::mouseClick(window, Qt::LeftButton, {}, link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
  settle(window);
  const int inMenu = checkShown(window, "link menu");
  EXPECT_GE(inMenu, int(hostile.size()));
  checked += inMenu;
  QTest::keyClick(window, Qt::Key_Escape);
  settle(window);

  EXPECT_GT(checked, 2 * int(hostile.size()));
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}
