// The keyboard outside modals, in the whole window (offscreen) over the shell's harness with
// something in every list: every Tab stop of every screen shows the focus mark when Tab brings
// focus to it, Return and Enter press the focused control as Space does, every pass of Tab and of
// Shift+Tab meets the same stops, what lists hold (key accounts, receipts, saved chats) is reached
// and acted on from the keyboard, every confirmation of a deletion opens on its safe button, and
// after an action the focus lands on a shown control that belongs there.
#include "FilledWindow.h"

#include "Corvane/Design/MacListKeys.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

  /// The focused item's own name; empty without one.
  QString focusedName() const {
    return window_->activeFocusItem() ? window_->activeFocusItem()->objectName() : QString();
  }
  /// Waits until the item named `name` has the focus, and expects the focus mark at it alone.
  void expectFocusLandsOn(const QString &name) {
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return focusedName() == name;
    })) << name.toStdString() << " never took the focus; it is on " << focusName();
    EXPECT_TRUE(window_->activeFocusItem()->isVisible());
    EXPECT_TRUE(markedAlone(window_->activeFocusItem())) << name.toStdString();
  }

  /// Presses `pressed`; then the receipt at `row` is selected, its line shows whole in the page's
  /// view with the focus mark, and the receipt column shows it.
  void pressSelectingReceipt(Qt::Key pressed, std::size_t row) {
    key(pressed);
    settle();
    const auto &receipts = app().workspace().receipts();
    ASSERT_LT(row, receipts.size());
    ASSERT_EQ(app().workspace().selectedReceiptID().value_or(QString()), receipts[row].id) << "after " << pressed;
    QQuickItem *line = findShown(window_->contentItem(), QStringLiteral("receipts.row.") + QString::number(row));
    ASSERT_NE(line, nullptr) << "line " << row << " is not made";
    QQuickItem *page = findShown(window_->contentItem(), QStringLiteral("receipts.page"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(sceneRect(page).contains(sceneRect(line))) << "line " << row << " is out of view";
    EXPECT_TRUE(markedAlone(line));
    QQuickItem *column = findShown(window_->contentItem(), QStringLiteral("receipt.column"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->property("receipt").value<MacReceiptDisplay>().id, receipts[row].id);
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
  // The receipt column shows it, and the mark rings its row.
  for (const Press &press : presses) ASSERT_NO_FATAL_FAILURE(pressSelectingReceipt(press.key, press.row));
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

TEST_F(WindowKeys, HomeEndAndThePageKeysInALongReceiptsTableMoveTheSelectionIntoView) {
  MacRouterWorkspaceModel &workspace = app().workspace();
  // Forty receipts in all.
  std::vector<ReceiptV2> more;
  for (int i = 0; i < 36; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-11-%02dT10:00:00.000Z", i % 28 + 1);
    more.push_back(ledgerReceipt("rcpt_more_" + std::to_string(i), stamp));
  }
  appendReceipts(workspace.ledger(), workspace.signer(), more);
  runTask(workspace.refresh());
  const auto &receipts = workspace.receipts();
  ASSERT_EQ(receipts.size(), 40u);

  app().nav().open(MacSection::receipts);
  settle();
  workspace.setSelectedReceiptID(receipts.front().id);
  ASSERT_TRUE(tabTo(QStringLiteral("receipts.table"))) << "not a Tab stop";
  QQuickItem *page = findShown(window_->contentItem(), QStringLiteral("receipts.page"));
  ASSERT_NE(page, nullptr);
  QQuickItem *table = window_->activeFocusItem();
  const int pageRows = MacListKeys::pageRows(page->height(), table->property("rowHeight").toReal());
  ASSERT_LT(pageRows, 20) << "the table must scroll for this test";

  struct Press {
    Qt::Key key;
    std::size_t row;
  };
  const std::size_t last = receipts.size() - 1;
  const Press presses[] = {
      {Qt::Key_End, last},
      {Qt::Key_Home, 0},
      {Qt::Key_PageDown, std::size_t(pageRows)},
      {Qt::Key_PageDown, std::size_t(2 * pageRows)},
      {Qt::Key_PageUp, std::size_t(pageRows)},
      {Qt::Key_End, last},
      {Qt::Key_PageDown, last},
      {Qt::Key_PageUp, last - std::size_t(pageRows)},
      {Qt::Key_Home, 0},
      {Qt::Key_PageUp, 0},
  };
  for (const Press &press : presses) ASSERT_NO_FATAL_FAILURE(pressSelectingReceipt(press.key, press.row));
}

TEST_F(WindowKeys, EveryOpeningOfADeleteConfirmationStartsOnCancelAndTheFocusStaysOnTheRail) {
  app().nav().open(MacSection::settings);
  settle();
  const auto &recents = app().workspace().recents();
  const auto popoverGone = [&] {
    return waitUntil([&] {
      settle();
      return !findShown(window_->contentItem(), QStringLiteral("rail.deletePopover.title"));
    });
  };
  struct Step {
    /// What is pressed once the confirmation is open on Cancel: Return or Escape there, or Tab
    /// to the confirm button and Return.
    const char *answer;
    std::size_t chatsLeft;
    /// Who has the focus afterwards: the chat that asked, its neighbour, or its agent's row.
    QString focusedAfter;
  };
  const QString agentRow = QStringLiteral("rail.bot.") + app().workspace().activeBotID();
  const Step steps[] = {
      {"return", 2, QStringLiteral("rail.recent.1")},
      {"return", 2, QStringLiteral("rail.recent.1")},
      {"delete", 1, QStringLiteral("rail.recent.0")},
      // The next opening starts on Cancel again, not on the button pressed last time.
      {"escape", 1, QStringLiteral("rail.recent.0")},
      {"delete", 0, agentRow},
  };
  ASSERT_TRUE(tabTo(QStringLiteral("rail.recent.1")));
  for (const Step &step : steps) {
    SCOPED_TRACE(std::string(step.answer) + " then " + step.focusedAfter.toStdString());
    key(Qt::Key_Delete);
    ASSERT_NE(shown("rail.deletePopover.title"), nullptr);
    ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("rail.recents.delete.cancel")));
    if (step.answer == std::string("delete")) {
      key(Qt::Key_Tab);
      ASSERT_EQ(focusedName(), QStringLiteral("rail.recents.delete.confirm"));
    }
    key(step.answer == std::string("escape") ? Qt::Key_Escape : Qt::Key_Return);
    ASSERT_TRUE(popoverGone());
    ASSERT_TRUE(waitUntil([&] { return recents.size() == step.chatsLeft; }));
    ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(step.focusedAfter));
  }
}

TEST_F(WindowKeys, RevokeStartsOnCancelAndTheFocusStaysOnTheKeysRows) {
  auto &nav = app().nav();
  nav.open(MacSection::settings);
  nav.setSettingsPage(MacNavigation::SettingsPage::security);
  settle();
  std::vector<QString> ids;
  for (const MacAccount &account : app().workspace().accounts()) ids.push_back(QString::fromStdString(account.id));
  ASSERT_GE(ids.size(), 3u);
  const QString id = ids[1];

  // Twice: Revoke arms the row on Cancel, ringed; Return cancels back to Revoke.
  ASSERT_TRUE(tabTo(QStringLiteral("security.revoke.") + id));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("security.cancel.") + id));
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("security.revoke.") + id));
  }
  EXPECT_EQ(app().workspace().accounts().size(), ids.size());

  // Confirm, reached by Shift+Tab: the key goes and the row that took its place has the focus.
  key(Qt::Key_Return);
  key(Qt::Key_Backtab);
  ASSERT_EQ(focusedName(), QStringLiteral("security.confirm.") + id);
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return app().workspace().accounts().size() == ids.size() - 1; }));
  ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("security.revoke.") + ids[2]));
}

TEST_F(WindowKeys, LinkSessionIsATabStopAndItsMenuWorksByKeys) {
  MacRouterWorkspaceModel &workspace = app().workspace();
  // A third saved chat, so the menu offers two.
  storeConversation(*workspace.chatStore(), "chat-c", workspace.activeBotID().toStdString(), 2);
  runTask(workspace.refresh());
  const std::vector<StoredConversation> offered = workspace.linkableSessions();
  ASSERT_EQ(offered.size(), 2u);
  app().nav().openChat();
  settle();
  const auto item = [&](std::size_t at) { return QStringLiteral("chat.link.") + QString::fromStdString(offered[at].id); };

  ASSERT_TRUE(tabTo(QStringLiteral("chat.link"))) << "not a Tab stop";
  EXPECT_TRUE(markedAlone(window_->activeFocusItem()));
  // Return opens the menu on its first item; Escape closes it back onto the button.
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return focusedName() == item(0); })) << "the focus is on " << focusName();
  key(Qt::Key_Escape);
  ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("chat.link")));
  // Space opens it too; Down and Return pick the second session.
  key(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return focusedName() == item(0); })) << "the focus is on " << focusName();
  key(Qt::Key_Down);
  ASSERT_EQ(focusedName(), item(1));
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return workspace.linkedSession().has_value(); }));
  EXPECT_EQ(workspace.linkedSession()->id, offered[1].id);
  // The chip that replaced the button has the focus; unlinking gives it back to the button.
  ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("chat.linked.unlink")));
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !workspace.linkedSession().has_value(); }));
  ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("chat.link")));
}

TEST_F(WindowKeys, ReturnInTheInlineAddAccountBarAddsAndTheNewChipTakesTheFocus) {
  app().nav().open(MacSection::keys);
  settle();
  const auto &stored = app().workspace().accounts();
  struct Case {
    const char *label;
    const char *key;
    /// Return is pressed in the label field rather than the key field.
    bool fromLabel;
  };
  const Case cases[] = {{"Spare", "gsk_spare_00000009", false}, {"Night", "gsk_night_00000010", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(tabTo(QStringLiteral("keys.addaccount.groq")));
    key(Qt::Key_Return);
    // The key field takes the focus as the bar opens; the label field is before it.
    ASSERT_TRUE(waitUntil([&] { return focusName() == "keys.addbar.key"; })) << "the focus is on " << focusName();
    type(QString::fromLatin1(c.key));
    key(Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "keys.addbar.label");
    type(QString::fromLatin1(c.label));
    if (!c.fromLabel) key(Qt::Key_Tab);
    const std::size_t before = stored.size();
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stored.size() == before + 1; })) << "Return added nothing";
    const auto added = std::find_if(stored.begin(), stored.end(),
                                    [&](const MacAccount &account) { return account.label == c.label; });
    ASSERT_NE(added, stored.end());
    ASSERT_NO_FATAL_FAILURE(expectFocusLandsOn(QStringLiteral("keys.toggle.") + QString::fromStdString(added->id)));
    EXPECT_EQ(findShown(window_->contentItem(), QStringLiteral("keys.addbar.groq")), nullptr) << "the bar stays open";
  }
}
