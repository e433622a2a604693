// The Connections screen's one-click and this-computer tiers by their identifiers, over the real
// workspace, key vault (in-memory keyring) and ledger, a scratch plan detector, a recording
// terminal and browser, the OpenRouter sign-in's real loopback listener and a scripted exchange,
// and a fake Ollama server on an ephemeral port; with screenshots of every state.

#include "../screens/ScreensFixture.h"
#include "../connections/ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"

#include "CoroHarness.h"
#include "FakeOllamaServer.h"
#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"
#include "Platform/StorageFolder.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScopedValueRollback>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace corvane::testing {
namespace {

using Access = MacWorkspaceTestAccess;

/// Records the pages the browser was asked to open.
struct RecordingBrowser final : UrlOpener {
  std::vector<QUrl> opened;
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
};

class ConnectionsTiers : public ScreensFixture {
protected:
  void SetUp() override {
    ScreensFixture::SetUp();
    configure();
  }

  /// Replaces the workspace by one over a real HTTP transport that finds Ollama on `ollamaPort`
  /// and signs in to OpenRouter through `browser` and `exchange`.
  void rebuild(quint16 ollamaPort, std::shared_ptr<UrlOpener> openRouterBrowser = nullptr, QUrl exchange = {}) {
    auto environment = harness.environment();
    environment.ollamaPort = ollamaPort;
    harness.model = std::make_unique<MacRouterWorkspaceModel>(harness.storage, harness.secrets, false, false,
                                                              harness.settings, std::make_shared<URLSessionTransport>(),
                                                              environment);
    workspace = harness.model.get();
    engine_->rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace);
    configure();
    if (openRouterBrowser) workspace->connections.urlOpener = std::move(openRouterBrowser);
    workspace->connections.openRouterExchangeEndpoint = std::move(exchange);
    test::runTask(workspace->bootstrap());
  }

  void configure() {
    workspace->connections.planDetector = tools.factory();
    workspace->connections.terminal = terminal;
    workspace->connections.urlOpener = browser;
    workspace->connections.lmStudioPort = test::closedPort();
    workspace->connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
    workspace->connections.openRouterTimeout = 2;
  }

  QQuickItem *screen(qreal width = 1000, qreal height = 2600) {
    QQuickItem *item = show("MacKeysView { nav: testNav; workspace: testWorkspace }", width, height);
    // The appear task: plans, then local engines.
    test::waitUntil([&] { return *tools.detections > 0 && !workspace->localEngines().empty(); },
                    std::chrono::seconds(10));
    settle();
    return item;
  }
  QQuickItem *named(const QString &name) {
    // Inside one look of `until` the window was just drawn: drawing it again shows nothing new.
    if (!justSettled_) settle();
    return find(name);
  }
  QQuickItem *named(QQuickItem *root, const char *name) { return root ? find(root, QString::fromLatin1(name)) : nullptr; }
  bool shown(const QString &name) {
    QQuickItem *item = named(name);
    return item && item->isVisible();
  }
  std::string text(QQuickItem *item) { return item ? item->property("text").toString().toStdString() : "(missing)"; }
  std::string text(const QString &name) { return text(named(name)); }
  bool until(const std::function<bool()> &done) {
    return QTest::qWaitFor([&] {
      settle();
      const QScopedValueRollback<bool> drawn(justSettled_, true);
      return done();
    }, 15000);
  }
  void clickNamed(const QString &name) {
    QQuickItem *item = named(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    ASSERT_TRUE(item->isVisible()) << name.toStdString();
    click(item);
    settle();
  }
  void type(const QString &value) {
    for (const QChar c : value) QTest::keyClick(window(), c.toLatin1());
    settle();
  }
  /// Empties a field and types `value` into it.
  void fill(const QString &name, const QString &value) {
    QQuickItem *field = named(name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    click(field);
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_Backspace);
    type(value);
  }
  std::string focused() {
    QQuickItem *item = window()->activeFocusItem();
    while (item && item->objectName().isEmpty()) item = item->parentItem();
    return item ? item->objectName().toStdString() : "(none)";
  }
  /// Plan states straight into the workspace (no detection), then the bots they bring.
  void plans(std::vector<MacPlanStatus> statuses, std::vector<MacPlanProfile> added = {},
             std::map<std::string, MacPlanState> states = {}) {
    Access::setAddedPlanProfiles(*workspace, std::move(added));
    Access::setPlanProfileStates(*workspace, std::move(states));
    Access::setPlanStatuses(*workspace, std::move(statuses));
    workspace->refreshBots();
    settle();
  }

  test::FakePlanTools tools;
  /// Set while `until` looks at the window it has just drawn.
  bool justSettled_ = false;
  std::shared_ptr<test::RecordingTerminal> terminal = std::make_shared<test::RecordingTerminal>();
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
};

TEST_F(ConnectionsTiers, PlanButtonsReachTheTerminalAndTheBrowser) {
  tools.install("gh");
  ASSERT_TRUE(screen());
  QQuickItem *claude = named(QStringLiteral("keys.plan.claude"));
  ASSERT_TRUE(claude);
  EXPECT_EQ(text(named(claude, "tag")), "Not installed");
  EXPECT_EQ(text(named(claude, "detail")), (MacPlanStatus{MacPlan::claude, MacPlanState::notInstalled}.message()));
  EXPECT_FALSE(shown(QStringLiteral("keys.plan.chat.claude")));

  clickNamed(QStringLiteral("keys.plan.install.claude"));
  ASSERT_EQ(browser->opened.size(), 1u);
  EXPECT_EQ(browser->opened[0].scheme().toStdString(), "https");
  clickNamed(QStringLiteral("keys.plan.install.chatGPT"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.plan.signin.copilot")); }));
  EXPECT_EQ(text(named(named(QStringLiteral("keys.plan.copilot")), "tag")), "Needs sign-in");
  clickNamed(QStringLiteral("keys.plan.signin.copilot"));
  EXPECT_EQ(terminal->commands,
            (std::vector<std::string>{"npm i -g @openai/codex && codex login", "gh auth login"}));

  // "Check again" detects again; signed in meanwhile, the row turns connected.
  tools.install("claude");
  tools.touch(".claude/.credentials.json");
  const int before = *tools.detections;
  clickNamed(QStringLiteral("keys.plans.refresh"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.plan.chat.claude")); }));
  EXPECT_GT(*tools.detections, before);
  EXPECT_EQ(text(named(named(QStringLiteral("keys.plan.claude")), "detail")),
            "1 account \u00b7 signed in through Claude Code");
  EXPECT_EQ(text(QStringLiteral("keys.plan.manage.claude")), "Manage");
  EXPECT_FALSE(shown(QStringLiteral("keys.plan.panel.claude")));

  // A slow check shows the busy mark of the button that started it, not the rows'. The probes
  // wait until the test has seen the mark, so a stalled event loop on a loaded machine cannot
  // let the whole check end before the mark's delay has passed.
  tools.gate->close();
  QElapsedTimer sinceClick;
  sinceClick.start();
  clickNamed(QStringLiteral("keys.plans.refresh"));
  // Only meaningful when the click itself returned before the mark's delay; a loaded machine
  // may take longer than that to deliver it.
  if (sinceClick.elapsed() < 250) {
    EXPECT_FALSE(shown(QStringLiteral("keys.plans.busy"))) << "not before the delay";
  }
  const bool busyShown = until([&] { return shown(QStringLiteral("keys.plans.busy")); });
  EXPECT_FALSE(shown(QStringLiteral("keys.plan.checkBusy.copilot")));
  tools.gate->open();
  ASSERT_TRUE(busyShown);
  ASSERT_TRUE(until([&] { return !shown(QStringLiteral("keys.plans.busy")); }));

  clickNamed(QStringLiteral("keys.plan.chat.claude"));
  EXPECT_EQ(nav.sectionName().toStdString(), "chat");
  EXPECT_EQ(workspace->activeBotID().toStdString(), "plan.claude");
}

TEST_F(ConnectionsTiers, TheAccountsPanelAddsSignsInAndRemovesProfiles) {
  ASSERT_TRUE(screen());
  tools.install("claude");
  tools.touch(".claude/.credentials.json");
  clickNamed(QStringLiteral("keys.plans.refresh"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.plan.manage.claude")); }));
  clickNamed(QStringLiteral("keys.plan.manage.claude"));
  ASSERT_TRUE(shown(QStringLiteral("keys.plan.panel.claude")));
  EXPECT_EQ(text(QStringLiteral("keys.plan.manage.claude")), "Done");
  QQuickItem *personal = named(QStringLiteral("keys.profile.claude.default"));
  ASSERT_TRUE(personal);
  EXPECT_EQ(text(named(personal, "folder")), "default location");
  EXPECT_EQ(named(QStringLiteral("keys.profile.remove.claude.default"))->isVisible(), false)
      << "the default profile has no remove button";

  // Bad input: the add button and the workspace's notices.
  QQuickItem *add = named(QStringLiteral("keys.profile.add"));
  fill(QStringLiteral("keys.profile.label"), QStringLiteral("  "));
  fill(QStringLiteral("keys.profile.dir"), QStringLiteral("~/.x"));
  EXPECT_FALSE(add->isEnabled()) << "blanks only";
  const std::string formNotice = "Give the account a name and the folder its CLI signs in to, such as ~/.claude-work.";
  struct Case {
    const char *label;
    const char *folder;
    std::string notice;
  };
  for (const Case &c : {Case{"Work", "work", formNotice}, Case{"Bob", "~bob/x", formNotice}}) {
    fill(QStringLiteral("keys.profile.label"), QString::fromLatin1(c.label));
    fill(QStringLiteral("keys.profile.dir"), QString::fromLatin1(c.folder));
    ASSERT_TRUE(add->isEnabled());
    clickNamed(QStringLiteral("keys.profile.add"));
    ASSERT_TRUE(until([&] { return text(QStringLiteral("keys.profile.notice")) == c.notice; })) << c.folder;
    EXPECT_EQ(text(QStringLiteral("keys.profile.dir")), c.folder) << "a refused add keeps the fields";
  }
  screenshot(QStringLiteral("keys-plans-notice"));

  // "Work" at ~/.claude-work, added with Return from the folder field.
  fill(QStringLiteral("keys.profile.label"), QStringLiteral("Work"));
  fill(QStringLiteral("keys.profile.dir"), QStringLiteral("~/.claude-work"));
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(until([&] { return named(QStringLiteral("keys.profile.claude.work")) != nullptr; }));
  ASSERT_TRUE(until([&] { return text(QStringLiteral("keys.profile.label")).empty(); }));
  EXPECT_EQ(text(QStringLiteral("keys.profile.dir")), "");
  EXPECT_FALSE(shown(QStringLiteral("keys.profile.notice")));
  for (const char *label : {"Work", "work!"}) {
    fill(QStringLiteral("keys.profile.label"), QString::fromLatin1(label));
    fill(QStringLiteral("keys.profile.dir"), QStringLiteral("~/.claude-two"));
    clickNamed(QStringLiteral("keys.profile.add"));
    ASSERT_TRUE(until([&] {
      return text(QStringLiteral("keys.profile.notice")) ==
             "Claude Plan already has an account called " + std::string(label) + ".";
    })) << label;
  }

  // The new profile signs in through a terminal with its folder as one quoted value.
  clickNamed(QStringLiteral("keys.profile.signin.claude.work"));
  ASSERT_EQ(terminal->commands.size(), 1u);
  EXPECT_EQ(terminal->commands[0], "CLAUDE_CONFIG_DIR='" + StorageFolder::home().string() + "/.claude-work' claude");
  QQuickItem *remove = named(QStringLiteral("keys.profile.remove.claude.work"));
  ASSERT_TRUE(remove && remove->isVisible());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(remove)->text(QAccessible::Name).toStdString(), "Remove Work");
  screenshot(QStringLiteral("keys-plans-panel"));

  // Removing the active profile's bot leaves the router on its automatic bot.
  Access::setPlanProfileStates(*workspace, {{"claude.work", MacPlanState::connected}});
  workspace->refreshBots();
  workspace->selectBot(QStringLiteral("plan.claude.work"));
  ASSERT_EQ(workspace->activeBotID().toStdString(), "plan.claude.work");
  clickNamed(QStringLiteral("keys.profile.remove.claude.work"));
  ASSERT_TRUE(until([&] { return named(QStringLiteral("keys.profile.claude.work")) == nullptr; }));
  EXPECT_EQ(workspace->activeBotID().toStdString(), "auto");
}

TEST_F(ConnectionsTiers, TabReachesThePanelInReadingOrder) {
  ASSERT_TRUE(screen());
  plans({{MacPlan::claude, MacPlanState::connected}}, {MacPlanProfile::custom(MacPlan::claude, "Work", "~/.claude-work")},
        {{"claude.work", MacPlanState::connected}});
  ASSERT_TRUE(shown(QStringLiteral("keys.plan.panel.claude")));
  // With both fields filled the add button is enabled and takes focus too.
  fill(QStringLiteral("keys.profile.label"), QStringLiteral("Team"));
  fill(QStringLiteral("keys.profile.dir"), QStringLiteral("~/.claude-team"));
  named(QStringLiteral("keys.plan.chat.claude"))->forceActiveFocus(Qt::TabFocusReason);
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(window(), Qt::Key_Tab);
    settle();
    order.push_back(focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"keys.plan.manage.claude", "keys.profile.remove.claude.work",
                                             "keys.profile.label", "keys.profile.dir", "keys.profile.add"}));
}

TEST_F(ConnectionsTiers, HostileTextsShowPlain) {
  const std::string markup = "<b>x</b><img src=\"y\">";
  ASSERT_TRUE(screen());
  plans({{MacPlan::claude, MacPlanState::connected}},
        {MacPlanProfile::custom(MacPlan::claude, markup, "/tmp/" + markup + std::string(200, 'z'))},
        {{"claude.bxbimgsrcy", MacPlanState::connected}});
  workspace->setNotice(QString::fromStdString(markup));
  Access::setLocalEngines(*workspace, {{"ollama", "Ollama", "", markup, true}});
  settle();
  QQuickItem *profile = named(QStringLiteral("keys.profile.claude.bxbimgsrcy"));
  ASSERT_TRUE(profile);
  for (QQuickItem *item : {named(profile, "label"), named(profile, "folder"), named(QStringLiteral("keys.profile.notice")),
                           named(named(named(QStringLiteral("keys.local.ollama")), "status"), "text")}) {
    ASSERT_TRUE(item);
    EXPECT_EQ(item->property("textFormat").toInt(), int(Qt::PlainText)) << item->objectName().toStdString();
    EXPECT_NE(text(item).find("<b>"), std::string::npos);
  }
  QQuickItem *folder = named(profile, "folder");
  EXPECT_TRUE(folder->property("truncated").toBool()) << "a long folder elides";
  hover(folder);
  QObject *tip = folder->findChild<QObject *>(QStringLiteral("folderTip"));
  ASSERT_TRUE(tip);
  EXPECT_TRUE(QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, 15000)) << "the full path shows on hover";
  EXPECT_EQ(tip->property("text").toString().toStdString(), "/tmp/" + markup + std::string(200, 'z'));
}

TEST_F(ConnectionsTiers, OpenRouterWaitingThenConnectedWithTheAccountsLine) {
  auto approving = std::make_shared<test::BrowserStub>("code-1");
  approving->follow = false;
  test::ExchangePeer peer("code-1", approving->challenge);
  rebuild(1, approving, peer.server.url(QStringLiteral("/api/v1/auth/keys")));
  ASSERT_TRUE(screen());
  EXPECT_EQ(text(QStringLiteral("keys.openrouter.connect")), "Connect with OpenRouter");
  EXPECT_FALSE(shown(QStringLiteral("keys.openrouter.accounts")));

  // Abandoned: the short time limit ends in the failure line and the button comes back.
  clickNamed(QStringLiteral("keys.openrouter.connect"));
  EXPECT_EQ(text(QStringLiteral("keys.openrouter.connect")), "Waiting for OpenRouter\u2026");
  EXPECT_FALSE(named(QStringLiteral("keys.openrouter.connect"))->isEnabled());
  screenshot(QStringLiteral("keys-openrouter-waiting"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.openrouter.error")); }));
  EXPECT_EQ(text(QStringLiteral("keys.openrouter.error")),
            "OpenRouter sign-in did not finish. You can paste a key from Discover instead.");
  EXPECT_EQ(text(QStringLiteral("keys.openrouter.connect")), "Connect with OpenRouter");
  EXPECT_TRUE(named(QStringLiteral("keys.openrouter.connect"))->isEnabled());
  screenshot(QStringLiteral("keys-openrouter-failed"));

  // Approved: the account appears with its chip, the button gives way to the tag. An approval
  // that comes back is never raced against the time limit.
  approving->follow = true;
  workspace->connections.openRouterTimeout = 600;
  clickNamed(QStringLiteral("keys.openrouter.connect"));
  EXPECT_FALSE(shown(QStringLiteral("keys.openrouter.error")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.openrouter.connected")); }));
  EXPECT_FALSE(shown(QStringLiteral("keys.openrouter.connect")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.accounts.openrouter")); }));
  const auto accounts = workspace->accounts(ProviderID::openrouter);
  ASSERT_EQ(accounts.size(), 1u);
  QQuickItem *chip = nullptr;
  ASSERT_TRUE(until([&] { return (chip = named(QStringLiteral("keys.chip.") + QString::fromStdString(accounts[0].id))); }));
  EXPECT_EQ(text(named(chip, "label")), "OpenRouter sign-in");
  EXPECT_TRUE(shown(QStringLiteral("keys.addaccount.openrouter")));
  screenshot(QStringLiteral("keys-openrouter-connected"));
}

TEST_F(ConnectionsTiers, OllamaWithoutItsModelSaysWhatIsMissing) {
  test::FakeOllamaServer ollama({"qwen2.5:7b"});
  ASSERT_TRUE(ollama.isListening()) << "port 11434 is taken";
  rebuild(quint16(ollama.baseURL().port()));
  ASSERT_TRUE(screen());
  const auto row = [&] { return named(QStringLiteral("keys.local.ollama")); };
  const auto status = [&] { return text(named(row(), "status")); };
  // The first probe may run out of time while the page is laid out under the sanitizers.
  for (int i = 0; i < 5 && (i == 0 || status() != "llama3.2 not installed"); ++i) {
    const int tags = ollama.tagsRequestCount();
    clickNamed(QStringLiteral("keys.local.refresh"));
    (void)until([&] { return ollama.tagsRequestCount() > tags && status() == "llama3.2 not installed"; });
  }
  ASSERT_EQ(status(), "llama3.2 not installed");
  QQuickItem *notice = named(row(), "notice");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_EQ(text(notice), "Ollama is running but has no llama3.2 model. Run `ollama pull llama3.2`, then check again.");
  EXPECT_EQ(named(row(), "status")->property("tone").toString().toStdString(), "neutral");
  screenshot(QStringLiteral("keys-tier2-ollama-model-missing"));

  // Pulled: the next refresh shows the engine ready and the notice gone.
  ollama.setModels({"llama3.2:latest"});
  clickNamed(QStringLiteral("keys.local.refresh"));
  EXPECT_TRUE(until([&] { return status() == "Instant"; }));
  EXPECT_FALSE(named(row(), "notice")->isVisible());
}

TEST_F(ConnectionsTiers, LocalRowsOfflineSwitchAndCustomEndpoint) {
  // Local engines are reached only on their own ports: the server takes Ollama's.
  test::FakeOllamaServer ollama({"llama3.2"});
  ASSERT_TRUE(ollama.isListening()) << "port 11434 is taken";
  rebuild(quint16(ollama.baseURL().port()));
  workspace->setOfflineMode(false);
  ASSERT_TRUE(screen());
  // "Refresh local runtimes" probes again (the first probe may run out of time while the page is
  // still being laid out under the sanitizers).
  const auto ollamaStatus = [&] { return text(named(named(QStringLiteral("keys.local.ollama")), "status")); };
  for (int i = 0; i < 5 && (i == 0 || ollamaStatus() != "Instant"); ++i) {
    const int tags = ollama.tagsRequestCount();
    clickNamed(QStringLiteral("keys.local.refresh"));
    (void)QTest::qWaitFor([&] {
      settle();
      return ollama.tagsRequestCount() > tags && ollamaStatus() == "Instant";
    }, 4000);
  }
  ASSERT_EQ(ollamaStatus(), "Instant");
  QQuickItem *ollamaTag = named(named(QStringLiteral("keys.local.ollama")), "status");
  EXPECT_EQ(ollamaTag->property("tone").toString().toStdString(), "green");
  for (const char *id : {"apple", "mlx", "lmstudio"}) {
    QQuickItem *row = named(QStringLiteral("keys.local.") + QLatin1String(id));
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(named(row, "status")->property("tone").toString().toStdString(), "neutral") << id;
  }
  EXPECT_EQ(text(named(named(QStringLiteral("keys.local.apple")), "title")), "Apple On-Device");

  // The offline switch writes the setting and follows it.
  clickNamed(QStringLiteral("offline.toggle"));
  EXPECT_TRUE(workspace->offlineMode());
  workspace->setOfflineMode(false);
  settle();
  EXPECT_FALSE(named(QStringLiteral("offline.toggle"))->property("checked").toBool());
  workspace->setOfflineMode(true);
  settle();
  EXPECT_TRUE(named(QStringLiteral("offline.toggle"))->property("checked").toBool());
  screenshot(QStringLiteral("keys-tier2-light"));

  // The custom endpoint's button opens the modal, then reads "+ Add endpoint" beside its chip.
  EXPECT_EQ(text(QStringLiteral("keys.custom.add")), "Add endpoint");
  EXPECT_FALSE(shown(QStringLiteral("keys.custom.accounts")));
  clickNamed(QStringLiteral("keys.custom.add"));
  EXPECT_TRUE(shown(QStringLiteral("keys.modal")));
  QTest::keyClick(window(), Qt::Key_Escape);
  test::runTask(workspace->saveKey(ProviderID::custom, "k-1", "Lab", std::string("http://127.0.0.1:9/v1")));
  ASSERT_TRUE(until([&] { return text(QStringLiteral("keys.custom.add")) == "+ Add endpoint"; }));
  EXPECT_TRUE(shown(QStringLiteral("keys.custom.accounts")));
  EXPECT_FALSE(shown(QStringLiteral("keys.addaccount.custom")));
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("keys-tier2-dark"));
}

TEST_F(ConnectionsTiers, PlansCardInItsThreeStates) {
  ASSERT_TRUE(screen(1000, 1400));
  plans({{MacPlan::claude, MacPlanState::connected}, {MacPlan::chatGPT, MacPlanState::needsSignIn}},
        {MacPlanProfile::custom(MacPlan::claude, "Work", "~/.claude-work")}, {{"claude.work", MacPlanState::connected}});
  EXPECT_EQ(text(named(named(QStringLiteral("keys.plan.claude")), "detail")), "2 accounts \u00b7 Personal, Work");
  EXPECT_TRUE(shown(QStringLiteral("keys.plan.panel.claude")));
  EXPECT_EQ(text(named(named(QStringLiteral("keys.plan.chatGPT")), "tag")), "Needs sign-in");
  EXPECT_EQ(text(named(named(QStringLiteral("keys.plan.gemini")), "tag")), "Not installed");
  screenshot(QStringLiteral("keys-plans-states"));
}

} // namespace
} // namespace corvane::testing
