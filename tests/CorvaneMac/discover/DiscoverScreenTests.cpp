// The Discover screen over the real workspace and navigation: search, pills, cards, and the add
// card's bodies, keys and ways out, driven by objectName.

#include "../connections/ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"
#include "../screens/ScreensFixture.h"
#include "Corvane/App/Discover/DiscoverScreenState.h"
#include "FakeOllamaServer.h"
#include "ScriptedHttpServer.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

using Access = MacWorkspaceTestAccess;

class DiscoverScreen : public ScreensFixture {
protected:
  test::FakePlanTools tools;
  std::shared_ptr<test::RecordingTerminal> terminal = std::make_shared<test::RecordingTerminal>();
  std::shared_ptr<test::BrowserStub> browser = std::make_shared<test::BrowserStub>(std::nullopt);

  void SetUp() override {
    ScreensFixture::SetUp();
    configure();
  }

  /// Replaces the workspace by one that finds Ollama on `ollamaPort`.
  void useOllamaPort(quint16 ollamaPort) {
    auto environment = harness.environment();
    environment.ollamaPort = ollamaPort;
    harness.model = std::make_unique<MacRouterWorkspaceModel>(harness.storage, harness.secrets, false, false,
                                                              harness.settings, nullptr, environment);
    workspace = harness.model.get();
    engine_->rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace);
    configure();
  }

  void configure() {
    workspace->connections.planDetector = tools.factory();
    workspace->connections.terminal = terminal;
    workspace->connections.urlOpener = browser;
    workspace->connections.lmStudioPort = test::closedPort();
    workspace->connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
    workspace->connections.openRouterTimeout = 2;
  }

  QQuickItem *screen() {
    QQuickItem *item = show("MacDiscoverView { nav: testNav; workspace: testWorkspace }", 1000, 900);
    waitIdle(item);
    return item;
  }

  /// Lets the showing task of the screen `item` end.
  void waitIdle(QQuickItem *item) {
    auto *state = item ? item->findChild<DiscoverScreenState *>() : nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return *tools.detections > 0 && state && state->tasksRunning() == 0; },
                                std::chrono::seconds(60)));
    settle();
  }

  QQuickItem *named(const char *name) { return find(QString::fromLatin1(name)); }
  bool shown(const char *name) {
    QQuickItem *item = named(name);
    return item && item->isVisible();
  }
  std::string text(const char *name) {
    QQuickItem *item = named(name);
    return item ? item->property("text").toString().toStdString() : "(missing)";
  }
  void clickNamed(const char *name) {
    QQuickItem *item = named(name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->isVisible()) << name;
    scrollIntoView(item);
    click(item);
    settle();
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window(), c.toLatin1());
    settle();
  }
  void key(Qt::Key which) {
    QTest::keyClick(window(), which);
    settle();
  }
  QString focusName() const {
    QQuickItem *focus = window()->activeFocusItem();
    return focus ? focus->objectName() : QString();
  }
  bool cardOpen() { return shown("discover.addCard"); }
};

TEST_F(DiscoverScreen, SearchWritesTheQueryWhichOutlivesTheScreen) {
  screen();
  EXPECT_EQ(named("discover.pill.oneClick")->property("title").toString(), QStringLiteral("1-click"));
  click(named("discover.search"));
  type(QStringLiteral("groq"));
  EXPECT_EQ(workspace->discoverQuery(), QStringLiteral("groq"));
  EXPECT_NE(named("discover.add.groq"), nullptr);
  EXPECT_EQ(named("discover.add.openai"), nullptr);

  // Leaving the section and coming back builds a new screen over the same search text.
  delete named("discover.screen");
  settle();
  screen();
  EXPECT_EQ(text("discover.search"), "groq");
  EXPECT_NE(named("discover.add.groq"), nullptr);
}

TEST_F(DiscoverScreen, HostileSearchTextIsShownLiterallyAndMatchesNothing) {
  screen();
  const QString hostile = QString(10000, QLatin1Char('a')) + QStringLiteral("<img src=x><b>bold</b>");
  workspace->setDiscoverQuery(hostile);
  settle();
  EXPECT_TRUE(text("discover.search") == hostile.toStdString()) << "the search shows the text literally";
  EXPECT_TRUE(shown("discover.empty"));
  EXPECT_EQ(named("discover.pill.all")->property("count").toInt(), 23);
}

TEST_F(DiscoverScreen, AddedMarksLeadOnByKindOfSource) {
  screen();
  Access::setPlanStatuses(*workspace, {{MacPlan::claude, MacPlanState::connected}});
  workspace->setAccounts({test::account("a1", ProviderID::groq)});
  settle();
  EXPECT_EQ(named("discover.pill.added")->property("count").toInt(), 2);

  clickNamed("discover.added.claude-plan");
  EXPECT_EQ(nav.section(), MacNavigation::Section::keys);
  EXPECT_FALSE(cardOpen());

  clickNamed("discover.added.groq");
  ASSERT_TRUE(cardOpen());
  EXPECT_EQ(text("discover.key"), "");
  EXPECT_EQ(text("discover.label"), "");
  EXPECT_EQ(focusName(), QStringLiteral("discover.key"));
}

// Tab reaches the "Added" mark ringed, and Return runs it as a click does.
TEST_F(DiscoverScreen, TabReachesTheAddedMarkRingedAndReturnRunsIt) {
  screen();
  workspace->setAccounts({test::account("a1", ProviderID::groq)});
  settle();
  QQuickItem *added = named("discover.added.groq");
  ASSERT_NE(added, nullptr);
  for (int i = 0; i < 100 && !added->hasActiveFocus(); ++i) QTest::keyClick(window_, Qt::Key_Tab);
  ASSERT_TRUE(added->hasActiveFocus());
  settle();
  QQuickItem *mark = find(added, QStringLiteral("focusMark"));
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(mark->isVisible());
  QTest::keyClick(window_, Qt::Key_Return);
  settle();
  EXPECT_TRUE(cardOpen());
}

TEST_F(DiscoverScreen, PlanBodiesFollowTheStatusAndCheckAgainClosesOnceConnected) {
  screen();
  clickNamed("discover.add.claude-plan");
  ASSERT_TRUE(cardOpen());
  EXPECT_TRUE(shown("discover.plan.install"));
  EXPECT_FALSE(shown("discover.plan.signIn"));
  EXPECT_FALSE(shown("discover.save"));
  EXPECT_TRUE(shown("discover.done"));

  tools.install("claude");
  clickNamed("discover.plan.check");
  ASSERT_TRUE(test::waitUntil([&] { return workspace->planStatus(MacPlan::claude).state == MacPlanState::needsSignIn; }));
  settle();
  EXPECT_TRUE(cardOpen()) << "still not connected: the card stays";
  EXPECT_FALSE(shown("discover.plan.install"));
  EXPECT_TRUE(shown("discover.plan.signIn"));
  clickNamed("discover.plan.signIn");
  ASSERT_EQ(terminal->commands.size(), 1u);
  EXPECT_EQ(terminal->commands[0], "claude");

  tools.touch(".claude/.credentials.json");
  clickNamed("discover.plan.check");
  ASSERT_TRUE(test::waitUntil([&] { settle(); return !cardOpen(); }));
  EXPECT_NE(named("discover.added.claude-plan"), nullptr);
  EXPECT_EQ(focusName(), QStringLiteral("discover.added.claude-plan")) << "focus returns to the card's control";
}

TEST_F(DiscoverScreen, WithoutAnOnDeviceModelItsCardSaysSoAtOnce) {
  screen();
  clickNamed("discover.add.apple");
  EXPECT_EQ(text("discover.turnOn"), "Turn On");
  const std::string sentence = "The on-device model is not available on this system.";
  ASSERT_TRUE(shown("discover.error")) << "said before anything is pressed";
  EXPECT_EQ(text("discover.error"), sentence);
  clickNamed("discover.turnOn");
  ASSERT_TRUE(test::waitUntil([&] { settle(); return workspace->notice().has_value(); }));
  EXPECT_EQ(text("discover.error"), sentence);
  EXPECT_EQ(workspace->addedSourceIDs().count("apple"), 0u);
  clickNamed("discover.close");
  EXPECT_FALSE(cardOpen());
  EXPECT_EQ(text("discover.notice"), sentence);
}

// Loopback servers are reached only on the local engines' own ports, so the fake server takes
// Ollama's.
TEST_F(DiscoverScreen, ConnectOllamaWithTheServerRunningAddsIt) {
  test::FakeOllamaServer ollama({"llama3.2"});
  ASSERT_TRUE(ollama.isListening()) << "port 11434 is taken";
  useOllamaPort(test::FakeOllamaServer::defaultPort);
  screen();
  clickNamed("discover.add.ollama");
  EXPECT_EQ(text("discover.turnOn"), "Connect Ollama");
  EXPECT_EQ(focusName(), QStringLiteral("discover.turnOn"));
  clickNamed("discover.turnOn");
  ASSERT_TRUE(test::waitUntil([&] { settle(); return !cardOpen(); }));
  EXPECT_GE(ollama.tagsRequestCount(), 1);
  EXPECT_NE(named("discover.added.ollama"), nullptr);
  EXPECT_EQ(focusName(), QStringLiteral("discover.added.ollama")) << "focus returns to the card's control";
}

TEST_F(DiscoverScreen, ConnectOllamaWithoutItsModelSaysWhatToPull) {
  test::FakeOllamaServer ollama({"qwen2.5:7b"});
  ASSERT_TRUE(ollama.isListening()) << "port 11434 is taken";
  useOllamaPort(test::FakeOllamaServer::defaultPort);
  screen();
  clickNamed("discover.add.ollama");
  clickNamed("discover.turnOn");
  ASSERT_TRUE(test::waitUntil([&] { settle(); return shown("discover.error"); }));
  EXPECT_EQ(text("discover.error"),
            "Ollama is running but has no llama3.2 model. Run `ollama pull llama3.2`, then check again.");
  EXPECT_TRUE(cardOpen());
  EXPECT_EQ(workspace->addedSourceIDs().count("ollama"), 0u);
}

TEST_F(DiscoverScreen, OpenRouterApprovalRefusedOffersThePastedKey) {
  browser = std::make_shared<test::BrowserStub>(std::nullopt); // follows the callback without a code
  workspace->connections.urlOpener = browser;
  screen();
  clickNamed("discover.add.openrouter");
  EXPECT_FALSE(shown("discover.console")) << "no step 1";
  EXPECT_TRUE(shown("discover.key"));
  clickNamed("discover.approve");
  EXPECT_EQ(text("discover.approve"), "Waiting for OpenRouter\u2026");
  EXPECT_FALSE(named("discover.approve")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { settle(); return shown("discover.error"); }));
  EXPECT_EQ(text("discover.error"), "OpenRouter sign-in did not finish. You can paste a key instead.");
  EXPECT_EQ(text("discover.approve"), "Approve on OpenRouter");
  EXPECT_TRUE(named("discover.approve")->isEnabled());
}

TEST_F(DiscoverScreen, KeyFormWarnsSavesAndEmptiesTheKeyAtOnce) {
  screen();
  clickNamed("discover.add.groq");
  EXPECT_EQ(focusName(), QStringLiteral("discover.key"));
  EXPECT_FALSE(named("discover.save")->isEnabled());
  type(QStringLiteral("gsk_1234567 "));
  EXPECT_TRUE(shown("discover.tooShort"));
  EXPECT_TRUE(named("discover.save")->isEnabled());
  clickNamed("discover.save");
  EXPECT_EQ(text("discover.key"), "") << "the key leaves the field before the save ends";
  EXPECT_FALSE(named("discover.save")->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { settle(); return !cardOpen(); }));
  EXPECT_NE(named("discover.added.groq"), nullptr);
}

TEST_F(DiscoverScreen, CustomEndpointRefusesUnsafeBaseURLs) {
  screen();
  for (const char *url : {"", "ftp://llm.example.com/v1", "https://user:pw@llm.example.com/v1",
                          "http://llm.example.com/v1"}) {
    clickNamed("discover.add.custom");
    EXPECT_EQ(focusName(), QStringLiteral("discover.endpoint"));
    EXPECT_FALSE(shown("discover.error"));
    type(QString::fromLatin1(url));
    clickNamed("discover.key");
    type(QStringLiteral("a-long-enough-key"));
    key(Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { settle(); return shown("discover.error"); })) << url;
    EXPECT_EQ(text("discover.error"), "Endpoint URL must be https, or http on 127.0.0.1.") << url;
    EXPECT_EQ(text("discover.endpoint"), url);
    EXPECT_EQ(text("discover.key"), "");
    clickNamed("discover.back");
  }
}

TEST_F(DiscoverScreen, WaysOutKeepLabelAndBaseURL) {
  screen();
  const auto reopen = [&] {
    clickNamed("discover.add.custom");
    ASSERT_TRUE(cardOpen());
  };
  for (const char *way : {"close", "escape", "back", "backdrop"}) {
    reopen();
    clickNamed("discover.endpoint");
    type(QStringLiteral("https://llm.example.com/v1"));
    clickNamed("discover.label");
    type(QStringLiteral("Work"));
    const std::string w = way;
    if (w == "close") clickNamed("discover.close");
    if (w == "escape") key(Qt::Key_Escape);
    if (w == "back") clickNamed("discover.back");
    if (w == "backdrop") {
      QQuickItem *backdrop = named("discover.backdrop");
      QTest::mouseClick(window(), Qt::LeftButton, {}, backdrop->mapToScene(QPointF(10, 10)).toPoint());
      settle();
    }
    EXPECT_FALSE(cardOpen()) << way;
    EXPECT_EQ(focusName(), QStringLiteral("discover.add.custom")) << way;
    // The state keeps them until the next open empties them.
    const QObject *state = named("discover.screen")->findChild<QObject *>(QStringLiteral("discover.state"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->property("labelText").toString(), QStringLiteral("Work")) << way;
    EXPECT_EQ(state->property("endpointText").toString(), QStringLiteral("https://llm.example.com/v1")) << way;
    EXPECT_EQ(state->property("keyText").toString(), QString()) << way;
  }
}

TEST_F(DiscoverScreen, ReturnSavesOnlyWhenSaveIsEnabledAndTabStaysInside) {
  screen();
  clickNamed("discover.add.anthropic");
  key(Qt::Key_Return);
  EXPECT_TRUE(cardOpen()) << "nothing typed: Return does nothing";
  QQuickItem *card = named("discover.addCard")->parentItem();
  const auto focusInside = [&] {
    for (QQuickItem *walk = window()->activeFocusItem(); walk; walk = walk->parentItem()) {
      if (walk == card) return true;
    }
    return false;
  };
  // Round the card's controls both ways, past its ends, and never out of it.
  std::vector<QString> forward;
  for (int i = 0; i < 12; ++i) {
    key(Qt::Key_Tab);
    EXPECT_TRUE(focusInside()) << "Tab " << i << ": " << focusName().toStdString();
    forward.push_back(focusName());
  }
  EXPECT_NE(std::find(forward.begin(), forward.end(), QStringLiteral("discover.close")), forward.end()) << "Tab wraps";
  for (int i = 0; i < 12; ++i) {
    key(Qt::Key_Backtab);
    EXPECT_TRUE(focusInside()) << "Backtab " << i << ": " << focusName().toStdString();
  }

  named("discover.key")->forceActiveFocus();
  type(QStringLiteral("sk-ant-0123456789abcdef"));
  key(Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { settle(); return !cardOpen(); })) << "Return saves once Save is enabled";
  EXPECT_NE(named("discover.added.anthropic"), nullptr);
}

TEST_F(DiscoverScreen, ScreenshotsOfTheGridAndOfEachBodyOnADarkWindow) {
  workspace->setAccounts({test::account("a1", ProviderID::groq)});
  screen();
  screenshot(QStringLiteral("discover-grid-light"));
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("discover-grid-dark"));
  const auto lightToken = [&](const char *token) {
    store_->setMode(MacAppearanceMode::light);
    settle();
    const std::string value = theme(named("discover.screen"), token);
    store_->setMode(MacAppearanceMode::dark);
    settle();
    return value;
  };
  const std::string lightAccent = lightToken("accent");
  const std::string lightPanel = lightToken("panel");
  ASSERT_NE(theme(named("discover.screen"), "panel"), lightPanel) << "the window did not turn dark";
  for (const char *id : {"claude-plan", "ollama", "openrouter", "groq", "custom"}) {
    const std::string add = std::string("discover.add.") + id;
    clickNamed(shown(add.c_str()) ? add.c_str() : (std::string("discover.added.") + id).c_str());
    ASSERT_TRUE(cardOpen()) << id;
    // The card keeps its white fill and light colours on the dark window.
    EXPECT_EQ(colour(named("discover.addCard")), "#ffffff") << id;
    QQuickItem *primary = named("discover.save");
    if (!primary || !primary->isVisible()) primary = named("discover.done");
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(colour(find(primary, QStringLiteral("fill"))), lightAccent) << id;
    EXPECT_EQ(colour(find(named("discover.back"), QStringLiteral("fill"))), lightPanel) << id;
    screenshot(QStringLiteral("discover-card-%1-dark").arg(QString::fromLatin1(id)));
    clickNamed("discover.close");
  }
}

} // namespace
} // namespace corvane::testing
