// The keyboard outside modals, in the whole window (offscreen) over the shell's harness with
// something in every list: every Tab stop of every screen shows the focus mark when Tab brings
// focus to it, Return and Enter press the focused control as Space does, every pass of Tab and of
// Shift+Tab meets the same stops, and what lists hold (key accounts, receipts, saved chats) is
// reached and acted on from the keyboard.
#include "FilledWindow.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

class WindowKeys : public FilledWindow {
protected:
  static std::string describe(QQuickItem *item) {
    std::string name = item->objectName().toStdString();
    for (QQuickItem *above = item->parentItem(); name.empty() && above; above = above->parentItem())
      name = above->objectName().isEmpty() ? "" : "inside " + above->objectName().toStdString();
    return name + " (" + item->metaObject()->className() + ")";
  }

  /// Tabs round the whole window once from where focus is; `each` sees every stop on the way.
  void tabRound(const std::function<void(QQuickItem *)> &each) {
    std::vector<QQuickItem *> seen;
    for (int i = 0; i < 400; ++i) {
      key(Qt::Key_Tab);
      QQuickItem *focused = window_->activeFocusItem();
      ASSERT_NE(focused, nullptr);
      if (std::find(seen.begin(), seen.end(), focused) != seen.end()) return;
      seen.push_back(focused);
      each(focused);
    }
    ADD_FAILURE() << "Tab never came round";
  }

  /// Presses `which` (Tab or Backtab) until the focus is back where it was; the stops met, that
  /// one last.
  std::vector<std::string> tabCycle(Qt::Key which) {
    QQuickItem *start = window_->activeFocusItem();
    std::vector<std::string> stops;
    for (int i = 0; i < 400; ++i) {
      key(which);
      QQuickItem *focused = window_->activeFocusItem();
      if (!focused) break;
      stops.push_back(describe(focused));
      if (focused == start) return stops;
    }
    ADD_FAILURE() << "the focus never came back";
    return stops;
  }

  /// The names of the shown items named `prefix`… that are drawn chosen.
  QStringList chosen(const QString &prefix) {
    QStringList names;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (!item->isVisible()) return;
      if (item->objectName().startsWith(prefix) &&
          (item->property("selected").toBool() || item->property("isSelected").toBool()))
        names << item->objectName();
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return names;
  }
};

} // namespace

TEST_F(WindowKeys, EveryTabStopOfEveryScreenShowsTheFocusMark) {
  auto &nav = app().nav();
  struct Screen {
    const char *name;
    std::function<void()> open;
  };
  const std::vector<Screen> screens = {
      {"chat", [&] { nav.openChat(); }},
      {"connections", [&] { nav.open(MacSection::keys); }},
      {"receipts", [&] { nav.open(MacSection::receipts); }},
      {"discover", [&] { nav.open(MacSection::discover); }},
      {"settings", [&] { nav.open(MacSection::settings); }},
      {"security",
       [&] {
         nav.open(MacSection::settings);
         nav.setSettingsPage(MacNavigation::SettingsPage::security);
       }},
      {"agents", [&] { nav.open(MacSection::agents); }},
      {"failover",
       [&] {
         nav.openChat();
         nav.setChatPage(MacNavigation::ChatPage::botFailover);
       }},
  };
  for (const Screen &screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.open();
    waitForAppearRefreshes();
    tabRound([&](QQuickItem *focused) {
      if (isText(focused)) {
        // A field shows its caret.
        EXPECT_TRUE(shownMarks().empty()) << describe(focused) << ": a mark shows beside the caret";
        return;
      }
      EXPECT_TRUE(markedAlone(focused)) << describe(focused) << " shows " << shownMarks().size() << " marks, none at it";
    });
  }
}

TEST_F(WindowKeys, ReturnAndEnterPressTheFocusedControlAsSpaceDoes) {
  auto &nav = app().nav();
  auto &workspace = app().workspace();
  AccountGate *gate = app().gate();
  const auto sectionAndPage = [&] { return nav.sectionName() + u'/' + nav.settingsPageName(); };
  struct Case {
    const char *control;
    std::function<void()> open;
    std::function<QString()> effect;
  };
  const auto settings = [&] { nav.open(MacSection::settings); };
  const std::vector<Case> cases = {
      {"rail.keys", settings, sectionAndPage},
      {"rail.free.stack", settings, sectionAndPage},
      {"rail.account", settings, [&] { return QString::number(gate->signInSheetPresented()); }},
      {"appearance.dark", settings, [&] { return app().appearance().modeName(); }},
      {"discover.pill.local", [&] { nav.open(MacSection::discover); }, [&] { return chosen(QStringLiteral("discover.pill.")).join(u','); }},
      {"receipts.filter.local", [&] { nav.open(MacSection::receipts); },
       [&] { return chosen(QStringLiteral("receipts.filter.")).join(u','); }},
      {"settings.appearance.dark", settings, [&] { return app().appearance().modeName(); }},
      {"settings.sendWithEnter", settings, [&] { return QString::number(workspace.sendWithEnter()); }},
      {"settings.security.button", settings, sectionAndPage},
      {"security.back",
       [&] {
         settings();
         nav.setSettingsPage(MacNavigation::SettingsPage::security);
       },
       sectionAndPage},
      {"keys.custom.add", [&] { nav.open(MacSection::keys); },
       [&] { return QString::number(findShown(window_->contentItem(), QStringLiteral("keys.modal.card")) != nullptr); }},
      {"failover.back",
       [&] {
         nav.openChat();
         nav.setChatPage(MacNavigation::ChatPage::botFailover);
       },
       [&] { return nav.chatPageName(); }},
      {"chat.failover", [&] { nav.openChat(); }, [&] { return nav.chatPageName(); }},
      {"keys.addaccount.groq", [&] { nav.open(MacSection::keys); },
       [&] { return QString::number(findShown(window_->contentItem(), QStringLiteral("keys.addbar.groq")) != nullptr); }},
      {"rail.recent.1", settings, sectionAndPage},
  };
  // Everything the cases change goes back, and the screen is made afresh.
  const auto reset = [&] {
    if (gate->signInSheetPresented()) gate->dismissSignInSheet();
    if (QQuickItem *close = findShown(window_->contentItem(), QStringLiteral("keys.modal.close"))) clickShown(close);
    app().appearance().setMode(MacAppearanceMode::light);
    workspace.setSendWithEnter(true);
    nav.open(MacSection::agents);
    nav.setSettingsPage(MacNavigation::SettingsPage::main);
    nav.setChatPage(MacNavigation::ChatPage::chat);
    settle();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    std::vector<std::pair<QString, QString>> outcomes;
    for (const Qt::Key pressed : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
      reset();
      c.open();
      settle();
      ASSERT_TRUE(tabTo(QString::fromLatin1(c.control))) << "not a Tab stop";
      const QString before = c.effect();
      key(pressed);
      settle();
      outcomes.emplace_back(before, c.effect());
    }
    EXPECT_NE(outcomes[0].first, outcomes[0].second) << "Space did nothing";
    EXPECT_EQ(outcomes[1], outcomes[0]) << "Return";
    EXPECT_EQ(outcomes[2], outcomes[0]) << "Enter";
  }
  reset();
}

TEST_F(WindowKeys, ScreenshotsOfKeyboardFocusedStopsInBothAppearances) {
  auto &nav = app().nav();
  struct Stop {
    const char *name;
    std::function<void()> open;
    QString control;
  };
  const std::vector<Stop> stops = {
      {"rail", [&] { nav.open(MacSection::receipts); }, QStringLiteral("rail.discover")},
      {"account-chip", [&] { nav.open(MacSection::keys); },
       QStringLiteral("keys.toggle.") + QString::fromStdString(accounts.at("Home").id)},
      {"account-remove", [&] { nav.open(MacSection::keys); },
       QStringLiteral("keys.remove.") + QString::fromStdString(accounts.at("Home").id)},
      {"receipts-table", [&] { nav.open(MacSection::receipts); }, QStringLiteral("receipts.table")},
      {"failover-chip", [&] { nav.openChat(); }, QStringLiteral("chat.failover")},
  };
  for (const Stop &stop : stops) {
    SCOPED_TRACE(stop.name);
    stop.open();
    waitForAppearRefreshes();
    ASSERT_TRUE(tabTo(stop.control));
    QQuickItem *focused = window_->activeFocusItem();
    for (const auto mode : {MacAppearanceMode::light, MacAppearanceMode::dark}) {
      app().appearance().setMode(mode);
      EXPECT_TRUE(markedAlone(focused));
      screenshot(QString::fromLatin1(stop.name) + QStringLiteral("-keyboard-focus-") + app().appearance().modeName());
    }
  }
}

TEST_F(WindowKeys, EveryPassOfTabAndOfShiftTabMeetsTheSameStops) {
  auto &nav = app().nav();
  struct Screen {
    const char *name;
    std::function<void()> open;
    /// A list that is a Tab stop of its own, with controls inside it that take the focus.
    const char *list;
  };
  const std::vector<Screen> screens = {
      {"chat", [&] { nav.openChat(); }, "chat.transcript"},
      {"agents", [&] { nav.open(MacSection::agents); }, "agents.sidebar.list"},
  };
  for (const Screen &screen : screens) {
    SCOPED_TRACE(screen.name);
    screen.open();
    settle();
    ASSERT_TRUE(tabTo(QStringLiteral("rail.chat")));
    const std::vector<std::string> forward = tabCycle(Qt::Key_Tab);
    EXPECT_EQ(tabCycle(Qt::Key_Tab), forward);
    // The list itself is a stop, and the controls inside it were reached on the way.
    const auto list = std::find_if(forward.begin(), forward.end(),
                                   [&](const std::string &stop) { return stop.starts_with(screen.list + std::string(" (")); });
    ASSERT_NE(list, forward.end());
    EXPECT_NE(list + 1, forward.end());
    // Shift+Tab meets them in the opposite order, each time.
    const std::vector<std::string> backward = tabCycle(Qt::Key_Backtab);
    EXPECT_EQ(tabCycle(Qt::Key_Backtab), backward);
    // Both end where they started: the stops between, reversed.
    std::vector<std::string> reversed(backward.rbegin() + 1, backward.rend());
    reversed.push_back(backward.back());
    EXPECT_EQ(reversed, forward);
  }
}

TEST_F(WindowKeys, ReturnOnAnAccountsRemoveButtonRemovesItAndHandsTheFocusOn) {
  app().nav().open(MacSection::keys);
  settle();
  const auto id = [&](const char *label) { return QString::fromStdString(accounts.at(label).id); };
  struct Step {
    const char *removed;
    /// Where the focus goes: the chip that took its place, the one before it, or, after the
    /// provider's last account, its row's add button.
    QString focusedAfter;
  };
  const std::vector<Step> steps = {
      {"Work", QStringLiteral("keys.toggle.") + id("Home")},
      {"Lab", QStringLiteral("keys.toggle.") + id("Team")},
      {"Home", QStringLiteral("keys.add.groq")},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.removed);
    const QString remove = QStringLiteral("keys.remove.") + id(step.removed);
    ASSERT_TRUE(tabTo(remove)) << "not a Tab stop";
    EXPECT_TRUE(markedAlone(window_->activeFocusItem()));
    key(Qt::Key_Return);
    const auto &stored = app().workspace().accounts();
    ASSERT_TRUE(waitUntil([&] {
      return std::none_of(stored.begin(), stored.end(),
                          [&](const MacAccount &account) { return account.id == accounts.at(step.removed).id; });
    }));
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return window_->activeFocusItem() && window_->activeFocusItem()->objectName() == step.focusedAfter;
    })) << "the focus is on " << focusName();
    EXPECT_TRUE(markedAlone(window_->activeFocusItem()));
  }
}

TEST_F(WindowKeys, UpAndDownInTheReceiptsTableMoveTheSelection) {
  app().nav().open(MacSection::receipts);
  settle();
  MacRouterWorkspaceModel &workspace = app().workspace();
  const auto &receipts = workspace.receipts();
  const auto selected = [&] { return workspace.selectedReceiptID().value_or(QString()).toStdString(); };
  workspace.setSelectedReceiptID(receipts.front().id);
  ASSERT_TRUE(tabTo(QStringLiteral("receipts.table"))) << "not a Tab stop";
  EXPECT_TRUE(markedAlone(window_->activeFocusItem()));
  struct Press {
    Qt::Key key;
    std::size_t row;
  };
  // Down to the last row and one more, then back up past the first.
  std::vector<Press> presses;
  for (std::size_t row = 1; row < receipts.size(); ++row) presses.push_back({Qt::Key_Down, row});
  presses.push_back({Qt::Key_Down, receipts.size() - 1});
  for (std::size_t row = receipts.size() - 1; row-- > 0;) presses.push_back({Qt::Key_Up, row});
  presses.push_back({Qt::Key_Up, 0});
  for (const Press &press : presses) {
    key(press.key);
    settle();
    ASSERT_EQ(selected(), receipts[press.row].id.toStdString()) << "after " << press.key;
    // The receipt column shows it, and the mark rings its row.
    QQuickItem *row = findShown(window_->contentItem(), QStringLiteral("receipts.row.") + QString::number(press.row));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(markedAlone(row));
    QQuickItem *column = findShown(window_->contentItem(), QStringLiteral("receipt.column"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->property("receipt").value<MacReceiptDisplay>().id, receipts[press.row].id);
  }
}

TEST_F(WindowKeys, KeysOnAFocusedSavedChatDoWhatItsTrashAndMenuDo) {
  app().nav().open(MacSection::settings);
  settle();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    /// What shows: the delete confirmation, or the row's menu.
    const char *shows;
  };
  const std::vector<Case> cases = {
      {Qt::Key_Delete, {}, "rail.deletePopover.title"},
      {Qt::Key_Menu, {}, "rail.recent.menu.delete"},
      {Qt::Key_F10, Qt::ShiftModifier, "rail.recent.menu.delete"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    ASSERT_TRUE(tabTo(QStringLiteral("rail.recent.1")));
    key(c.key, c.modifiers);
    ASSERT_NE(shown(c.shows), nullptr);
    key(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return !findShown(window_->contentItem(), QString::fromLatin1(c.shows));
    }));
  }
  // Delete, then the confirmation's own button, deletes that chat and no other.
  ASSERT_TRUE(tabTo(QStringLiteral("rail.recent.1")));
  key(Qt::Key_Delete);
  clickShown(shown("rail.recents.delete.confirm"));
  const auto &recents = app().workspace().recents();
  ASSERT_TRUE(waitUntil([&] { return recents.size() == 1; }));
  EXPECT_EQ(recents.front().id, savedChats.front());
}
