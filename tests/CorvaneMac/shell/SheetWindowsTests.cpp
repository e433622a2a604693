// Two main windows over the same models, a sheet asked for and half filled in the first: the
// second window never shows it, and Escape and every shortcut pressed there leave it, and what it
// holds, in the first window; only the first window's Escape closes it. Over the new-conversation
// sheet, the add-bot sheet, the sign-in sheet and the set-up card.
#include "FocusWindow.h"

#include "UUIDText.h"

#include <QDir>
#include <QKeySequence>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

struct SheetCase {
  const char *name;
  /// The objectName of the sheet's content.
  const char *scope;
  /// Asks for it in the first window, by the user's own means, and fills part of it.
  std::function<void()> open;
  /// Its flag on the shared models.
  std::function<bool()> up;
};

/// A key pressed in the second window; a few come in sequence (a menu opened, then used).
struct Press {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

class SheetWindows : public FocusWindow {
protected:
  void SetUp() override {
    FocusWindow::SetUp();
    if (HasFatalFailure()) return;
    app().commands().newWindow();
    ASSERT_TRUE(waitUntil([&] { return app().windows().size() == 2; }));
    second_ = app().windows().back() == window_ ? app().windows().front() : app().windows().back();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second_));
  }

  void activate(QQuickWindow *window) {
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    settle();
  }

  /// Saves a picture of `window` among the screenshots.
  static void picture(QQuickWindow *window, const QString &name) {
    const QString folder = QStringLiteral(CORVANE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grabWindow().save(folder + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
  }

  /// What the sheet shown as `scope` holds: its fields' text, its drop-downs' choices, its check
  /// boxes and the step it is at.
  static QStringList heldIn(QQuickItem *scope) {
    QStringList held;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      const QString name = item->objectName();
      if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        held << name + u'=' + item->property("text").toString();
      else if (item->inherits("QQuickComboBox"))
        held << name + u'=' + item->property("currentText").toString();
      else if (item->inherits("QQuickAbstractButton") && item->property("checkable").toBool())
        held << name + u'=' + QString::number(item->property("checked").toBool());
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(scope);
    for (QObject *state : scope->findChildren<QObject *>(QStringLiteral("setup.state")))
      held << QStringLiteral("step=") + QString::number(state->property("index").toInt());
    for (QObject *state : scope->findChildren<QObject *>(QStringLiteral("agents.newConversation.state")))
      held << state->property("coordinatorId").toString() << state->property("workerIds").toStringList();
    return held;
  }

  std::vector<SheetCase> sheets() {
    auto &model = app().model();
    auto &nav = app().nav();
    AccountGate *gate = app().gate();
    return {
        {"new-conversation sheet", "agents.newConversation",
         [this] {
           key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
           QQuickItem *picker = shown("agents.newConversation.coordinator");
           ASSERT_NE(picker, nullptr);
           // Another coordinator, chosen by keys, and the last bot's worker switch flipped.
           ASSERT_TRUE(picker->hasActiveFocus());
           const int seeded = picker->property("currentIndex").toInt();
           key(Qt::Key_Space);
           key(seeded + 1 < picker->property("count").toInt() ? Qt::Key_Down : Qt::Key_Up);
           key(Qt::Key_Return);
           settle();
           ASSERT_NE(picker->property("currentIndex").toInt(), seeded);
           QQuickItem *workers = shown("agents.newConversation.workers");
           ASSERT_NE(workers, nullptr);
           const auto bots = app().model().activeBots();
           ASSERT_GE(bots.size(), 3u);
           const std::string toggleName = "agents.newConversation.worker." + uuidText(bots.back().id());
           QQuickItem *toggle = shown(toggleName.c_str());
           ASSERT_NE(toggle, nullptr);
           const bool worker = toggle->property("checked").toBool();
           clickShown(toggle);
           ASSERT_NE(toggle->property("checked").toBool(), worker);
         },
         [&model] { return model.showNewConversation(); }},
        {"add-bot sheet", "agents.botEditor",
         [this, &nav] {
           nav.open(MacSection::agents);
           clickShown(shown("agents.sidebar.addBot"));
           ASSERT_NE(shown("agents.botEditor.name"), nullptr);
           type(QStringLiteral("Half"));
         },
         [&model] { return model.showAddBot(); }},
        {"sign-in sheet", "login.screen", [this] { clickShown(shown("rail.account")); },
         [gate] { return gate->signInSheetPresented(); }},
        {"set-up card", "setup.card",
         [this] {
           // The settings screen's button for the assistant, then two steps on.
           app().nav().open(MacSection::settings);
           clickShown(shown("settings.setup"));
           clickShown(shown("setup.next"));
           clickShown(shown("setup.next"));
         },
         [&nav] { return nav.showSetup(); }},
    };
  }

  QQuickWindow *second_ = nullptr;
};

} // namespace

TEST_F(SheetWindows, EscapeAndEveryShortcutInAnotherWindowLeaveTheSheetAndWhatItHolds) {
  // Every shortcut of the window, one at a time; the File menu opened by F10, its first item
  // pressed, and closed; Escape before and after all of them.
  std::vector<std::vector<Press>> presses = {{{Qt::Key_Escape, {}}}};
  for (const QVariant &item : MacShellCommands::goItems()) {
    const QKeySequence sequence(item.toMap().value(QStringLiteral("shortcut")).toString());
    presses.push_back({{static_cast<Qt::Key>(sequence[0].key()), sequence[0].keyboardModifiers()}});
  }
  for (const Press press : std::initializer_list<Press>{
           {Qt::Key_K, Qt::ControlModifier},
           {Qt::Key_N, Qt::ControlModifier},
           {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier},
           {Qt::Key_Comma, Qt::ControlModifier},
           {Qt::Key_Period, Qt::ControlModifier},
           {Qt::Key_Return, Qt::ControlModifier},
       })
    presses.push_back({press});
  presses.push_back({{Qt::Key_F10, {}}, {Qt::Key_Return, {}}, {Qt::Key_Escape, {}}});
  presses.push_back({{Qt::Key_Escape, {}}});

  for (const SheetCase &sheet : sheets()) {
    SCOPED_TRACE(sheet.name);
    const QString scope = QString::fromLatin1(sheet.scope);
    activate(window_);
    sheet.open();
    settle();
    ASSERT_TRUE(sheet.up());
    QQuickItem *shownFirst = findShown(window_->contentItem(), scope);
    ASSERT_NE(shownFirst, nullptr);
    const QStringList held = heldIn(shownFirst);
    EXPECT_EQ(findShown(second_->contentItem(), scope), nullptr) << "the second window shows it too";
    const QString section = app().nav().sectionName();

    activate(second_);
    EXPECT_EQ(findShown(second_->contentItem(), scope), nullptr) << "the second window shows it too";
    picture(second_, QStringLiteral("sheet-second-window-") + scope);
    for (const std::vector<Press> &keys : presses) {
      QString pressed;
      for (const Press &press : keys) pressed += QKeySequence(press.key | press.modifiers).toString() + u' ';
      SCOPED_TRACE(pressed.toStdString());
      for (const Press &press : keys) {
        QTest::keyClick(second_, press.key, press.modifiers);
        settle();
      }
      EXPECT_TRUE(sheet.up());
      EXPECT_EQ(findShown(window_->contentItem(), scope), shownFirst) << "the sheet was closed or made again";
      if (findShown(window_->contentItem(), scope) == shownFirst) {
        EXPECT_EQ(heldIn(shownFirst), held);
      }
      EXPECT_EQ(findShown(second_->contentItem(), scope), nullptr) << "the second window shows it";
      EXPECT_EQ(app().nav().sectionName(), section);
    }
    picture(window_, QStringLiteral("sheet-first-window-") + scope);

    // Its own window's Escape closes it, in every window.
    activate(window_);
    key(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] {
      settle();
      return !sheet.up() && findShown(window_->contentItem(), scope) == nullptr;
    }));
    EXPECT_EQ(findShown(second_->contentItem(), scope), nullptr);
  }
}

// A sheet asked for in the second window shows there, not in the first, and the first window's
// menus wait behind it.
TEST_F(SheetWindows, ASheetAskedForInTheSecondWindowShowsThereAndTheFirstWaits) {
  activate(second_);
  QTest::keyClick(second_, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return findShown(second_->contentItem(), QStringLiteral("agents.newConversation")) != nullptr;
  }));
  EXPECT_EQ(findShown(window_->contentItem(), QStringLiteral("agents.newConversation")), nullptr);
  QQuickItem *rail = findShown(window_->contentItem(), QStringLiteral("rail.chat"));
  ASSERT_NE(rail, nullptr);
  EXPECT_FALSE(rail->isEnabled()) << "the first window's rail does not wait";
  picture(window_, QStringLiteral("sheet-waiting-first-window"));
  QTest::keyClick(second_, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !app().model().showNewConversation(); }));
  EXPECT_TRUE(waitUntil([&] { return rail->isEnabled(); }));
}
