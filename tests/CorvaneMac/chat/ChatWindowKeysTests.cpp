// The chat screen's link-session menu in the whole window (offscreen) over the shell's harness
// with saved chats, by keys and by the mouse: a session linked from the menu and unlinked again
// leaves no menu behind, the focus goes where the next step is, and an open menu has the keys.
#include "../shell/FilledWindow.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using namespace corvane::test;

namespace {

class ChatLinkMenu : public FilledWindow {
protected:
  void SetUp() override {
    FilledWindow::SetUp();
    if (HasFatalFailure()) return;
    // A third saved chat, so the menu offers two.
    MacRouterWorkspaceModel &workspace = app().workspace();
    storeConversation(*workspace.chatStore(), "chat-c", workspace.activeBotID().toStdString(), 2);
    runTask(workspace.refresh());
    ASSERT_EQ(workspace.linkableSessions().size(), 2u);
    app().nav().openChat();
    settle();
  }

  QString focusedName() const {
    return window_->activeFocusItem() ? window_->activeFocusItem()->objectName() : QString();
  }
  /// The items of the link menu that show.
  int shownMenuItems() {
    settle();
    int found = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (!item->isVisible()) return;
      if (item->objectName().startsWith(u"chat.link.") && item->inherits("QQuickMenuItem")) ++found;
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return found;
  }
  /// The link menu, a child of its button.
  QObject *menu() {
    QQuickItem *button = find(QStringLiteral("chat.link"));
    return button ? button->findChild<QObject *>(QStringLiteral("chat.link.menu")) : nullptr;
  }
  bool menuOpen() { return menu() && menu()->property("visible").toBool(); }
  /// Waits until `name` has the focus; with `marked`, the focus mark shows there alone.
  void expectFocusOn(const QString &name, bool marked) {
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return focusedName() == name;
    })) << name.toStdString() << " never took the focus; it is on " << focusName();
    if (marked) {
      EXPECT_TRUE(markedAlone(window_->activeFocusItem())) << name.toStdString();
    }
  }
};

} // namespace

TEST_F(ChatLinkMenu, UnlinkingByKeysOrTheMouseOpensNoMenu) {
  MacRouterWorkspaceModel &workspace = app().workspace();
  const std::vector<StoredConversation> offered = workspace.linkableSessions();
  for (const Qt::Key unlinkKey : {Qt::Key_Return, Qt::Key_Space}) {
    SCOPED_TRACE(unlinkKey);
    if (focusedName() != QStringLiteral("chat.link")) {
      ASSERT_TRUE(tabTo(QStringLiteral("chat.link")));
    }
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return workspace.linkedSession().has_value(); }));
    EXPECT_EQ(workspace.linkedSession()->id, offered[1].id);
    EXPECT_FALSE(menuOpen()) << "the menu stays open after its choice";
    ASSERT_NO_FATAL_FAILURE(expectFocusOn(QStringLiteral("chat.linked.unlink"), true));
    key(unlinkKey);
    ASSERT_TRUE(waitUntil([&] { return !workspace.linkedSession().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(expectFocusOn(QStringLiteral("chat.link"), true));
    EXPECT_FALSE(menuOpen()) << "unlinking opened the link menu";
    EXPECT_EQ(shownMenuItems(), 0);
  }

  // The mouse: the button, the first session, the cross.
  clickShown(shown("chat.link"));
  ASSERT_TRUE(waitUntil([&] { return menuOpen(); }));
  clickShown(shown(("chat.link." + offered[0].id).c_str()));
  ASSERT_TRUE(waitUntil([&] { return workspace.linkedSession().has_value(); }));
  EXPECT_EQ(workspace.linkedSession()->id, offered[0].id);
  EXPECT_FALSE(menuOpen()) << "the menu stays open after its choice";
  clickShown(shown("chat.linked.unlink"));
  ASSERT_TRUE(waitUntil([&] { return !workspace.linkedSession().has_value(); }));
  ASSERT_NO_FATAL_FAILURE(expectFocusOn(QStringLiteral("chat.link"), false));
  EXPECT_FALSE(menuOpen()) << "unlinking opened the link menu";
  EXPECT_EQ(shownMenuItems(), 0);
}

TEST_F(ChatLinkMenu, AnOpenMenuHasTheKeysAndEscapeClosesIt) {
  MacRouterWorkspaceModel &workspace = app().workspace();
  // Opened by the mouse or by keys, Escape closes it and nothing is linked.
  for (const bool byMouse : {true, false}) {
    SCOPED_TRACE(byMouse ? "mouse" : "keys");
    if (byMouse) {
      clickShown(shown("chat.link"));
    } else {
      ASSERT_TRUE(tabTo(QStringLiteral("chat.link")));
      key(Qt::Key_Return);
    }
    ASSERT_TRUE(waitUntil([&] { return menuOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return menu()->property("activeFocus").toBool(); }))
        << "the open menu has not the keys; they go to " << focusName();
    // Tab stays in the open menu.
    key(Qt::Key_Tab);
    EXPECT_TRUE(menuOpen());
    EXPECT_TRUE(menu()->property("activeFocus").toBool()) << "Tab took the keys to " << focusName();
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menuOpen(); })) << "Escape left the menu open";
    EXPECT_FALSE(workspace.linkedSession().has_value());
    ASSERT_NO_FATAL_FAILURE(expectFocusOn(QStringLiteral("chat.link"), !byMouse));
  }
}
