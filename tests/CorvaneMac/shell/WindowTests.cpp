// Whole main windows in this process (offscreen): shortcuts, the minimum size, reopening, and
// the ends of the application.
#include "ShellHarness.h"

#include "Relay/RelayProtocol.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

using namespace corvane;
using namespace corvane::test;

namespace {

// Shares one harness and application across the calls to open() in a test, and collects every QML
// engine warning so that TearDown can fail the test on any of them.
class ShellWindow : public ::testing::Test {
protected:
  QQuickWindow *open() {
    // The harness creates the application only on the first call. Later calls reuse it, so the
    // warnings handler is connected once and never twice.
    const bool fresh = !harness.app;
    auto &app = fresh ? harness.make() : *harness.app;
    if (fresh) {
      QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
        for (const auto &error : errors) warnings.append(error.toString());
      });
    }
    QQuickWindow *window = app.openWindow();
    EXPECT_NE(window, nullptr) << app.loadError().toStdString();
    // A null window ends here, and the caller's ASSERT_NE stops the test.
    if (!window) return nullptr;
    // Activation comes before the waits, so keys sent afterwards reach this window.
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    return window;
  }

  // Any QML warning collected during the test fails it, and all the messages are printed joined by
  // newlines.
  void TearDown() override { EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString(); }

  ShellHarness harness;
  QStringList warnings;
};

} // namespace

// Sends each shortcut to the window and waits until the application's models show its effect. The
// cases run in order, and each one changes state away from what the case before it left, so a key
// that did nothing would time out.
TEST_F(ShellWindow, EveryShortcutChangesTheModels) {
  harness.grantConsent();
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  auto &nav = app.nav();
  struct Case {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {"Ctrl+2 Connections", Qt::Key_2, Qt::ControlModifier, [&] { return nav.section() == MacSection::keys; }},
      {"Ctrl+3 Receipts", Qt::Key_3, Qt::ControlModifier, [&] { return nav.section() == MacSection::receipts; }},
      {"Ctrl+4 Discover", Qt::Key_4, Qt::ControlModifier, [&] { return nav.section() == MacSection::discover; }},
      {"Ctrl+1 Chat", Qt::Key_1, Qt::ControlModifier, [&] { return nav.section() == MacSection::chat; }},
      {"Ctrl+, Settings", Qt::Key_Comma, Qt::ControlModifier, [&] { return nav.section() == MacSection::settings; }},
      {"Ctrl+K Model Picker", Qt::Key_K, Qt::ControlModifier,
       [&] { return nav.section() == MacSection::chat && app.workspace().showAllModels(); }},
      {"Ctrl+Shift+N New Coordinator Conversation", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier,
       [&] { return app.model().showNewConversation(); }},
      {"Ctrl+. Stop", Qt::Key_Period, Qt::ControlModifier, [&] { return app.model().stoppedAt().has_value(); }},
  };
  for (const auto &c : cases) {
    // showNewConversation is cleared first, so Ctrl+Shift+N has to set it again rather than
    // finding it already true.
    if (c.key == Qt::Key_N) app.model().setShowNewConversation(false);
    // The Settings shortcut starts from the Receipts section instead of the Chat section the
    // previous case left.
    if (c.key == Qt::Key_Comma) nav.open(MacSection::receipts);
    QTest::keyClick(window, c.key, c.modifiers);
    // The generous timeout covers work started by a shortcut that runs through the event loop on a
    // slow machine.
    EXPECT_TRUE(waitUntil(c.done, std::chrono::seconds(30))) << c.name;
    // A sheet that a shortcut opened takes the keyboard; close it for the next case.
    app.model().setShowNewConversation(false);
  }
  // Ctrl+N is checked from another section and another chat page, so passing requires it to reset
  // both the section and the chat page.
  nav.open(MacSection::receipts);
  nav.setChatPage(MacChatPage::botFailover);
  QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::chat && nav.chatPage() == MacChatPage::chat; },
                        std::chrono::seconds(3)))
      << "Ctrl+N New Chat";
}

// Checks the minimum size and the title, then shows that a resize below the minimum leaves the
// window at least 1040x680.
TEST_F(ShellWindow, CannotBeMadeSmallerThan1040By680) {
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->minimumSize(), QSize(1040, 680));
  EXPECT_EQ(window->title(), QStringLiteral("Corvane"));
  window->resize(800, 500);
  QCoreApplication::processEvents();
  EXPECT_GE(window->width(), 1040);
  EXPECT_GE(window->height(), 680);
}

// Both windows' root items must expose the application's single sign-in object. A session made
// from it then goes through the harness browser and the callback dispatcher.
TEST_F(ShellWindow, EveryWindowHandsTheApplicationsBrowserSignInToItsRoot) {
  QQuickWindow *first = open();
  QQuickWindow *second = open();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto &app = *harness.app;
  ASSERT_NE(app.webSignIn(), nullptr);
  for (QQuickWindow *window : {first, second}) {
    auto *root = window->findChild<QQuickItem *>(QStringLiteral("root"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("webSignIn").value<MacWebSignIn *>(), app.webSignIn());
  }

  // A session made from it opens the browser and is finished by a callback the application's
  // hand-off passes on.
  auto session = app.webSignIn()->makeSession();
  ProviderSignInRequest request;
  request.authorizeURL = QUrl(QStringLiteral("https://auth.example/authorize?provider=google"));
  request.state = "state-1";
  // open returns a task that stays pending until a callback is delivered. The browser fake records
  // the URL it was asked to open.
  auto waiting = session->open(request);
  EXPECT_EQ(harness.browser->opened, std::vector<QUrl>{request.authorizeURL});
  const QUrl callback(QStringLiteral("corvane://auth-callback?code=c1&cv_state=state-1"));
  // deliver reports true when a waiting session took the callback. runTask then resolves to that
  // same URL.
  EXPECT_TRUE(app.signInCallbacks()->deliver(callback));
  EXPECT_EQ(runTask(std::move(waiting)), callback);

  EXPECT_TRUE(app.webSignIn()->openPage(QUrl(QStringLiteral("https://example.test/privacy"))));
  EXPECT_EQ(harness.browser->opened.back(), QUrl(QStringLiteral("https://example.test/privacy")));
}

// Reopening covers three states in turn: a minimised window is restored, a hidden one is shown,
// and with no window left a new one is built. The models, the endpoint and the single host build
// all survive.
TEST_F(ShellWindow, ReopenBringsBackTheSameModels) {
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  // The endpoint exists only once bootstrapping has finished, so it is awaited before being read.
  runTask(app.bootstrapped());
  const auto endpoint = app.model().mcpEndpoint();
  ASSERT_TRUE(endpoint.has_value());

  // Minimised: the same window comes back.
  window->showMinimized();
  QCoreApplication::processEvents();
  app.reopen();
  EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(app.windows().size(), 1u);

  // Hidden: shown again.
  window->hide();
  app.reopen();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(app.windows().size(), 1u);

  // None left: a new window over the same models.
  delete window;
  ASSERT_TRUE(app.windows().empty());
  app.reopen();
  ASSERT_EQ(app.windows().size(), 1u);
  QQuickWindow *reopened = app.windows().front();
  EXPECT_TRUE(reopened->isVisible());
  EXPECT_EQ(reopened->property("model").value<AppModel *>(), &app.model());
  EXPECT_EQ(reopened->property("nav").value<MacNavigation *>(), &app.nav());
  EXPECT_EQ(app.model().mcpEndpoint(), endpoint);
  // One host build and no exit show that the third reopen made only a window and did not restart
  // the application.
  EXPECT_EQ(harness.hostBuilds, 1);
  EXPECT_EQ(harness.exits, 0);
}

// Ctrl+Q arrives while a reply is streaming. The stream must be dropped and the partial reply
// marked stopped and saved before the harness records the exit.
TEST_F(ShellWindow, QuitStopsTheReplyAndStoresItBeforeTheLoopEnds) {
  harness.grantConsent();
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  ASSERT_TRUE(waitUntil([&] { return app.workspace().isReady(); }));
  ASSERT_TRUE(app.workspace().submit(QStringLiteral("Hello")));
  // The submit has reached the engine fake once its stream list holds one stream. A delta is
  // yielded so the reply has text to keep.
  ASSERT_TRUE(waitUntil([&] { return harness.engine->streams.size() == 1; }));
  harness.engine->last().yield(ChatEvent::delta("Half an answer"));

  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return harness.exits == 1; }));
  EXPECT_TRUE(harness.engine->lastDropped());
  EXPECT_FALSE(app.workspace().hasSendTask());
  const auto &reply = app.workspace().turns().back();
  EXPECT_TRUE(reply.stopped);
  EXPECT_TRUE(app.workspace().savedTurnIDs().count(reply.id)) << "the stopped reply is in chat history";
  EXPECT_EQ(app.model().runController()->state().kind, RunState::Kind::stopped);
}

// Closing a window that is not the last one must not end the application. Closing the last one
// must.
TEST_F(ShellWindow, ClosingTheLastWindowEndsTheApplication) {
  QQuickWindow *first = open();
  QQuickWindow *second = open();
  ASSERT_TRUE(first && second);
  auto &app = *harness.app;
  first->close();
  // drainEvents gives any exit that the first close might queue a chance to run, so the zero count
  // that follows means something.
  drainEvents();
  EXPECT_EQ(harness.exits, 0);
  second->close();
  ASSERT_TRUE(waitUntil([&] { return harness.exits == 1; }));
  EXPECT_TRUE(app.quitting());
}

namespace {

// Depth-first, pre-order search that includes root itself and returns the first item with the
// given object name. It returns null if none matches.
QQuickItem *findItem(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findItem(child, name)) return found;
  }
  return nullptr;
}

} // namespace

// Only the xcb platform gives text fields their Ctrl+K binding (delete to the end of the line);
// run under xvfb-run. Over a focused one-line field and over the composer's text area the key
// opens the picker and leaves the text as typed.
TEST_F(ShellWindow, XcbModelPickerKeyWinsOverAFocusedTextField) {
  // The case depends on the xcb binding for Ctrl+K, so on any other platform the test is skipped
  // rather than run.
  if (QGuiApplication::platformName() != u"xcb") GTEST_SKIP() << "needs the xcb platform";
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  struct Case {
    const char *field;
    MacSection section;
    std::function<QString()> text;
  };
  const std::vector<Case> cases = {
      {"discover.search", MacSection::discover, [&] { return app.workspace().discoverQuery(); }},
      {"chat.composer", MacSection::chat,
       [&] {
         QQuickItem *composer = findItem(window->contentItem(), QStringLiteral("chat.composer"));
         return composer ? composer->property("text").toString() : QString();
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    // The picker flag is cleared for each case, so the wait below only passes if this case's key
    // reopened it.
    app.workspace().setShowAllModels(false);
    app.nav().open(c.section);
    QQuickItem *field = nullptr;
    // The lambda assigns field as it searches, so the item found on the pass that succeeds is the
    // one used below.
    ASSERT_TRUE(waitUntil([&] { return (field = findItem(window->contentItem(), QString::fromUtf8(c.field))); }));
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    for (const auto key : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) QTest::keyClick(window, key);
    // Home puts the cursor before "abc". If the field handled Ctrl+K as delete-to-end-of-line, the
    // text would become empty and the final check would fail.
    QTest::keyClick(window, Qt::Key_Home);
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return app.workspace().showAllModels(); }, std::chrono::seconds(30)))
        << "the field took the key";
    // The field was left as typed (the picker's section may have replaced its screen).
    EXPECT_EQ(c.text(), QStringLiteral("abc"));
  }
}

// Takes light and dark screenshots of the window with roster bytes that do not parse and a relay
// reporting reconnecting. The files go into CORVANE_SCREENSHOT_DIR, named by appearance mode.
TEST_F(ShellWindow, ScreenshotsOfTheBannerAndToolbarInBothAppearances) {
  harness.rosterBytes = QByteArray("{ not a roster");
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  runTask(app.bootstrapped());
  app.model().relay()->apply(RelayStatus::reconnecting(3, {}));
  const QString folder = QStringLiteral(CORVANE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  for (const auto mode : {MacAppearanceMode::light, MacAppearanceMode::dark}) {
    app.appearance().setMode(mode);
    // Events are processed so the new appearance reaches the scene before the grab.
    QCoreApplication::processEvents();
    const QString path = folder + QStringLiteral("/shell-window-") + app.appearance().modeName() + QStringLiteral(".png");
    EXPECT_TRUE(window->grabWindow().save(path)) << path.toStdString();
  }
}

namespace {

/// The part of `item` that can be seen: its rectangle in the scene, cut by every clipping item
/// above it and by the window. Empty when any of them hides it.
QRectF visibleRect(QQuickItem *item, QQuickWindow *window) {
  // Maps the item's own rectangle into scene coordinates. It is then cut down to the window and to
  // each clipping ancestor, but not to siblings drawn on top.
  QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  rect &= QRectF(QPointF(0, 0), QSizeF(window->size()));
  for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
    if (above->clip()) rect &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
  }
  return rect;
}

// Matches the three Qt Quick text item classes by name, including subclasses such as controls
// built on them.
bool showsText(QQuickItem *item) {
  return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
}

/// Every item under `root` that shows a non-empty text and can be seen.
void collectTexts(QQuickItem *root, QQuickWindow *window, std::vector<QQuickItem *> &into) {
  // An invisible or fully transparent item ends the walk for its whole subtree, so text under a
  // hidden parent is never collected.
  if (!root->isVisible() || root->opacity() <= 0) return;
  if (showsText(root) && !root->property("text").toString().isEmpty() && !visibleRect(root, window).isEmpty())
    into.push_back(root);
  for (QQuickItem *child : root->childItems()) collectTexts(child, window, into);
}

// Walks up from the item's parent only, so an item never counts as containing itself.
bool contains(QQuickItem *ancestor, QQuickItem *item) {
  for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
    if (above == ancestor) return true;
  }
  return false;
}

// Names the item by its objectName, or by its class when that is empty. It shows the first 40
// characters of its text and its visible rectangle.
QString describe(QQuickItem *item, QQuickWindow *window) {
  const QRectF r = visibleRect(item, window);
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
      .arg(item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName(),
           item->property("text").toString().left(40))
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height());
}

} // namespace

// At the least window size, fills the transcript with a long conversation. It then checks every
// pair of visible text items for overlap and saves a screenshot for inspection.
TEST_F(ShellWindow, AtTheLeastSizeNoTextCoversAnother) {
  harness.grantConsent();
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  runTask(app.bootstrapped());
  // A conversation with a long reply at the end, so the transcript runs past the composer.
  QList<MacChatTurn> turns;
  for (int i = 0; i < 4; ++i) {
    MacChatTurn user;
    user.id = QUuid::createUuid();
    user.isUser = true;
    user.text = QStringLiteral("Question %1 about the ledger?").arg(i);
    MacChatTurn reply;
    reply.id = QUuid::createUuid();
    // Each reply has 12 paragraphs, so its text is long enough to run past the composer.
    for (int p = 0; p < 12; ++p) reply.text += QStringLiteral("Paragraph %1 of a long answer about receipts.\n\n").arg(p);
    turns << user << reply;
  }
  app.workspace().turnList()->setTurns(turns);
  window->resize(1040, 680);
  // The wait lets the resize and the new turns settle into layout before anything is measured.
  QTest::qWait(300);
  QCoreApplication::processEvents();
  const QString folder = QStringLiteral(CORVANE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  window->grabWindow().save(folder + QStringLiteral("/shell-window-least-size.png"));

  std::vector<QQuickItem *> texts;
  collectTexts(window->contentItem(), window, texts);
  // More than ten texts are required, so an empty or unloaded scene cannot pass with no pairs to
  // compare.
  ASSERT_GT(texts.size(), 10u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      QQuickItem *a = texts[i];
      QQuickItem *b = texts[j];
      // Nested text items overlap by construction, so they are skipped.
      if (contains(a, b) || contains(b, a)) continue;
      const QRectF overlap = visibleRect(a, window) & visibleRect(b, window);
      // Overlaps of one pixel or less in either direction, such as edges that touch, are not
      // counted.
      EXPECT_FALSE(overlap.width() > 1 && overlap.height() > 1)
          << describe(a, window).toStdString() << " overlaps " << describe(b, window).toStdString();
    }
  }
}

namespace {

/// The menu of the window's menu bar titled `title`.
QObject *barMenu(QQuickWindow *window, const char *title) {
  // findChildren searches all descendants of the item named menuBar, not just its direct children.
  // The first QQuickMenu with a matching title is returned.
  auto *bar = window->findChild<QQuickItem *>(QStringLiteral("menuBar"));
  if (!bar) return nullptr;
  for (QObject *child : bar->findChildren<QObject *>()) {
    if (child->inherits("QQuickMenu") && child->property("title").toString() == QLatin1String(title)) return child;
  }
  return nullptr;
}

/// The titles of the bar's menus that show.
std::vector<std::string> openMenus(QQuickWindow *window) {
  std::vector<std::string> titles;
  // Only these four titles are checked, in this order. Callers compare the result with a
  // one-element list to require that exactly one menu is open.
  for (const char *title : {"File", "Corvane", "Go", "Run"}) {
    QObject *menu = barMenu(window, title);
    if (menu && menu->property("visible").toBool()) titles.emplace_back(title);
  }
  return titles;
}

void collectNamed(QQuickItem *root, const QString &name, std::vector<QQuickItem *> &into) {
  // A null root is accepted, because a menu's contentItem property can be empty.
  if (!root) return;
  if (root->objectName() == name) into.push_back(root);
  for (QQuickItem *child : root->childItems()) collectNamed(child, name, into);
}

} // namespace

TEST_F(ShellWindow, TheMenusAnswerTheKeyboard) {
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  QQuickItem *field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = findItem(window->contentItem(), QStringLiteral("chat.composer"))); }));
  auto *bar = window->findChild<QQuickItem *>(QStringLiteral("menuBar"));
  ASSERT_NE(bar, nullptr);

  // The access letters show while Alt is held, and only then.
  std::vector<QQuickItem *> letters;
  collectNamed(bar, QStringLiteral("menuBar.accessLetter"), letters);
  ASSERT_EQ(letters.size(), 4u);
  const auto lettersShown = [&] {
    return std::count_if(letters.begin(), letters.end(), [](QQuickItem *l) { return l->isVisible(); });
  };
  EXPECT_EQ(lettersShown(), 0);
  // The key is pressed without being released, so the check sees the state while Alt is held.
  QTest::keyPress(window, Qt::Key_Alt);
  EXPECT_EQ(lettersShown(), 4);
  QTest::keyRelease(window, Qt::Key_Alt);
  EXPECT_EQ(lettersShown(), 0);

  using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
  struct Case {
    const char *name;
    Keys keys;
    const char *shown;
    int highlighted;
  };
  // highlighted is the menu's currentIndex after the keys. F10 and the Alt letters open at index
  // 0, Down moves to 1, and Right and Left move to the neighbouring menu in the bar's order.
  const std::vector<Case> cases = {
      {"F10", {{Qt::Key_F10, {}}}, "File", 0},
      {"Alt+F", {{Qt::Key_F, Qt::AltModifier}}, "File", 0},
      {"Alt+C", {{Qt::Key_C, Qt::AltModifier}}, "Corvane", 0},
      {"Alt+G", {{Qt::Key_G, Qt::AltModifier}}, "Go", 0},
      {"Alt+R", {{Qt::Key_R, Qt::AltModifier}}, "Run", 0},
      {"F10, Down", {{Qt::Key_F10, {}}, {Qt::Key_Down, {}}}, "File", 1},
      {"F10, Right", {{Qt::Key_F10, {}}, {Qt::Key_Right, {}}}, "Corvane", 0},
      {"Alt+G, Left", {{Qt::Key_G, Qt::AltModifier}, {Qt::Key_Left, {}}}, "Corvane", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The composer is focused before every case, so the check after Escape shows that focus came
    // back to it.
    field->forceActiveFocus();
    ASSERT_TRUE(field->hasActiveFocus());
    for (const auto &[key, modifiers] : c.keys) QTest::keyClick(window, key, modifiers);
    ASSERT_TRUE(waitUntil([&] { return openMenus(window) == std::vector<std::string>{c.shown}; }));
    QObject *menu = barMenu(window, c.shown);
    EXPECT_EQ(menu->property("currentIndex").toInt(), c.highlighted);
    EXPECT_EQ(lettersShown(), 4) << "a menu opened from the keyboard shows the access letters";
    // Every item shows its whole text and shortcut.
    std::vector<QQuickItem *> labels;
    collectNamed(menu->property("contentItem").value<QQuickItem *>(), QStringLiteral("menuItem.label"), labels);
    EXPECT_FALSE(labels.empty());
    for (QQuickItem *label : labels)
      EXPECT_FALSE(label->property("truncated").toBool()) << label->property("text").toString().toStdString();
    // Escape has to close the menu, return focus and hide the letters before the next case starts
    // from the same state.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return openMenus(window).empty(); }));
    EXPECT_TRUE(waitUntil([&] { return field->hasActiveFocus(); })) << "focus went back to the composer";
    EXPECT_TRUE(waitUntil([&] { return lettersShown() == 0; }));
  }

  // Return runs the highlighted item: the items without a shortcut of their own.
  QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
  // From index 0, one Down highlights index 1 of the Corvane menu. That is the item Return is
  // expected to run here.
  QTest::keyClick(window, Qt::Key_Down);
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return app.nav().showSetup(); })) << "Run Setup Assistant…";
  EXPECT_TRUE(waitUntil([&] { return openMenus(window).empty(); }));
  // The setup flag is cleared so the File menu sequence starts without the setup assistant shown.
  app.nav().setShowSetup(false);
  QTest::keyClick(window, Qt::Key_F10);
  QTest::keyClick(window, Qt::Key_Down);
  // Two Downs from index 0 highlight index 2 of the File menu. Running it is expected to add a
  // second window.
  QTest::keyClick(window, Qt::Key_Down);
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return app.windows().size() == 2; })) << "New Window";
}
