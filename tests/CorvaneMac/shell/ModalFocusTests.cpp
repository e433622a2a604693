// Every modal layer and sheet of the main window keeps the keyboard while it shows, in the whole
// window (offscreen) over the shell's harness: after a mouse click on any of its buttons (those
// that disable or hide themselves included), Tab and Shift+Tab go round inside it, a typed letter
// reaches nothing behind it, and Escape closes it. Every Tab stop shows that it has focus, the
// screen-changing shortcuts of every window wait while it shows, and the control that opened it
// has the focus back when it closes, or the screen's main field when that control is gone.
#include "FocusWindow.h"

#include "Corvane/Design/MacModalScope.h"
#include "UUIDText.h"

#include <QImage>
#include <QKeySequence>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

struct ModalCase {
  const char *name;
  /// The objectName of the modal's focus scope.
  const char *scope;
  /// Opens it afresh (with whatever its buttons need typed first).
  std::function<void()> open;
  std::function<bool()> isOpen;
  /// Closes it through its model, whatever state it is in.
  std::function<void()> reset;
};

class ModalFocus : public FocusWindow {
protected:
  MacModalScope *scopeOf(const ModalCase &modal) {
    return qobject_cast<MacModalScope *>(shown(modal.scope));
  }
  /// Every text field and editor of the window outside `scope` (all of them without one), with
  /// its text.
  std::map<QQuickItem *, QString> textsOutside(MacModalScope *scope) {
    std::map<QQuickItem *, QString> texts;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (scope && scope->holds(item)) return;
      if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        texts[item] = item->property("text").toString();
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return texts;
  }

  std::vector<ModalCase> modals() {
    auto &model = app().model();
    auto &nav = app().nav();
    AccountGate *gate = app().gate();
    const auto discoverCard = [this, &nav](const char *add, bool typeKey) {
      return [this, &nav, add, typeKey] {
        nav.openDiscover();
        clickShown(shown(add));
        if (typeKey) {
          clickShown(shown("discover.key"));
          type(QStringLiteral("k-1"));
        }
      };
    };
    const auto discoverOpen = [this] { return findShown(window_->contentItem(), QStringLiteral("discover.addCard")) != nullptr; };
    const auto discoverReset = [this] {
      // An OpenRouter approval it started ends within its time limit first.
      if (QQuickItem *screen = findShown(window_->contentItem(), QStringLiteral("discover.screen"))) {
        QObject *state = screen->findChild<QObject *>(QStringLiteral("discover.state"));
        EXPECT_TRUE(waitUntil([&] { return !state || !state->property("oauthBusy").toBool(); }));
      }
      if (QQuickItem *close = findShown(window_->contentItem(), QStringLiteral("discover.close"))) clickShown(close);
    };
    // A bot's rename dialog, opened from its row's menu by the keyboard, with a name half typed.
    const auto openRename = [this, &nav, &model] {
      nav.open(MacSection::agents);
      const std::string row = "agents.sidebar.bot." + uuidText(model.activeBots().front().id());
      QQuickItem *botRow = shown(row.c_str());
      ASSERT_NE(botRow, nullptr);
      botRow->forceActiveFocus();
      key(Qt::Key_Menu);
      ASSERT_NE(shown("agents.sidebar.bot.menu.rename"), nullptr);
      key(Qt::Key_Return);
      ASSERT_NE(shown("agents.sidebar.rename.scope"), nullptr);
      type(QStringLiteral("Half"));
    };
    const auto showsDialog = [this](const char *scope) {
      return [this, scope] { return findShown(window_->contentItem(), QString::fromLatin1(scope)) != nullptr; };
    };
    const auto closeDialog = [this](const char *button) {
      return [this, button] {
        if (QQuickItem *close = findShown(window_->contentItem(), QString::fromLatin1(button))) clickShown(close);
      };
    };
    return {
        {"Discover add card for OpenRouter", "discover.addLayer.card", discoverCard("discover.add.openrouter", false),
         discoverOpen, discoverReset},
        {"Discover add card for a custom endpoint", "discover.addLayer.card", discoverCard("discover.add.custom", true),
         discoverOpen, discoverReset},
        {"add-key modal", "keys.modal.card",
         [this, &nav] {
           nav.open(MacSection::keys);
           clickShown(shown("keys.custom.add"));
           clickShown(shown("keys.paste"));
           type(QStringLiteral("k-1"));
         },
         [this] { return findShown(window_->contentItem(), QStringLiteral("keys.modal.card")) != nullptr; },
         [this] {
           if (QQuickItem *close = findShown(window_->contentItem(), QStringLiteral("keys.modal.close"))) clickShown(close);
         }},
        {"sign-in sheet", "login.screen", [gate] { gate->requestSignIn(); },
         [gate] { return gate->signInSheetPresented(); }, [gate] { gate->dismissSignInSheet(); }},
        {"new-conversation sheet", "agents.newConversation", [&model] { model.setShowNewConversation(true); },
         [&model] { return model.showNewConversation(); }, [&model] { model.setShowNewConversation(false); }},
        {"bot editor", "agents.botEditor",
         [this, &model] {
           // A name one character too long: "Add" turns busy, then the sheet shows its error.
           model.setShowAddBot(true);
           clickShown(shown("agents.botEditor.name"));
           type(QString(41, QLatin1Char('n')));
         },
         [&model] { return model.showAddBot(); }, [&model] { model.setShowAddBot(false); }},
        {"set-up card, first step", "setup.card", [&nav] { nav.setShowSetup(true); },
         [&nav] { return nav.showSetup(); }, [&nav] { nav.setShowSetup(false); }},
        {"set-up card, free providers", "setup.card",
         [this, &nav] {
           nav.setShowSetup(true);
           clickShown(shown("setup.next"));
           clickShown(shown("setup.next"));
         },
         [&nav] { return nav.showSetup(); }, [&nav] { nav.setShowSetup(false); }},
        {"rename dialog", "agents.sidebar.rename.scope", openRename, showsDialog("agents.sidebar.rename.scope"),
         closeDialog("agents.sidebar.rename.cancel")},
        {"roster error dialog", "agents.sidebar.error.scope",
         [this, openRename] {
           // A name of spaces only is refused.
           openRename();
           key(Qt::Key_A, Qt::ControlModifier);
           type(QStringLiteral("   "));
           key(Qt::Key_Return);
           ASSERT_NE(shown("agents.sidebar.error.scope"), nullptr);
         },
         showsDialog("agents.sidebar.error.scope"), closeDialog("agents.sidebar.error.ok")},
    };
  }

  /// Opens `modal` afresh and returns its scope.
  MacModalScope *reopen(const ModalCase &modal) {
    if (modal.isOpen()) modal.reset();
    settle();
    modal.open();
    settle();
    return modal.isOpen() ? scopeOf(modal) : nullptr;
  }
};

} // namespace

TEST_F(ModalFocus, AfterAnyButtonFocusStaysInsideTypingReachesNothingBehindAndEscapeCloses) {
  for (const ModalCase &modal : modals()) {
    SCOPED_TRACE(modal.name);
    MacModalScope *scope = reopen(modal);
    ASSERT_NE(scope, nullptr);
    std::vector<QString> buttons;
    for (QQuickItem *stop : scope->stops()) {
      if (!stop->inherits("QQuickAbstractButton")) continue;
      EXPECT_FALSE(stop->objectName().isEmpty()) << "a button without a name";
      buttons.push_back(stop->objectName());
    }
    ASSERT_FALSE(buttons.empty());
    for (const QString &name : buttons) {
      SCOPED_TRACE(name.toStdString());
      scope = reopen(modal);
      ASSERT_NE(scope, nullptr);
      QQuickItem *button = nullptr;
      for (QQuickItem *stop : scope->stops()) {
        if (stop->objectName() == name) button = stop;
      }
      ASSERT_NE(button, nullptr) << "not a Tab stop on this opening";
      clickShown(button);
      settle();
      if (!modal.isOpen()) continue; // the button closed it
      scope = scopeOf(modal);
      ASSERT_NE(scope, nullptr);
      const QString section = app().nav().sectionName();
      const auto before = textsOutside(scope);
      EXPECT_TRUE(scope->holds(window_->activeFocusItem())) << "after the click: " << focusName();
      for (int i = 0; i < 20; ++i) {
        key(Qt::Key_Tab);
        EXPECT_TRUE(scope->holds(window_->activeFocusItem())) << "Tab " << i << ": " << focusName();
      }
      for (int i = 0; i < 20; ++i) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_TRUE(scope->holds(window_->activeFocusItem())) << "Shift+Tab " << i << ": " << focusName();
      }
      key(Qt::Key_Q);
      settle();
      EXPECT_EQ(textsOutside(scope), before) << "the letter reached a field behind the modal";
      EXPECT_EQ(app().nav().sectionName(), section);
      key(Qt::Key_Escape);
      settle();
      EXPECT_FALSE(modal.isOpen()) << "Escape did not close it (focus on " << focusName() << ")";
    }
    if (modal.isOpen()) modal.reset();
    settle();
  }
}

TEST_F(ModalFocus, EveryTabStopShowsThatItHasFocus) {
  for (const ModalCase &modal : modals()) {
    SCOPED_TRACE(modal.name);
    MacModalScope *scope = reopen(modal);
    ASSERT_NE(scope, nullptr);
    const auto stops = scope->stops();
    ASSERT_FALSE(stops.isEmpty());
    // Tab onto each stop in turn; a stop's picture with focus differs from its picture once focus
    // has moved on (a text field shows its caret).
    QQuickItem *previous = nullptr;
    QImage previousPicture;
    QRect previousPlace;
    // The stop's own picture: a list may scroll it elsewhere as focus moves on.
    const auto placeOf = [](QQuickItem *stop, const QImage &picture) {
      return stop->mapRectToScene(QRectF(-4, -4, stop->width() + 8, stop->height() + 8))
          .toAlignedRect()
          .intersected(picture.rect());
    };
    for (int i = 0; i <= stops.size(); ++i) {
      key(Qt::Key_Tab);
      settle();
      QQuickItem *focused = window_->activeFocusItem();
      ASSERT_TRUE(scope->holds(focused));
      const QImage picture = window_->grabWindow();
      if (previous && previous != focused && !isText(previous)) {
        EXPECT_NE(previousPicture.copy(previousPlace), picture.copy(placeOf(previous, picture)))
            << previous->objectName().toStdString() << " (" << previous->metaObject()->className()
            << ") shows no focus mark";
      }
      if (isText(focused)) {
        EXPECT_TRUE(focused->property("cursorVisible").toBool()) << focusName();
      }
      previous = focused;
      previousPicture = picture;
      previousPlace = placeOf(focused, picture);
    }
    modal.reset();
    settle();
  }
}

// While a modal shows, the window's shortcuts that would change the screen behind it or open
// another modal do nothing: the modal, its typed text and the screen stay. Once it is closed they
// work again.
TEST_F(ModalFocus, ShortcutsThatChangeTheScreenWaitWhileAModalShows) {
  auto &nav = app().nav();
  auto &model = app().model();
  AccountGate *gate = app().gate();
  const auto state = [&] {
    return QStringList{nav.sectionName(),
                       nav.chatPageName(),
                       nav.settingsPageName(),
                       QString::number(nav.showSetup()),
                       QString::number(model.showNewConversation()),
                       QString::number(model.showAddBot()),
                       QString::number(gate->signInSheetPresented()),
                       QString::number(app().workspace().showAllModels())};
  };
  const auto texts = [this] {
    QStringList all;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (isText(item)) all << item->objectName() + u'=' + item->property("text").toString();
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return all;
  };
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> shortcuts = {
      {Qt::Key_1, Qt::ControlModifier}, {Qt::Key_2, Qt::ControlModifier},
      {Qt::Key_3, Qt::ControlModifier}, {Qt::Key_4, Qt::ControlModifier},
      {Qt::Key_K, Qt::ControlModifier}, {Qt::Key_N, Qt::ControlModifier},
      {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Comma, Qt::ControlModifier},
  };
  for (const ModalCase &modal : modals()) {
    SCOPED_TRACE(modal.name);
    ASSERT_NE(reopen(modal), nullptr);
    const QStringList before = state();
    const QStringList typed = texts();
    for (const auto &[pressed, modifiers] : shortcuts) {
      SCOPED_TRACE(QKeySequence(static_cast<int>(pressed) | static_cast<int>(modifiers)).toString().toStdString());
      key(pressed, modifiers);
      settle();
      EXPECT_TRUE(modal.isOpen());
      EXPECT_EQ(state(), before);
      EXPECT_EQ(texts(), typed);
    }
    key(Qt::Key_Escape);
    settle();
    ASSERT_FALSE(modal.isOpen());
  }
  nav.open(MacSection::receipts);
  key(Qt::Key_2, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::keys; })) << "Ctrl+2 after the modals closed";
}

// A modal opened from the keyboard and closed with Escape gives the focus back to the control
// that opened it, marked as after Tab; opened and closed with the pointer, the control has the
// focus back unmarked.
TEST_F(ModalFocus, TheOpenerShowsTheMarkAgainWhenTheKeyboardClosedTheModal) {
  auto &nav = app().nav();
  struct Case {
    const char *opener;
    std::function<void()> screen;
    /// A close button of the modal, for the pointer; none where Escape is its only way out.
    const char *close;
    std::function<bool()> isOpen;
  };
  const auto shows = [this](const char *name) {
    return [this, name] { return findShown(window_->contentItem(), QString::fromLatin1(name)) != nullptr; };
  };
  const std::vector<Case> cases = {
      {"discover.add.custom", [&] { nav.open(MacSection::discover); }, "discover.close", shows("discover.addCard")},
      {"keys.custom.add", [&] { nav.open(MacSection::keys); }, "keys.modal.close", shows("keys.modal.card")},
      {"agents.sidebar.newConversation", [&] { nav.open(MacSection::agents); }, nullptr,
       [&] { return app().model().showNewConversation(); }},
      {"rail.account", [&] { nav.open(MacSection::receipts); }, nullptr,
       [&] { return app().gate()->signInSheetPresented(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opener);
    c.screen();
    settle();
    ASSERT_TRUE(tabTo(QString::fromLatin1(c.opener)));
    QQuickItem *opener = window_->activeFocusItem();
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return c.isOpen();
    }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return !c.isOpen() && window_->activeFocusItem() == opener;
    })) << focusName();
    EXPECT_TRUE(markedAlone(opener)) << shownMarks().size() << " marks";

    if (!c.close) continue;
    clickShown(opener);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return c.isOpen();
    }));
    clickShown(shown(c.close));
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return !c.isOpen() && window_->activeFocusItem() == opener;
    })) << focusName();
    EXPECT_TRUE(shownMarks().empty()) << "marked after the pointer";
  }
}

// "Start" in the new-conversation sheet shows the new conversation, whichever control opened the
// sheet and whichever screen it was opened over: the agents section shows it selected, and the
// focus is in its Message field, so what is typed next lands there; no space presses the button
// that opened the sheet. Ctrl+Shift+N opens the sheet over the screen it was pressed on, and
// Escape there leaves that screen and its focus as they were.
TEST_F(ModalFocus, AfterStartFromAnyOpenerTheNewConversationShowsWithTheFocusInItsMessageField) {
  auto &model = app().model();
  auto &nav = app().nav();
  struct Case {
    const char *name;
    MacSection section;
    /// The control that has the focus first: the opener, tabbed to and pressed with Return, for
    /// the buttons; what the Escape case gives the focus back to, for the shortcut and the menu.
    const char *focused;
    /// The keys that open the sheet; none for a button.
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
  };
  const std::pair<Qt::Key, Qt::KeyboardModifiers> shortcut{Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier};
  // The File menu from the keyboard, its second item.
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> menu{
      {Qt::Key_F10, {}}, {Qt::Key_Down, {}}, {Qt::Key_Return, {}}};
  const Case cases[] = {
      {"empty state's button", MacSection::agents, "agents.placeholder.newConversation", {}},
      {"sidebar's button", MacSection::agents, "agents.sidebar.newConversation", {}},
      {"Ctrl+Shift+N on Chat", MacSection::chat, "chat.composer", {shortcut}},
      {"Ctrl+Shift+N on Connections", MacSection::keys, "keys.discover", {shortcut}},
      {"the File menu on Receipts", MacSection::receipts, "rail.chat", menu},
  };
  const auto openSheet = [&](const Case &c) {
    if (c.keys.empty()) key(Qt::Key_Return);
    for (const auto &[pressed, modifiers] : c.keys) key(pressed, modifiers);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return model.showNewConversation() && findShown(window_->contentItem(), QStringLiteral("agents.newConversation"));
    }));
    EXPECT_EQ(nav.section(), c.section) << "the sheet opens over the screen it was asked on";
  };
  std::size_t conversations = model.conversations().size();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    nav.open(c.section);
    settle();
    waitForAppearRefreshes();
    ASSERT_TRUE(tabTo(QString::fromLatin1(c.focused)));
    if (!c.keys.empty()) {
      // Escape leaves the screen, the conversations and the focus where they were.
      QQuickItem *before = window_->activeFocusItem();
      openSheet(c);
      key(Qt::Key_Escape);
      EXPECT_TRUE(waitUntil([&] {
        settle();
        return !model.showNewConversation() && window_->activeFocusItem() == before;
      })) << focusName();
      EXPECT_EQ(nav.section(), c.section);
      EXPECT_EQ(model.conversations().size(), conversations);
    }
    openSheet(c);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tabTo(QStringLiteral("agents.newConversation.start")));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return !model.showNewConversation() && model.conversations().size() == conversations + 1;
    }));
    ++conversations;
    EXPECT_EQ(nav.section(), MacSection::agents);
    EXPECT_EQ(model.selectedConversationID(), model.conversations().front().id);
    EXPECT_TRUE(waitUntil([&] {
      settle();
      return focusName() == "agents.composer.field";
    })) << focusName();
    type(QStringLiteral("hello world"));
    QQuickItem *field = shown("agents.composer.field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("hello world"));
    EXPECT_FALSE(model.showNewConversation());
    EXPECT_EQ(model.conversations().size(), conversations);
    // The draft is not left for the next case.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Delete);
  }
}

// Every window shows the same screen: while a modal holds typed text in one window, the
// screen-changing shortcuts of a second window (File, New Window) do nothing either, and work again
// once it closed.
TEST_F(ModalFocus, AnotherWindowsShortcutsLeaveTheModalAndItsText) {
  auto &nav = app().nav();
  const std::vector<ModalCase> all = modals();
  std::vector<ModalCase> held;
  for (const ModalCase &modal : all) {
    const std::string name = modal.name;
    if (name == "Discover add card for a custom endpoint" || name == "rename dialog" || name == "add-key modal")
      held.push_back(modal);
  }
  ASSERT_EQ(held.size(), 3u);
  app().commands().newWindow();
  ASSERT_TRUE(waitUntil([&] { return app().windows().size() == 2; }));
  QQuickWindow *second = app().windows().back() == window_ ? app().windows().front() : app().windows().back();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> shortcuts = {
      {Qt::Key_1, Qt::ControlModifier}, {Qt::Key_2, Qt::ControlModifier}, {Qt::Key_4, Qt::ControlModifier},
      {Qt::Key_N, Qt::ControlModifier}, {Qt::Key_Comma, Qt::ControlModifier},
  };
  for (const ModalCase &modal : held) {
    SCOPED_TRACE(modal.name);
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    MacModalScope *scope = reopen(modal);
    ASSERT_NE(scope, nullptr);
    const QString section = nav.sectionName();
    const auto typed = textsOutside(nullptr);
    second->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second));
    for (const auto &[pressed, modifiers] : shortcuts) {
      SCOPED_TRACE(QKeySequence(static_cast<int>(pressed) | static_cast<int>(modifiers)).toString().toStdString());
      QTest::keyClick(second, pressed, modifiers);
      settle();
      EXPECT_TRUE(modal.isOpen());
      EXPECT_EQ(nav.sectionName(), section);
      EXPECT_EQ(textsOutside(nullptr), typed);
    }
    modal.reset();
    settle();
    ASSERT_FALSE(modal.isOpen());
  }
  nav.open(MacSection::receipts);
  QTest::keyClick(second, Qt::Key_2, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::keys; })) << "Ctrl+2 after the modals closed";
}

// A half-filled add card in one window, and a click on the rail of a second window: every rail
// control that would change the screen or open another modal waits there, drawn faded, so the
// screen, the card and its typed text stay. Once the card closed the rail works again.
TEST_F(ModalFocus, ARailClickInAnotherWindowLeavesTheModalAndItsText) {
  auto &nav = app().nav();
  app().commands().newWindow();
  ASSERT_TRUE(waitUntil([&] { return app().windows().size() == 2; }));
  QQuickWindow *second = app().windows().back() == window_ ? app().windows().front() : app().windows().back();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  window_->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));

  nav.openDiscover();
  clickShown(shown("discover.add.custom"));
  clickShown(shown("discover.key"));
  type(QStringLiteral("k-1"));
  clickShown(shown("discover.label"));
  type(QStringLiteral("Lab"));
  const auto typed = textsOutside(nullptr);
  ASSERT_EQ(shown("discover.key")->property("text").toString(), QStringLiteral("k-1"));

  const std::string bot = "rail.bot." + app().workspace().activeBotID().toStdString();
  const auto inSecond = [&](const std::string &name) {
    return findShown(second->contentItem(), QString::fromStdString(name));
  };
  const auto clickInSecond = [&](QQuickItem *item) {
    const QPointF centre(item->width() / 2, item->height() / 2);
    QTest::mouseClick(second, Qt::LeftButton, {}, item->mapToScene(centre).toPoint());
    settle();
  };
  second->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(second));
  second->grabWindow().save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/rail-waiting-second-window.png"));
  for (const std::string name : {"rail.chat", "rail.keys", "rail.newchat", "rail.brand", bot.c_str(),
                                 "rail.free.stack", "rail.account"}) {
    SCOPED_TRACE(name);
    QQuickItem *control = inSecond(name);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->isEnabled()) << "it does not show that it waits";
    clickInSecond(control);
    EXPECT_EQ(nav.section(), MacSection::discover);
    EXPECT_FALSE(app().gate()->signInSheetPresented());
    EXPECT_NE(findShown(window_->contentItem(), QStringLiteral("discover.addCard")), nullptr) << "the card was dropped";
    EXPECT_EQ(textsOutside(nullptr), typed);
  }

  window_->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return findShown(window_->contentItem(), QStringLiteral("discover.addCard")) == nullptr;
  }));
  QQuickItem *chat = inSecond("rail.chat");
  ASSERT_NE(chat, nullptr);
  EXPECT_TRUE(waitUntil([&] { return chat->isEnabled(); }));
  clickInSecond(chat);
  EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::chat; })) << "the rail after the card closed";
}

// A half-filled modal left open in a window that is then closed holds no other window waiting: the
// second window's rail works and Ctrl+2 changes the screen. Brought back by the application, the
// first window shows the modal with what it held, and the second window waits behind it again.
TEST_F(ModalFocus, AModalInAClosedWindowLeavesTheOtherWindowsFree) {
  auto &nav = app().nav();
  std::vector<ModalCase> held;
  for (const ModalCase &modal : modals()) {
    const std::string name = modal.name;
    if (name == "rename dialog" || name == "Discover add card for a custom endpoint") held.push_back(modal);
  }
  ASSERT_EQ(held.size(), 2u);
  app().commands().newWindow();
  ASSERT_TRUE(waitUntil([&] { return app().windows().size() == 2; }));
  QQuickWindow *second = app().windows().back() == window_ ? app().windows().front() : app().windows().back();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  const auto activate = [this](QQuickWindow *window) {
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    settle();
  };
  const auto railChat = [second] { return findShown(second->contentItem(), QStringLiteral("rail.chat")); };
  // The application shows its hidden first window again once no other one shows.
  const auto bringBackFirst = [&] {
    second->hide();
    ASSERT_TRUE(app().reopen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
  };
  for (const ModalCase &modal : held) {
    SCOPED_TRACE(modal.name);
    activate(window_);
    ASSERT_NE(reopen(modal), nullptr);
    const MacSection section = nav.section();
    const auto typed = textsOutside(nullptr);
    ASSERT_NE(railChat(), nullptr);
    EXPECT_FALSE(railChat()->isEnabled());

    window_->close();
    ASSERT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
    activate(second);
    EXPECT_TRUE(waitUntil([&] { return railChat()->isEnabled(); })) << "the rail waits for a closed window";
    second->grabWindow().save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/modal-in-closed-window-second.png"));

    bringBackFirst();
    EXPECT_TRUE(modal.isOpen()) << "the modal was dropped with its window";
    EXPECT_EQ(textsOutside(nullptr), typed);
    EXPECT_TRUE(waitUntil([&] { return !railChat()->isEnabled(); })) << "the modal shown again does not count";
    activate(second);
    QTest::keyClick(second, Qt::Key_2, Qt::ControlModifier);
    settle();
    EXPECT_EQ(nav.section(), section);
    EXPECT_TRUE(modal.isOpen());

    window_->close();
    ASSERT_TRUE(waitUntil([&] { return !window_->isVisible(); }));
    activate(second);
    QTest::keyClick(second, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::keys; })) << "Ctrl+2 waits for a closed window";

    bringBackFirst();
    if (modal.isOpen()) modal.reset();
    settle();
  }
}

namespace {

void collectNamedItems(QQuickItem *root, const QStringList &names, std::vector<QQuickItem *> &into) {
  if (!root || !root->isVisible()) return;
  if (names.contains(root->objectName())) into.push_back(root);
  for (QQuickItem *child : root->childItems()) collectNamedItems(child, names, into);
}

} // namespace

// The drop-down boxes (closed and open), the check boxes and a menu of the window, drawn on the
// dark window: every text stands out from what is behind it by at least 4.5 to 1, measured from
// the pixels. The pictures are saved.
TEST_F(ModalFocus, InTheDarkEveryDropDownCheckBoxAndMenuReadsClearly) {
  auto &model = app().model();
  auto &nav = app().nav();
  // The roster's first bots fill the coordinator picker and start a conversation.
  const auto bots = model.activeBots();
  ASSERT_GE(bots.size(), 2u);
  app().appearance().setMode(MacAppearanceMode::dark);
  const QStringList textNames{QStringLiteral("comboBox.text"), QStringLiteral("comboBox.entry"),
                              QStringLiteral("checkBox.label"), QStringLiteral("checkBox.detail"),
                              QStringLiteral("menuItem.label"), QStringLiteral("menuItem.shortcut")};
  // Measures every named text under `root` in a fresh picture; returns how many there were.
  const auto expectReadable = [&](QQuickItem *root, const QString &picture) {
    settle();
    const QImage shot = window_->grabWindow();
    shot.save(QStringLiteral(CORVANE_SCREENSHOT_DIR "/") + picture + QStringLiteral(".png"));
    std::vector<QQuickItem *> texts;
    collectNamedItems(root, textNames, texts);
    for (QQuickItem *text : texts) {
      EXPECT_GE(corvane::testing::shownTextContrast(shot, text), 4.5)
          << picture.toStdString() << ": " << text->objectName().toStdString() << " \""
          << text->property("text").toString().toStdString() << "\"";
    }
    return texts.size();
  };

  struct Case {
    const char *name;
    std::function<void()> open;
    const char *control;
    std::function<void()> close;
  };
  const std::vector<Case> cases = {
      {"add-key-provider", [&] {
         nav.open(MacSection::keys);
         clickShown(shown("keys.custom.add"));
       },
       "keys.provider",
       [&] {
         if (QQuickItem *close = findShown(window_->contentItem(), QStringLiteral("keys.modal.close"))) clickShown(close);
       }},
      {"bot-editor-engine", [&] { model.setShowAddBot(true); }, "agents.botEditor.engine",
       [&] { model.setShowAddBot(false); }},
      {"new-conversation-coordinator", [&] { model.setShowNewConversation(true); },
       "agents.newConversation.coordinator", [&] { model.setShowNewConversation(false); }},
      {"agent-composer-approval", [&] {
         nav.open(MacSection::agents);
         model.startConversation(bots[0].id(), {bots[1].id()});
       },
       "agents.composer.requireApproval", [] {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    QQuickItem *control = shown(c.control);
    ASSERT_NE(control, nullptr);
    // The closed control and, for a sheet, the check boxes beside it.
    QQuickItem *around = control->parentItem() ? control->parentItem()->parentItem() : control;
    EXPECT_GE(expectReadable(around, QStringLiteral("dark-") + QLatin1String(c.name)), 1u);
    if (auto *popup = control->property("popup").value<QObject *>()) {
      QMetaObject::invokeMethod(popup, "open");
      ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
      control->setProperty("highlightedIndex", 0);
      EXPECT_GE(expectReadable(popup->property("contentItem").value<QQuickItem *>(),
                               QStringLiteral("dark-") + QLatin1String(c.name) + QStringLiteral("-open")),
                2u);
      QMetaObject::invokeMethod(popup, "close");
      ASSERT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
    }
    c.close();
    settle();
  }

  // A menu of the bar, opened from the keyboard with its first item highlighted.
  key(Qt::Key_F10);
  QObject *fileMenu = nullptr;
  for (QObject *object : window_->findChildren<QObject *>()) {
    if (object->inherits("QQuickMenu") && object->property("title").toString() == u"File") fileMenu = object;
  }
  ASSERT_NE(fileMenu, nullptr);
  ASSERT_TRUE(waitUntil([&] { return fileMenu->property("opened").toBool(); }));
  EXPECT_EQ(expectReadable(fileMenu->property("contentItem").value<QQuickItem *>(), QStringLiteral("dark-file-menu")), 5u);
  key(Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !fileMenu->property("visible").toBool(); }));
}
