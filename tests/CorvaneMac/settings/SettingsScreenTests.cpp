// The Settings screen in the whole main window (offscreen) over the composition root: temporary
// storage and settings file, an in-memory keyring, a gate over a fake transport and a scripted
// engine. Pages, rows, the column, every control of the main page, both cards, the security page
// and what outside text the page shows. Pages opened in the browser are recorded.

#include "../design/GuiFixture.h"
#include "../shell/ShellHarness.h"

#include "AppInfo.h"
#include "Auth/AccountCopy.h"
#include "Auth/AccountSessionStore.h"
#include "Corvane/App/Settings/MacSubscription.h"

#include <QDesktopServices>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

/// Records what the page hands to the browser.
class UrlRecorder : public QObject {
  Q_OBJECT

public:
  // Registering this object for both schemes makes QDesktopServices::openUrl call the `open` slot,
  // named here by string, so pages the screen opens are recorded and no browser starts.
  UrlRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
  }
  // Unregistering keeps a later fixture's openUrl from reaching this object once it is destroyed.
  ~UrlRecorder() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  }
  // The URLs in the order the screen asked to open them.
  std::vector<QUrl> opened;

public Q_SLOTS:
  void open(const QUrl &url) { opened.push_back(url); }
};

// Builds a connected-key account with only the fields the security page shows; `last4` may be
// passed empty to test the masked form.
MacAccount keyAccount(std::string id, ProviderID provider, std::string label, std::string last4 = "WXYZ") {
  MacAccount a;
  a.id = std::move(id);
  a.provider = provider;
  a.label = std::move(label);
  a.keyLast4 = std::move(last4);
  return a;
}

// Builds the whole main window for each test and drives the Settings screen with the mouse and
// keyboard, waiting on visibility rather than on fixed delays.
class SettingsScreen : public GuiFixture {
protected:
  /// The whole window at `width` by 760, in the Settings section. `email` signs the gate in from
  /// a stored session first (none: a guest).
  void open(int width = 1400, std::optional<std::optional<std::string>> email = std::nullopt,
            std::function<void(CorvaneMacApp::Environment &)> adjust = {}) {
    // `withGate` must be set before open(), because the environment is built from the harness
    // below.
    shell.withGate = withGate;
    // The outer optional chooses whether a stored session is written at all; the inner one is the
    // session's address, so an inner none is a signed-in account without an email.
    if (email) {
      const auto now = std::chrono::system_clock::now();
      // The session is written before the app is built, so the gate can restore it when it is
      // launched below.
      test::runTask(AccountSessionStore(shell.items, "ai.corvane.account.test")
                        .write(StoredSession("__Host-cv_session", "tok-settings", "acct_1", *email, now,
                                             now + std::chrono::hours(1))));
    }
    // The application style is prepared once; later tests in the process find a style name already
    // set and skip it.
    if (QQuickStyle::name().isEmpty()) MacDesign::prepareApplication();
    CorvaneMacApp::Environment environment = shell.environment();
    // `adjust` lets a test replace parts of the environment, such as the MCP host factory, before
    // the app takes ownership of it.
    if (adjust) adjust(environment);
    shell.app = std::make_unique<CorvaneMacApp>(std::move(environment));
    // QML warnings from the app's engine are collected into the fixture's list rather than only
    // printed.
    QObject::connect(&shell.app->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings_.append(error.toString());
    });
    window_ = shell.app->openWindow();
    ASSERT_NE(window_, nullptr) << shell.app->loadError().toStdString();
    // Only the width varies between tests; 760 is the fixed height.
    window_->resize(width, 760);
    window_->requestActivate();
    // Clicks and key presses need an exposed, active window, so both waits come before any
    // interaction.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    // Waiting for the gate's launch lets a stored session, if one was written, become the
    // signed-in account before the card is read.
    if (shell.app->gate()) test::runTask(shell.app->gate()->launched());
    nav().open(MacSection::settings);
    settle();
  }

  MacNavigation &nav() { return shell.app->nav(); }
  MacRouterWorkspaceModel &workspace() { return shell.app->workspace(); }

  // Polls until the named item exists and is visible. On timeout it returns whatever was last
  // found, which can be null or an invisible item, so callers assert on the result.
  QQuickItem *shown(const QString &name, QQuickItem *root = nullptr) {
    QQuickItem *item = nullptr;
    test::waitUntil([&] {
      settle();
      item = root ? find(root, name) : find(name);
      return item && item->isVisible();
    });
    return item;
  }
  // Returns "(missing)" instead of failing, so a comparison with the expected text reports the
  // problem.
  std::string text(const QString &name) {
    QQuickItem *item = shown(name);
    return item ? item->property("text").toString().toStdString() : "(missing)";
  }
  /// Every visible item under `root` with a "text" property, by its text.
  void texts(QQuickItem *root, std::vector<std::string> &out) {
    if (!root->isVisible()) return;
    const QVariant value = root->property("text");
    if (value.isValid()) out.push_back(value.toString().toStdString());
    for (QQuickItem *child : root->childItems()) texts(child, out);
  }
  // The first move goes one pixel to the left of the centre, so the second move is a real change
  // of position and hover events arrive even if the pointer already rested on the centre.
  void hover(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseMove(window_, centre - QPoint(1, 0));
    settle();
    QTest::mouseMove(window_, centre);
    settle();
  }
  /// The first item under `root` whose text is `text`.
  static QQuickItem *withText(QQuickItem *root, const QString &text) {
    if (root->property("text").toString() == text) return root;
    for (QQuickItem *child : root->childItems()) {
      if (QQuickItem *found = withText(child, text)) return found;
    }
    return nullptr;
  }
  /// Scrolls the main page so that `item` is in view.
  void reveal(QQuickItem *item) {
    QQuickItem *scroll = find(QStringLiteral("settings.scroll"));
    if (!scroll) scroll = find(QStringLiteral("security.scroll"));
    if (!scroll || !item) return;
    auto *flickable = scroll->property("contentItem").value<QQuickItem *>();
    if (!flickable) return;
    // The item's top in the coordinates of the flickable's content gives the contentY that would
    // put it at the top of the view.
    const qreal y = item->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
    const qreal bottom = flickable->property("contentHeight").toReal() - flickable->height();
    // Leaves 40 pixels above the item. The upper bound uses max(0, bottom) because std::clamp
    // needs low ≤ high, and content shorter than the view gives a negative bottom. For example, y
    // = 500, contentHeight 1200 and height 700 give bottom 500, so contentY becomes 460.
    flickable->setProperty("contentY", std::clamp(y - 40, 0.0, std::max(0.0, bottom)));
    settle();
  }
  // Asserts that the item appears, scrolls it into view, then clicks it, so controls below the
  // fold can be pressed.
  void press(const QString &name) {
    QQuickItem *item = shown(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    reveal(item);
    click(item);
    settle();
  }

  // True builds the app with an account gate; a test sets it false before open() to get the
  // gate-less guest card.
  bool withGate = true;
  test::ShellHarness shell;
  // Declared after the shell, so it is destroyed before it; URL handlers stay registered while the
  // app lives.
  UrlRecorder urls;
};

// The page shown follows nav().settingsPage(): the Settings shortcut keeps it, open() of another
// section resets it to main, and openChat() leaves it alone.
TEST_F(SettingsScreen, PagesFollowTheNavigation) {
  open();
  EXPECT_TRUE(shown(QStringLiteral("settings.main")));
  press(QStringLiteral("settings.security"));
  EXPECT_TRUE(shown(QStringLiteral("security.view")));
  // The Settings command keeps the page.
  QTest::keyClick(window_, Qt::Key_Comma, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(shown(QStringLiteral("security.view")));
  // Another section through `open` resets it; `openChat` does not.
  nav().open(QStringLiteral("chat"));
  nav().open(MacSection::settings);
  EXPECT_TRUE(shown(QStringLiteral("settings.main")));
  press(QStringLiteral("settings.security"));
  nav().openChat();
  nav().open(MacSection::settings);
  EXPECT_TRUE(shown(QStringLiteral("security.view")));
  press(QStringLiteral("security.back"));
  EXPECT_TRUE(shown(QStringLiteral("settings.main")));
  EXPECT_EQ(nav().settingsPage(), MacSettingsPage::main);
}

// Only rows that do something highlight on hover, and moving off a row clears its highlight.
TEST_F(SettingsScreen, RowsHighlightOnlyWithAnActionAndDrawTheirRules) {
  open();
  QQuickItem *security = shown(QStringLiteral("settings.security"));
  QQuickItem *about = shown(QStringLiteral("settings.row.about"));
  ASSERT_TRUE(security && about);
  reveal(security);
  hover(security);
  EXPECT_TRUE(security->property("highlighted").toBool());
  hover(about);
  EXPECT_FALSE(about->property("highlighted").toBool());
  EXPECT_FALSE(security->property("highlighted").toBool());
  // Clicking the version changes nothing.
  const auto section = nav().section();
  click(shown(QStringLiteral("settings.about")));
  EXPECT_EQ(nav().section(), section);
  EXPECT_EQ(nav().settingsPage(), MacSettingsPage::main);

  struct Row {
    const char *name;
    bool hairline;
  };
  // Each row's hairline visibility, as listed, is checked against the row's "hairline" child.
  for (const Row &row : {Row{"settings.row.appearance", true}, Row{"settings.row.sendWithEnter", false},
                         Row{"settings.row.privateOnly", true}, Row{"settings.row.keepHistory", false},
                         Row{"settings.security", true}, Row{"settings.row.about", false}}) {
    QQuickItem *item = find(QString::fromLatin1(row.name));
    ASSERT_TRUE(item) << row.name;
    EXPECT_EQ(find(item, QStringLiteral("hairline"))->isVisible(), row.hairline) << row.name;
  }
  // Without detail a row is still 52 high; a long detail wraps and makes it taller.
  QQuickItem *agents = find(QStringLiteral("settings.agents"));
  EXPECT_GE(find(agents, QStringLiteral("line"))->height(), 52);
  // Eight copies of the phrase are long enough to wrap the detail onto more than one line at this
  // width.
  agents->setProperty("detail", QString(QStringLiteral("A long detail line that keeps going ")).repeated(8));
  settle();
  QQuickItem *detail = find(agents, QStringLiteral("detail"));
  EXPECT_GT(detail->property("lineCount").toInt(), 1);
  // The row grows with the wrapped detail and keeps at least 20 pixels of room around it.
  EXPECT_GE(find(agents, QStringLiteral("line"))->height(), detail->height() + 20);
}

// The column's width is min(640, available - 56), centred in the space beside the rail, both
// without the inspector and with it at the least window width.
TEST_F(SettingsScreen, TheColumnIs640CentredWhenWideAndWithThePaneOpenAtTheLeastWidth) {
  open(1600);
  for (const bool withPane : {false, true}) {
    // Opening the inspector at the least width widens the window, so the screen beside the rail
    // keeps the room it has at that width and the column stays 640 wide.
    window_->resize(withPane ? 1040 : 1600, 760);
    shell.app->model().setInspectorPresented(withPane);
    settle();
    QQuickItem *column = shown(QStringLiteral("settings.column"));
    ASSERT_TRUE(column);
    const qreal available = column->width();
    // Any available width above 696 gives 696 - 56 = 640, so this check makes 640 the only
    // expected column width.
    EXPECT_GT(available, 696) << available;
    const qreal expected = std::min(640.0, available - 56);
    EXPECT_DOUBLE_EQ(column->property("columnWidth").toReal(), expected);
    QQuickItem *card = find(column, QStringLiteral("settings.account.card"));
    // The card starts half the spare width in from the column's left edge; for instance, 900
    // available gives (900 - 640) / 2 = 130.
    EXPECT_NEAR(card->mapToItem(column, QPointF(0, 0)).x(), (available - expected) / 2, 1) << withPane;
    EXPECT_NEAR(card->width(), expected, 0.5) << withPane;
  }
}

// The appearance buttons, the default answer mode, the private-only default and send-with-Enter
// each write their model.
TEST_F(SettingsScreen, AppearanceModeAndPrivateOnlyWriteTheModels) {
  open();
  auto &appearance = shell.app->appearance();
  // Starting from system mode makes the first press of Light a real change.
  appearance.setMode(MacAppearanceMode::system);
  settle();
  press(QStringLiteral("settings.appearance.light"));
  EXPECT_EQ(appearance.mode(), MacAppearanceMode::light);
  press(QStringLiteral("settings.appearance.dark"));
  EXPECT_TRUE(appearance.dark());
  press(QStringLiteral("settings.appearance.light"));
  EXPECT_FALSE(appearance.dark());

  // Opening the page changed neither the chat's mode nor its switch.
  workspace().setRouteMode(RouteMode::manual);
  workspace().setPrivateOnly(true);
  nav().open(QStringLiteral("chat"));
  nav().open(MacSection::settings);
  settle();
  EXPECT_EQ(workspace().routeMode(), RouteMode::manual);
  EXPECT_TRUE(workspace().privateOnly());
  QQuickItem *modes = shown(QStringLiteral("settings.defaultMode"));
  ASSERT_TRUE(modes);
  reveal(modes);
  // The mode control's segments have no object names, so the "Best" segment is found by its text.
  QQuickItem *best = withText(modes, QStringLiteral("Best"));
  ASSERT_TRUE(best);
  click(best);
  EXPECT_EQ(workspace().defaultAnswerMode(), RouteMode::best);
  // Choosing a default answer mode also switches the current chat's route mode to it.
  EXPECT_EQ(workspace().routeMode(), RouteMode::best);

  press(QStringLiteral("settings.privateOnlyDefault"));
  EXPECT_TRUE(workspace().privateOnlyByDefault());
  press(QStringLiteral("settings.privateOnlyDefault"));
  EXPECT_FALSE(workspace().privateOnlyByDefault());
  // Turning the default off also leaves the current chat's private-only switch off.
  EXPECT_FALSE(workspace().privateOnly());
  const bool enter = workspace().sendWithEnter();
  press(QStringLiteral("settings.sendWithEnter"));
  EXPECT_EQ(workspace().sendWithEnter(), !enter);
}

// Turning history off empties the rail's recents while the chat on screen keeps every turn.
TEST_F(SettingsScreen, HistoryOffEmptiesTheRecentsAndKeepsTheTranscript) {
  // Consent is granted before the window opens, so the bootstrap it starts sees it.
  shell.grantConsent();
  open();
  test::runTask(shell.app->bootstrapApplication());
  // The window has started the workspace's bootstrap; a second call would return before that run
  // has read the consent, so the send waits for the run itself.
  ASSERT_TRUE(test::waitUntil(
      [&] { return shell.app->commands().bootstrapsRunning() == 0 && workspace().isReady(); }));
  ASSERT_TRUE(workspace().submit(QStringLiteral("Hello")));
  // The send has reached the scripted engine once a stream exists; that stream is then fed one
  // delta and finished.
  ASSERT_TRUE(test::waitUntil([&] { return !shell.engine->streams.empty(); }));
  shell.engine->last().yield(ChatEvent::delta("Hi there"));
  shell.engine->last().finish();
  ASSERT_TRUE(test::waitUntil([&] { return !workspace().isSending(); }, std::chrono::seconds(30)));
  // A saved chat in the rail's recents besides the one on screen.
  const WallTime updated(std::chrono::milliseconds(1'765'000'000'000));
  workspace().recentList()->setConversations(
      {StoredConversation{"c-older", "local", "auto", "Older chat", updated, updated}});
  ASSERT_FALSE(workspace().recents().empty());
  const auto turns = workspace().turns().size();
  press(QStringLiteral("settings.keepHistory"));
  EXPECT_FALSE(workspace().keepChatHistory());
  // The recents are cleared asynchronously, so the test waits rather than checking at once.
  EXPECT_TRUE(test::waitUntil([&] { return workspace().recents().empty(); }));
  EXPECT_EQ(workspace().turns().size(), turns);
}

// The More rows switch section: Discover with its query cleared, Agents with the settings page
// left on main, and Setup showing the setup flow while the section stays on Settings.
TEST_F(SettingsScreen, MoreRowsOpenDiscoverAgentsAndSetup) {
  open();
  workspace().setDiscoverQuery(QStringLiteral("llama"));
  press(QStringLiteral("settings.discover"));
  EXPECT_EQ(nav().section(), MacSection::discover);
  EXPECT_EQ(workspace().discoverQuery(), QString());

  nav().open(MacSection::settings);
  press(QStringLiteral("settings.security"));
  // Moving the page back and forth through nav only before pressing Agents checks that the page
  // ends on main whatever came before.
  nav().setSettingsPage(MacSettingsPage::main);
  nav().setSettingsPage(MacSettingsPage::security);
  nav().setSettingsPage(MacSettingsPage::main);
  press(QStringLiteral("settings.agents"));
  EXPECT_EQ(nav().section(), MacSection::agents);
  EXPECT_EQ(nav().settingsPage(), MacSettingsPage::main);

  nav().open(MacSection::settings);
  press(QStringLiteral("settings.setup"));
  EXPECT_TRUE(nav().showSetup());
  EXPECT_EQ(nav().section(), MacSection::settings);
}

// Tab moves from the last Privacy switch through later controls to the More rows, focus highlights
// the row, and Return runs its action.
TEST_F(SettingsScreen, KeyboardReachesTheRowsAndRunsThem) {
  open();
  QQuickItem *keepHistory = shown(QStringLiteral("settings.keepHistory"));
  ASSERT_TRUE(keepHistory);
  keepHistory->forceActiveFocus(Qt::TabFocusReason);
  // After the last switch of "Privacy" come the spend cap's controls, then the "More" rows.
  QString focused;
  // At most 20 Tab presses, so a focus chain that never reaches the button ends in a failed
  // assertion instead of a hang.
  for (int i = 0; i < 20 && focused != u"settings.security.button"; ++i) {
    QTest::keyClick(window_, Qt::Key_Tab);
    focused = window_->activeFocusItem() ? window_->activeFocusItem()->objectName() : QString();
  }
  ASSERT_EQ(focused, QStringLiteral("settings.security.button"));
  // Keyboard focus on the row's button highlights the row, as hovering does.
  EXPECT_TRUE(find(QStringLiteral("settings.security"))->property("highlighted").toBool());
  QTest::keyClick(window_, Qt::Key_Tab);
  EXPECT_EQ(window_->activeFocusItem()->objectName(), QStringLiteral("settings.setup.button"));
  QTest::keyClick(window_, Qt::Key_Return);
  EXPECT_TRUE(nav().showSetup());
}

/// `item` lies whole inside the window and inside every clipping item around it.
bool shownWhole(QQuickItem *item) {
  const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(0.5, 0.5, -0.5, -0.5);
  for (QQuickItem *around = item->parentItem(); around; around = around->parentItem()) {
    if (around->clip() && !around->mapRectToScene(QRectF(0, 0, around->width(), around->height())).contains(rect))
      return false;
  }
  return QRectF(QPointF(0, 0), item->window()->size()).contains(rect);
}

// At 1040 by 680 with 30 keys, each Tab or Shift+Tab stop inside the settings page must be fully
// visible, and both directions must reach every revoke button.
TEST_F(SettingsScreen, EveryTabStepOfBothPagesStaysInViewAndReachesEveryRevoke) {
  open(1040);
  window_->resize(1040, 680);
  std::vector<MacAccount> accounts;
  for (int i = 0; i < 30; ++i)
    accounts.push_back(keyAccount("acct_" + std::to_string(i), ProviderID::groq, "Key " + std::to_string(i)));
  workspace().setAccounts(accounts);
  settle();

  // Tabs forward (or back) `steps` times from `start`; every focused item inside the page must be
  // shown whole. The objectNames reached, in order.
  const auto walk = [&](QQuickItem *start, int steps, bool back) {
    std::vector<QString> reached;
    QQuickItem *page = find(QStringLiteral("settings.page"));
    start->forceActiveFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    for (int i = 0; i < steps; ++i) {
      QTest::keyClick(window_, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      settle();
      QQuickItem *focus = window_->activeFocusItem();
      if (!focus || !page->isAncestorOf(focus)) continue;
      EXPECT_TRUE(shownWhole(focus)) << "step " << i + 1 << ": " << focus->objectName().toStdString();
      reached.push_back(focus->objectName());
    }
    return reached;
  };
  const auto has = [](const std::vector<QString> &names, const QString &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  // Forty steps from the main view are enough to pass both the Agents and Security buttons.
  const std::vector<QString> main = walk(shown(QStringLiteral("settings.view")), 40, false);
  EXPECT_TRUE(has(main, QStringLiteral("settings.agents.button")));
  EXPECT_TRUE(has(main, QStringLiteral("settings.security.button")));

  nav().setSettingsPage(MacSettingsPage::security);
  QQuickItem *back = shown(QStringLiteral("security.back"));
  ASSERT_TRUE(back);
  const std::vector<QString> forward = walk(back, 45, false);
  // Where the forward walk ended is not this test's business: the page is scrolled to its end,
  // which makes the last key's row, and the walk back starts there.
  QQuickItem *scroll = find(QStringLiteral("security.scroll"));
  ASSERT_TRUE(scroll);
  auto *content = scroll->property("contentItem").value<QQuickItem *>();
  ASSERT_TRUE(content);
  // Scrolling to the end brings the last key's row into view, so the backward walk starts from a
  // button that exists and is shown.
  content->setProperty("contentY", std::max(0.0, content->property("contentHeight").toReal() - content->height()));
  settle();
  QQuickItem *lastRevoke = shown(QStringLiteral("security.revoke.acct_29"));
  ASSERT_TRUE(lastRevoke);
  const std::vector<QString> backward = walk(lastRevoke, 45, true);
  for (int i = 0; i < 30; ++i) {
    const QString revoke = QStringLiteral("security.revoke.acct_%1").arg(i);
    EXPECT_TRUE(has(forward, revoke)) << "Tab reaches " << revoke.toStdString();
    // acct_29 is skipped backward because the walk starts focused on it and records only items
    // reached after a key press.
    if (i < 29) {
      EXPECT_TRUE(has(backward, revoke)) << "Shift+Tab reaches " << revoke.toStdString();
    }
  }
}

// Without a gate the card shows the guest status, Sign in is disabled, and no email line is
// visible.
TEST_F(SettingsScreen, GuestCardWithoutAGateHasSignInOff) {
  withGate = false;
  open();
  EXPECT_TRUE(shown(QStringLiteral("settings.account.status")));
  QQuickItem *signIn = shown(QStringLiteral("settings.account.signin"));
  ASSERT_TRUE(signIn);
  EXPECT_FALSE(signIn->isEnabled());
  EXPECT_FALSE(find(QStringLiteral("settings.account.email"))->isVisible());
}

TEST_F(SettingsScreen, SignedInCardTrimsTheAddressAndSignsOutAtOnce) {
  // The address is given with surrounding spaces; the card must show it trimmed.
  open(1400, std::optional<std::string>(" a@b.c "));
  EXPECT_EQ(text(QStringLiteral("settings.account.email")), "Signed in as a@b.c");
  EXPECT_FALSE(find(QStringLiteral("settings.account.status"))->isVisible());
  screenshot(QStringLiteral("settings-main-signed-in-light"));
  shell.app->appearance().setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("settings-main-signed-in-dark"));

  QQuickItem *remove = shown(QStringLiteral("settings.account.delete"));
  QQuickItem *upgrade = shown(QStringLiteral("settings.subscription.upgrade"));
  ASSERT_TRUE(remove && upgrade);
  // Each button is enabled only when its URL exists in this build.
  EXPECT_EQ(remove->isEnabled(), AccountCopy::deleteAccountURL().has_value());
  EXPECT_EQ(upgrade->isEnabled(), MacSubscription::upgradeURL().has_value());
  click(remove);
  click(upgrade);
  std::vector<QUrl> expected;
  if (const auto url = AccountCopy::deleteAccountURL()) expected.push_back(*url);
  if (const auto url = MacSubscription::upgradeURL()) expected.push_back(*url);
  // Only URLs that exist are expected, in the order the two buttons were clicked.
  EXPECT_EQ(urls.opened, expected);
  // Opening the delete page does not sign the account out.
  EXPECT_TRUE(shell.app->gate()->account().has_value()); // deleting happens on the web page

  // Sign out takes effect at once: the guest status returns and the gate has no account.
  press(QStringLiteral("settings.account.signout"));
  EXPECT_TRUE(shown(QStringLiteral("settings.account.status")));
  EXPECT_FALSE(shell.app->gate()->account().has_value());
}

// The current plan and three paid tiers are listed with their names and prices; only the last tier
// hides its hairline, and each row is at least 38 high.
TEST_F(SettingsScreen, SubscriptionCardListsTheTiers) {
  open();
  EXPECT_EQ(text(QStringLiteral("settings.subscription.current")), "Corvane Free \u00b7 300 calls a day");
  struct Tier {
    const char *name;
    const char *price;
    bool hairline;
  };
  const std::vector<Tier> tiers = {
      {"Light", "$9.99 a month", true}, {"Medium", "$19.99 a month", true}, {"Heavy", "$29.99 a month", false}};
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    QQuickItem *row = shown(QStringLiteral("settings.subscription.tier.%1").arg(i));
    ASSERT_TRUE(row);
    EXPECT_EQ(find(row, QStringLiteral("name"))->property("text").toString().toStdString(), tiers[i].name);
    EXPECT_EQ(find(row, QStringLiteral("price"))->property("text").toString().toStdString(), tiers[i].price);
    EXPECT_EQ(find(row, QStringLiteral("hairline"))->isVisible(), tiers[i].hairline);
    EXPECT_GE(row->height(), 38);
  }
  EXPECT_TRUE(shown(QStringLiteral("settings.account.status")));
  screenshot(QStringLiteral("settings-main-guest-light"));
  shell.app->appearance().setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("settings-main-guest-dark"));
}

// Markup in the email and in key labels is shown as literal plain text.
TEST_F(SettingsScreen, MarkupInOutsideTextShowsLiterally) {
  open(1400, std::optional<std::string>("<b>x</b><img src=\"q.png\">@b.c"));
  QQuickItem *email = shown(QStringLiteral("settings.account.email"));
  ASSERT_TRUE(email);
  EXPECT_EQ(email->property("text").toString(), QStringLiteral("Signed in as <b>x</b><img src=\"q.png\">@b.c"));
  EXPECT_EQ(email->property("textFormat").toInt(), 0 /* Text.PlainText */);

  workspace().setAccounts({keyAccount("acct_m", ProviderID::groq, "<img src=\"w.png\">"),
                           keyAccount("acct_n", ProviderID::groq, "<b>bold</b>")});
  nav().setSettingsPage(MacSettingsPage::security);
  QQuickItem *row = shown(QStringLiteral("security.key.acct_m"));
  ASSERT_TRUE(row);
  QQuickItem *title = find(row, QStringLiteral("title"));
  // The title joins the provider name and the label with a middle dot.
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Groq \u00b7 <img src=\"w.png\">"));
  EXPECT_EQ(title->property("textFormat").toInt(), 0);
}

// The MCP rows show the running server on loopback, with its endpoint and the need for a bearer
// token, and no visible text anywhere contains the token itself.
TEST_F(SettingsScreen, SecurityRowsFollowTheMcpServerAndNeverShowTheToken) {
  open();
  nav().setSettingsPage(MacSettingsPage::security);
  // Reads the status row's "value" child; the row's own text holds no status.
  auto status = [&] { return find(find(QStringLiteral("security.mcp.status")), QStringLiteral("value"))->property("text").toString().toStdString(); };
  ASSERT_TRUE(shown(QStringLiteral("security.mcp.status")));
  // The window's start-up may already be starting the server: read the three rows at one moment.
  const std::string before = status();
  const std::string endpointBefore = find(QStringLiteral("security.mcp.endpoint"))->property("text").toString().toStdString();
  const std::string bearerBefore = find(QStringLiteral("security.mcp.bearer"))->property("text").toString().toStdString();
  // If start-up is still running when the rows are read, the endpoint and bearer rows must already
  // read as not running.
  if (before == "Starting") {
    EXPECT_EQ(endpointBefore, "Not running");
    EXPECT_EQ(bearerBefore, "None");
  }
  // Starts the server directly only if the window's own start-up has not produced a host within
  // five seconds.
  if (!test::waitUntil([&] { return shell.app->model().mcpHost() != nullptr; }, std::chrono::seconds(5))) {
    test::runTask(shell.app->model().startEmbeddedMCP());
  }
  settle();
  ASSERT_TRUE(shell.app->model().mcpHost());
  EXPECT_EQ(status(), "Running on 127.0.0.1");
  const std::string endpoint = text(QStringLiteral("security.mcp.endpoint"));
  EXPECT_EQ(endpoint, *shell.app->model().mcpEndpoint());
  // rfind with position 0 matches only at the start, so this checks that the endpoint begins with
  // the loopback URL.
  EXPECT_EQ(endpoint.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(text(QStringLiteral("security.mcp.bearer")), "Required");
  const std::string token = shell.app->model().mcpHost()->server().bearerToken();
  ASSERT_FALSE(token.empty());
  std::vector<std::string> all;
  texts(window_->contentItem(), all);
  // Every visible text is searched for the token, not only the security rows.
  for (const auto &t : all) EXPECT_EQ(t.find(token), std::string::npos) << "a text shows the bearer token";

  // No gateway host in this build: the block says so and Copy is off.
  if (QString::fromStdString(AppInfo::gatewayBaseURL().value_or("")).isEmpty()) {
    EXPECT_EQ(text(QStringLiteral("settings.endpoint")), "Not set in this build");
    EXPECT_FALSE(shown(QStringLiteral("security.copy"))->isEnabled());
  }
}

TEST_F(SettingsScreen, SecurityShowsUnavailableWhenTheServerCannotStart) {
  // The host factory throws, so starting the embedded server fails and the rows must show
  // Unavailable, Not running and None.
  open(1400, std::nullopt, [](CorvaneMacApp::Environment &environment) {
    environment.hostFactory = [](EmbeddedSnapshotProvider) -> std::shared_ptr<EmbeddedMCPHost> {
      throw std::runtime_error("no listener");
    };
  });
  test::runTask(shell.app->model().startEmbeddedMCP());
  nav().setSettingsPage(MacSettingsPage::security);
  ASSERT_TRUE(shown(QStringLiteral("security.mcp.status")));
  EXPECT_EQ(find(find(QStringLiteral("security.mcp.status")), QStringLiteral("value"))->property("text").toString(),
            QStringLiteral("Unavailable"));
  EXPECT_EQ(text(QStringLiteral("security.mcp.endpoint")), "Not running");
  EXPECT_EQ(text(QStringLiteral("security.mcp.bearer")), "None");
}

// With 80 keys, rows well below the view are not built; scrolling to the end shows the last row
// whole, and its revoke still arms.
TEST_F(SettingsScreen, ALongKeyListMakesTheRowsInViewAndScrollingReachesTheLast) {
  open();
  std::vector<MacAccount> accounts;
  for (int i = 0; i < 80; ++i)
    accounts.push_back(keyAccount("acct_" + std::to_string(i), ProviderID::groq, "Key " + std::to_string(i)));
  workspace().setAccounts(accounts);
  nav().setSettingsPage(MacSettingsPage::security);
  ASSERT_TRUE(shown(QStringLiteral("security.key.acct_0")));
  const auto rowsMade = [&] {
    int rows = 0;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->objectName().startsWith(QStringLiteral("security.key.acct_"))) ++rows;
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return rows;
  };
  // Fewer than 30 row items means the list creates its rows only near the view.
  EXPECT_LT(rowsMade(), 30) << "rows far below the view are not made";

  auto *flickable = find(QStringLiteral("security.scroll"))->property("contentItem").value<QQuickItem *>();
  ASSERT_TRUE(flickable);
  // The list is long enough that the end offset is positive, so no clamp is needed here.
  flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
  settle();
  QQuickItem *last = shown(QStringLiteral("security.key.acct_79"));
  ASSERT_TRUE(last);
  const QRectF inView = last->mapRectToItem(flickable, QRectF(0, 0, last->width(), last->height()));
  EXPECT_GE(inView.top(), 0);
  EXPECT_LE(inView.bottom(), flickable->height());
  // The last key row hides its hairline.
  EXPECT_FALSE(find(last, QStringLiteral("hairline"))->isVisible());
  EXPECT_LT(rowsMade(), 30);
  press(QStringLiteral("security.revoke.acct_79"));
  EXPECT_TRUE(shown(QStringLiteral("security.confirm.acct_79")));
}

// Only one row can be armed at a time, re-entering the page disarms rows and resets Copy, and
// confirming disarms at once.
TEST_F(SettingsScreen, ConnectedKeysArmOneRowAtATimeAndStartFreshOnReentry) {
  open();
  nav().setSettingsPage(MacSettingsPage::security);
  EXPECT_TRUE(shown(QStringLiteral("security.keys.empty")));
  workspace().setAccounts({keyAccount("acct_a", ProviderID::groq, "Work"), keyAccount("acct_b", ProviderID::groq, "Personal"),
                           keyAccount("acct_c", ProviderID::openai, "Personal", "")});
  settle();
  EXPECT_FALSE(find(QStringLiteral("security.keys.empty"))->isVisible());
  EXPECT_EQ(find(shown(QStringLiteral("security.key.acct_a")), QStringLiteral("title"))->property("text").toString(),
            QStringLiteral("Groq \u00b7 Work"));
  EXPECT_EQ(find(shown(QStringLiteral("security.key.acct_c")), QStringLiteral("masked"))->property("text").toString(),
            QStringLiteral("\u2022\u2022\u2022\u2022"));
  EXPECT_FALSE(find(find(QStringLiteral("security.key.acct_c")), QStringLiteral("hairline"))->isVisible());
  EXPECT_TRUE(find(find(QStringLiteral("security.key.acct_b")), QStringLiteral("hairline"))->isVisible());

  press(QStringLiteral("security.revoke.acct_a"));
  EXPECT_TRUE(shown(QStringLiteral("security.confirm.acct_a")));
  press(QStringLiteral("security.revoke.acct_b"));
  // Arming a second row disarms the first and shows its Revoke again.
  EXPECT_FALSE(find(QStringLiteral("security.confirm.acct_a"))->isVisible());
  EXPECT_TRUE(find(QStringLiteral("security.revoke.acct_a"))->isVisible());
  EXPECT_TRUE(shown(QStringLiteral("security.confirm.acct_b")));
  screenshot(QStringLiteral("settings-security-armed"));
  press(QStringLiteral("security.cancel.acct_b"));
  EXPECT_TRUE(shown(QStringLiteral("security.revoke.acct_b")));

  // Armed and copied do not outlive the page.
  press(QStringLiteral("security.revoke.acct_c"));
  // Leaving and re-entering the security page clears the armed row and the copied state.
  press(QStringLiteral("security.back"));
  press(QStringLiteral("settings.security"));
  EXPECT_TRUE(shown(QStringLiteral("security.revoke.acct_c")));
  EXPECT_FALSE(find(QStringLiteral("security.confirm.acct_c"))->isVisible());
  EXPECT_EQ(text(QStringLiteral("security.copy")), "Copy");

  // Confirm disarms at once; without an open vault the workspace keeps the row.
  press(QStringLiteral("security.revoke.acct_c"));
  press(QStringLiteral("security.confirm.acct_c"));
  // Without an open vault the revoke does not remove the account, so the row stays, back in its
  // disarmed state.
  EXPECT_TRUE(shown(QStringLiteral("security.revoke.acct_c")));
}

} // namespace
} // namespace corvane::testing

#include "SettingsScreenTests.moc"
