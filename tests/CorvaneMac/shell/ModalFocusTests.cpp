// Every modal layer and sheet of the main window keeps the keyboard while it shows, in the whole
// window (offscreen) over the shell's harness: after a mouse click on any of its buttons (those
// that disable or hide themselves included), Tab and Shift+Tab go round inside it, a typed letter
// reaches nothing behind it, and Escape closes it. Every Tab stop shows that it has focus.
#include "../design/GuiFixture.h"
#include "ShellHarness.h"

#include "Corvane/Design/MacModalScope.h"

#include <QImage>
#include <QQmlEngine>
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

class ModalFocus : public corvane::testing::GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    harness.withGate = true;
    auto &app = harness.ready();
    app.workspace().connections.urlOpener = harness.browser;
    app.workspace().connections.openRouterTimeout = 1;
    QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings_.append(error.toString());
    });
    window_ = app.openWindow();
    ASSERT_NE(window_, nullptr) << app.loadError().toStdString();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  CorvaneMacApp &app() { return *harness.app; }

  /// The first shown item named `name` (a hidden page of the set-up card holds its twins).
  static QQuickItem *findShown(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem *child : root->childItems()) {
      if (QQuickItem *found = findShown(child, name)) return found;
    }
    return nullptr;
  }
  /// The shown item named `name`, waited for.
  QQuickItem *shown(const char *name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = findShown(window_->contentItem(), QString::fromLatin1(name));
      return item != nullptr;
    });
    return item;
  }
  /// Clicks `item` once it is scrolled into view.
  void clickShown(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    scrollIntoView(item);
    click(item);
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    settle();
  }
  void key(Qt::Key which, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_, which, modifiers);
    QCoreApplication::processEvents();
  }
  MacModalScope *scopeOf(const ModalCase &modal) {
    return qobject_cast<MacModalScope *>(shown(modal.scope));
  }
  /// Every text field and editor of the window outside `scope`, with its text.
  std::map<QQuickItem *, QString> textsOutside(MacModalScope *scope) {
    std::map<QQuickItem *, QString> texts;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (scope->holds(item)) return;
      if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
        texts[item] = item->property("text").toString();
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return texts;
  }
  std::string focusName() {
    QQuickItem *item = window_->activeFocusItem();
    while (item && item->objectName().isEmpty()) item = item->parentItem();
    return item ? item->objectName().toStdString() : "(none)";
  }
  static bool isText(QQuickItem *item) {
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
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

  ShellHarness harness;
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
    ASSERT_GT(buttons.size(), 1u);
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
      if (previous && !isText(previous)) {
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
