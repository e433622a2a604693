// The keyboard outside modals, in the whole window (offscreen) over the shell's harness: every Tab
// stop of every screen shows the focus mark when Tab brings focus to it, and Return and Enter
// press the focused control as Space does.
#include "FocusWindow.h"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

class WindowKeys : public FocusWindow {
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
    settle();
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

TEST_F(WindowKeys, ScreenshotsOfAKeyboardFocusedRailStopInBothAppearances) {
  app().nav().open(MacSection::receipts);
  settle();
  ASSERT_TRUE(tabTo(QStringLiteral("rail.discover")));
  QQuickItem *focused = window_->activeFocusItem();
  for (const auto mode : {MacAppearanceMode::light, MacAppearanceMode::dark}) {
    app().appearance().setMode(mode);
    EXPECT_TRUE(markedAlone(focused));
    screenshot(QStringLiteral("rail-keyboard-focus-") + app().appearance().modeName());
  }
}
