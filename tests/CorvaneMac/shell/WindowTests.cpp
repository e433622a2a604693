// Whole main windows in this process (offscreen): shortcuts, the minimum size, reopening, and
// the ends of the application.
#include "ShellHarness.h"

#include "Relay/RelayProtocol.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

using namespace corvane;
using namespace corvane::test;

namespace {

class ShellWindow : public ::testing::Test {
protected:
  QQuickWindow *open() {
    const bool fresh = !harness.app;
    auto &app = fresh ? harness.make() : *harness.app;
    if (fresh) {
      QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
        for (const auto &error : errors) warnings.append(error.toString());
      });
    }
    QQuickWindow *window = app.openWindow();
    EXPECT_NE(window, nullptr) << app.loadError().toStdString();
    if (!window) return nullptr;
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    return window;
  }

  void TearDown() override { EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString(); }

  ShellHarness harness;
  QStringList warnings;
};

} // namespace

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
    if (c.key == Qt::Key_N) app.model().setShowNewConversation(false);
    if (c.key == Qt::Key_Comma) nav.open(MacSection::receipts);
    QTest::keyClick(window, c.key, c.modifiers);
    EXPECT_TRUE(waitUntil(c.done, std::chrono::seconds(3))) << c.name;
    // A sheet that a shortcut opened takes the keyboard; close it for the next case.
    app.model().setShowNewConversation(false);
  }
  nav.open(MacSection::receipts);
  nav.setChatPage(MacChatPage::botFailover);
  QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return nav.section() == MacSection::chat && nav.chatPage() == MacChatPage::chat; },
                        std::chrono::seconds(3)))
      << "Ctrl+N New Chat";
}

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
  auto waiting = session->open(request);
  EXPECT_EQ(harness.browser->opened, std::vector<QUrl>{request.authorizeURL});
  const QUrl callback(QStringLiteral("corvane://auth-callback?code=c1&cv_state=state-1"));
  EXPECT_TRUE(app.signInCallbacks()->deliver(callback));
  EXPECT_EQ(runTask(std::move(waiting)), callback);

  EXPECT_TRUE(app.webSignIn()->openPage(QUrl(QStringLiteral("https://example.test/privacy"))));
  EXPECT_EQ(harness.browser->opened.back(), QUrl(QStringLiteral("https://example.test/privacy")));
}

TEST_F(ShellWindow, ReopenBringsBackTheSameModels) {
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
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
  EXPECT_EQ(harness.hostBuilds, 1);
  EXPECT_EQ(harness.exits, 0);
}

TEST_F(ShellWindow, QuitStopsTheReplyAndStoresItBeforeTheLoopEnds) {
  harness.grantConsent();
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  auto &app = *harness.app;
  ASSERT_TRUE(waitUntil([&] { return app.workspace().isReady(); }));
  ASSERT_TRUE(app.workspace().submit(QStringLiteral("Hello")));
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

TEST_F(ShellWindow, ClosingTheLastWindowEndsTheApplication) {
  QQuickWindow *first = open();
  QQuickWindow *second = open();
  ASSERT_TRUE(first && second);
  auto &app = *harness.app;
  first->close();
  drainEvents();
  EXPECT_EQ(harness.exits, 0);
  second->close();
  ASSERT_TRUE(waitUntil([&] { return harness.exits == 1; }));
  EXPECT_TRUE(app.quitting());
}

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findItem(child, name)) return found;
  }
  return nullptr;
}

} // namespace

// Only the xcb platform gives text fields their Ctrl+K binding; run under xvfb-run.
TEST_F(ShellWindow, XcbModelPickerKeyWinsOverAFocusedTextField) {
  if (QGuiApplication::platformName() != u"xcb") GTEST_SKIP() << "needs the xcb platform";
  QQuickWindow *window = open();
  ASSERT_NE(window, nullptr);
  QQuickItem *field = findItem(window->contentItem(), QStringLiteral("chat.composer"));
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  for (const auto key : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) QTest::keyClick(window, key);
  QTest::keyClick(window, Qt::Key_Home);
  QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return harness.app->workspace().showAllModels(); }, std::chrono::seconds(3)));
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("abc")) << "the field did not take the key";
}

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
    QCoreApplication::processEvents();
    const QString path = folder + QStringLiteral("/shell-window-") + app.appearance().modeName() + QStringLiteral(".png");
    EXPECT_TRUE(window->grabWindow().save(path)) << path.toStdString();
  }
}
