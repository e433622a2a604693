// The settings screen's view-local state and fixed data: the version line and gateway address of
// the build, the main page's following of the defaults, the security page's rows, revoke and
// copy, and the account card over a real gate and a fake account service.

#include "../../CorvaneNet/accountgate/GateFixture.h"
#include "../workspace/WorkspaceFixture.h"

#include "AppInfo.h"
#include "Auth/AccountCopy.h"
#include "Auth/ProviderSignIn.h"
#include "Corvane/App/Settings/AccountCardState.h"
#include "Corvane/App/Settings/MacSubscription.h"
#include "Corvane/App/Settings/SecurityPageState.h"
#include "Corvane/App/Settings/SettingsPageState.h"
#include "Corvane/App/Setup/SetupState.h"
#include "CoroHarness.h"
#include "Platform/OneShot.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(AppInfo, VersionLineFallsBackPerPart) {
  struct Case {
    const char *shortVersion;
    const char *build;
    const char *line;
  };
  const std::vector<Case> cases = {
      {"2.3", "57", "Version 2.3 (57)"},
      {"2.3", "", "Version 2.3 (14)"},
      {"", "57", "Version 1.0 (57)"},
      {"", "", "Version 1.0 (14)"},
  };
  // Each case's expected line is also streamed as the failure message, so a failing row names
  // itself in the output.
  for (const auto &c : cases) EXPECT_EQ(AppInfo::versionLine(c.shortVersion, c.build), c.line) << c.line;
}

TEST(AppInfo, GatewayAddressOnlyFromABareHostName) {
  struct Case {
    const char *host;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"gateway.example.com", "https://gateway.example.com/v1"},
      {"localhost", "https://localhost/v1"},
      {"", std::nullopt},
      {"https://gateway.example.com", std::nullopt},
      {"gateway.example.com:8443", std::nullopt},
      {"gateway.example.com/v2", std::nullopt},
      {"user@gateway.example.com", std::nullopt},
      {"gate way.example.com", std::nullopt},
      {"gateway..example.com", std::nullopt},
      {"-gateway.example.com", std::nullopt},
      {"<b>x</b>", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(AppInfo::gatewayBaseURL(c.host), c.url) << c.host;
}

// The plan line and the three tiers are fixed values. SettingsPageState::tiers returns the same
// tiers as QVariant maps, and each price gains " a month".
TEST(MacSubscription, FixedPlanLineAndTiers) {
  EXPECT_EQ(MacSubscription::currentLine(), "Corvane Free \u00b7 300 calls a day");
  const std::vector<MacSubscription::Tier> expected = {{"Light", "$9.99"}, {"Medium", "$19.99"}, {"Heavy", "$29.99"}};
  EXPECT_EQ(MacSubscription::tiers(), expected);
  // The pricing page exists exactly when the build names its web application.
  EXPECT_EQ(MacSubscription::upgradeURL().has_value(), AccountCopy::deleteAccountURL().has_value());
  // The pricing path is checked only when the build defines an upgrade address, so the test passes
  // on builds with or without one.
  if (const auto url = MacSubscription::upgradeURL()) {
    EXPECT_TRUE(url->path().endsWith(QStringLiteral("/pricing")));
  }
  const QVariantList tiers = SettingsPageState::tiers();
  ASSERT_EQ(tiers.size(), 3);
  // Index 2 is the Heavy tier: its "$29.99" becomes "$29.99 a month" in the page's map.
  EXPECT_EQ(tiers[2].toMap().value(QStringLiteral("price")).toString(), QStringLiteral("$29.99 a month"));
}

// MARK: Main page

class SettingsPage : public ::testing::Test {
protected:
  // The ini file lives in a fresh temporary folder, so each test starts with no stored appearance.
  // The store is built after the settings because it is given the QSettings object by reference.
  void SetUp() override {
    workspace = &harness.make();
    settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    appearance = std::make_unique<MacAppearanceStore>(*settings);
  }

  // Wires the workspace, the appearance store and the navigation into a new page. Tests that check
  // what opening the page does make their workspace changes before calling this.
  std::unique_ptr<SettingsPageState> makePage() {
    auto page = std::make_unique<SettingsPageState>();
    page->setWorkspace(workspace);
    page->setAppearance(appearance.get());
    page->setNav(&nav);
    return page;
  }

  // The harness owns the workspace model. The workspace field below only borrows it and is valid
  // for the harness's lifetime.
  test::WorkspaceHarness harness;
  MacRouterWorkspaceModel *workspace = nullptr;
  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<MacAppearanceStore> appearance;
  MacNavigation nav;
};

// Each case starts with a current mode that differs from the default, and with private-only on
// while its default is off. For example, in the first case the chat is on fast with default
// autoSave; choosing best as the new default moves the chat to best.
TEST_F(SettingsPage, ANewDefaultModeSwitchesTheChatButOpeningWritesNothing) {
  struct Case {
    RouteMode current;
    RouteMode defaultBefore;
    RouteMode chosen;
  };
  const std::vector<Case> cases = {
      {RouteMode::fast, RouteMode::autoSave, RouteMode::best},
      {RouteMode::manual, RouteMode::autoSave, RouteMode::fast},
      {RouteMode::orchestrate, RouteMode::best, RouteMode::autoSave},
      {RouteMode::offline, RouteMode::fast, RouteMode::best},
  };
  // All cases share one workspace. Each iteration builds a fresh page, and the previous one is
  // destroyed at the end of the loop body, before the next case's writes.
  for (const auto &c : cases) {
    workspace->setDefaultAnswerMode(c.defaultBefore);
    workspace->setRouteMode(c.current);
    workspace->setPrivateOnlyByDefault(false);
    workspace->setPrivateOnly(true);
    auto page = makePage();
    // Opening the page leaves the chat's mode and switch as they were.
    EXPECT_EQ(workspace->routeMode(), c.current);
    EXPECT_TRUE(workspace->privateOnly());
    workspace->setDefaultAnswerMode(c.chosen);
    EXPECT_EQ(workspace->routeMode(), c.chosen);
  }
}

// While a page exists, private-only tracks its default in both directions. The spy counts exactly
// two privateOnlyChanged signals: one for true→false and one for false→true.
TEST_F(SettingsPage, PrivateOnlyFollowsItsDefaultBothWays) {
  workspace->setPrivateOnlyByDefault(true);
  workspace->setPrivateOnly(true);
  auto page = makePage();
  QSignalSpy writes(workspace, &MacRouterWorkspaceModel::privateOnlyChanged);
  workspace->setPrivateOnlyByDefault(false);
  EXPECT_FALSE(workspace->privateOnly());
  workspace->setPrivateOnlyByDefault(true);
  EXPECT_TRUE(workspace->privateOnly());
  EXPECT_EQ(writes.count(), 2);
  // Once the page is gone the chat no longer follows.
  page.reset();
  workspace->setPrivateOnlyByDefault(false);
  // After the page is reset, the default is false but the switch stays true. This shows the
  // following was tied to the page's lifetime.
  EXPECT_TRUE(workspace->privateOnly());
}

// Both system and light are shown as "light"; only dark is shown as "dark". chooseAppearance
// writes through the store into the ini file under settingsKey.
TEST_F(SettingsPage, AppearanceShowsDarkOnlyForDarkAndStoresTheChoice) {
  auto page = makePage();
  for (const auto &[mode, shown] : std::vector<std::pair<MacAppearanceMode, const char *>>{
           {MacAppearanceMode::system, "light"}, {MacAppearanceMode::light, "light"}, {MacAppearanceMode::dark, "dark"}}) {
    appearance->setMode(mode);
    EXPECT_EQ(page->appearanceSelection(), QString::fromLatin1(shown));
  }
  appearance->setMode(MacAppearanceMode::system);
  page->chooseAppearance(QStringLiteral("light"));
  EXPECT_EQ(settings->value(QString::fromLatin1(MacAppearanceStore::settingsKey)).toString(), QStringLiteral("light"));
  page->chooseAppearance(QStringLiteral("system")); // not offered here
  // Because "system" is ignored, the mode stays at the light value chosen just before.
  EXPECT_EQ(appearance->mode(), MacAppearanceMode::light);
}

// The setup assistant is shown over the current section and settings page without changing either.
// discoverMore clears the discover query and switches to Discover but keeps the security page.
// openAgents is the one row shown that resets the settings page to main.
TEST_F(SettingsPage, RowsChangePagesAndSections) {
  auto page = makePage();
  nav.open(MacNavigation::Section::settings);
  page->openSecurity();
  EXPECT_EQ(nav.settingsPage(), MacNavigation::SettingsPage::security);
  page->runSetupAssistant();
  EXPECT_TRUE(nav.showSetup());
  EXPECT_EQ(nav.section(), MacNavigation::Section::settings);
  EXPECT_EQ(nav.settingsPage(), MacNavigation::SettingsPage::security);
  workspace->setDiscoverQuery(QStringLiteral("llama"));
  page->discoverMore();
  EXPECT_EQ(workspace->discoverQuery(), QString());
  EXPECT_EQ(nav.section(), MacNavigation::Section::discover);
  EXPECT_EQ(nav.settingsPage(), MacNavigation::SettingsPage::security);
  page->openAgents();
  EXPECT_EQ(nav.section(), MacNavigation::Section::agents);
  EXPECT_EQ(nav.settingsPage(), MacNavigation::SettingsPage::main);
}

// A paused account (enabled false) still adds the fifth step. The page's detail text spells the
// assistant's step count as a word, and it signals at least once when that count changes.
TEST_F(SettingsPage, SetupRowCountsTheStepsTheAssistantShows) {
  auto page = makePage();
  SetupState assistant;
  assistant.setWorkspace(workspace);
  QSignalSpy changed(page.get(), &SettingsPageState::setupDetailChanged);
  EXPECT_EQ(assistant.stepCount(), 4);
  EXPECT_EQ(page->setupDetail(), QStringLiteral("Four short steps, any time"));
  MacAccount paused;
  paused.id = "acct_1";
  paused.provider = ProviderID::groq;
  paused.enabled = false;
  workspace->setAccounts({paused});
  EXPECT_EQ(assistant.stepCount(), 5);
  EXPECT_EQ(page->setupDetail(), QStringLiteral("Five short steps, any time"));
  EXPECT_GE(changed.count(), 1);
}

// MARK: Security page

MacAccount account(std::string id, ProviderID provider, std::string label, std::string last4 = "WXYZ") {
  // Builds a test account. last4 defaults to "WXYZ" so masked rows have a known tail; pass "" to
  // model a vault that kept none.
  MacAccount a;
  a.id = std::move(id);
  a.provider = provider;
  a.label = std::move(label);
  a.keyLast4 = std::move(last4);
  return a;
}

// Clipboard double that records every call in order, as "clear" or "set:<text>".
class RecordingClipboard final : public TextClipboard {
public:
  void clear() override { calls.push_back("clear"); }
  void setText(const QString &text) override { calls.push_back("set:" + text.toStdString()); }
  std::vector<std::string> calls;
};

class SecurityPage : public ::testing::Test {
protected:
  // Clock, clipboard, gateway address and remover are all set before setWorkspace. The remover
  // records both the id and the page's confirming value at the moment of removal, so a test can
  // tell whether the armed row was cleared before removal ran.
  void SetUp() override {
    workspace = &harness.make();
    page.setClock(clock);
    page.setClipboard(clipboard);
    page.setGatewayURL(QStringLiteral("https://gateway.example.com/v1"));
    page.setRemover([this](const std::string &id) {
      removed.push_back(id);
      confirmingAtRemoval.push_back(page.confirming().toStdString());
    });
    page.setWorkspace(workspace);
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    // Reads the titles from the page's key list model in row order.
    for (const auto &row : page.keys()->rows()) out.push_back(row.title);
    return out;
  }

  test::WorkspaceHarness harness;
  MacRouterWorkspaceModel *workspace = nullptr;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  SecurityPageState page;
  std::vector<std::string> removed;
  std::vector<std::string> confirmingAtRemoval;
};

// A provider's label is added only once two accounts share that provider. One Groq account gives
// "Groq". Two Groq accounts plus OpenAI give "Groq · Work", "OpenAI", "Groq · Personal", in
// account order. The masked key is four bullets followed by last4, or the bullets alone when last4
// is empty. Only the final row has last set.
TEST_F(SecurityPage, RowsNameTheProviderAndItsLabelsOnceItHasTwo) {
  EXPECT_EQ(page.keys()->count(), 0);
  workspace->setAccounts({account("acct_a", ProviderID::groq, "Work")});
  EXPECT_EQ(titles(), std::vector<std::string>{"Groq"});
  workspace->setAccounts({account("acct_a", ProviderID::groq, "Work"), account("acct_o", ProviderID::openai, "Personal", ""),
                          account("acct_b", ProviderID::groq, "Personal")});
  EXPECT_EQ(titles(), (std::vector<std::string>{"Groq \u00b7 Work", "OpenAI", "Groq \u00b7 Personal"}));
  const auto &rows = page.keys()->rows();
  EXPECT_EQ(rows[0].masked, "\u2022\u2022\u2022\u2022WXYZ");
  EXPECT_EQ(rows[1].masked, "\u2022\u2022\u2022\u2022"); // the vault kept no last four
  EXPECT_EQ(rows[0].monogram, MacBot::bot(ProviderID::groq).monogram());
  EXPECT_EQ(rows[1].tone, std::string(rawValue(CVCandyTokens::tone(ProviderID::openai))));
  EXPECT_EQ((std::vector<bool>{rows[0].last, rows[1].last, rows[2].last}), (std::vector<bool>{false, false, true}));
}

// Only one row can be armed at a time: revoking acct_b replaces acct_a. cancel disarms without
// removing anything. confirm clears the armed id before calling the remover, which is why the
// remover saw "".
TEST_F(SecurityPage, OneArmedRowCancelAndConfirmClearingFirst) {
  workspace->setAccounts({account("acct_a", ProviderID::groq, "Work"), account("acct_b", ProviderID::groq, "Personal")});
  page.revoke(QStringLiteral("acct_a"));
  page.revoke(QStringLiteral("acct_b"));
  EXPECT_EQ(page.confirming(), QStringLiteral("acct_b"));
  page.cancel();
  EXPECT_EQ(page.confirming(), QString());
  EXPECT_TRUE(removed.empty());

  page.revoke(QStringLiteral("acct_a"));
  page.confirm(QStringLiteral("acct_a"));
  EXPECT_EQ(page.confirming(), QString());
  EXPECT_EQ(removed, std::vector<std::string>{"acct_a"});
  EXPECT_EQ(confirmingAtRemoval, std::vector<std::string>{""});

  // An account that is no longer listed is not removed again.
  workspace->setAccounts({account("acct_b", ProviderID::groq, "Personal")});
  // acct_a is no longer listed, so revoking and confirming it only leaves nothing armed. The
  // remover list still holds the single earlier removal.
  page.revoke(QStringLiteral("acct_a"));
  page.confirm(QStringLiteral("acct_a"));
  EXPECT_EQ(page.confirming(), QString());
  EXPECT_EQ(removed, std::vector<std::string>{"acct_a"});
}

// Focus is requested only once the confirmed row has actually left the list; resetting the same
// list emits nothing. From [a,b,c], removing b gives 1, because c moved into its place. From
// [a,c], removing the last row c gives 0, the row before it. From [a], removing a gives -1,
// meaning no keys are left.
TEST_F(SecurityPage, ARevokedRowGoneHandsTheFocusToTheRowInItsPlace) {
  const auto a = account("acct_a", ProviderID::groq, "Work");
  const auto b = account("acct_b", ProviderID::groq, "Personal");
  const auto c = account("acct_c", ProviderID::openai, "Team");
  QSignalSpy wanted(&page, &SecurityPageState::focusRowWanted);
  // Pops the oldest focus request and returns its row argument, so each check consumes exactly one
  // signal.
  const auto rowWanted = [&] { return wanted.takeFirst().at(0).toInt(); };

  workspace->setAccounts({a, b, c});
  page.confirm(QStringLiteral("acct_b"));
  workspace->setAccounts({a, b, c}); // another change while the removal runs: the row is still there
  EXPECT_EQ(wanted.count(), 0);
  workspace->setAccounts({a, c});
  ASSERT_EQ(wanted.count(), 1);
  EXPECT_EQ(rowWanted(), 1); // the row that moved into its place

  page.confirm(QStringLiteral("acct_c"));
  workspace->setAccounts({a});
  ASSERT_EQ(wanted.count(), 1);
  EXPECT_EQ(rowWanted(), 0); // the last row: the one before it

  page.confirm(QStringLiteral("acct_a"));
  workspace->setAccounts({});
  ASSERT_EQ(wanted.count(), 1);
  EXPECT_EQ(rowWanted(), -1); // no key left

  // A later change asks for nothing.
  workspace->setAccounts({a});
  EXPECT_EQ(wanted.count(), 0);
}

// Each copy clears the clipboard, sets the address, turns copied on and starts its own wait. After
// two presses there are two sleepers, not one restarted wait. The presses are at 0 ms and 500 ms:
// copied still holds at 1499 ms, goes off at 1500 ms when the first wait ends, and the second wait
// ending at 2000 ms does not turn it back on.
TEST_F(SecurityPage, EachCopyShowsCopiedAndTheFirstWaitToEndClearsIt) {
  page.copyGateway();
  EXPECT_TRUE(page.copied());
  clock->advance(std::chrono::milliseconds(500));
  page.copyGateway();
  EXPECT_EQ(clock->sleepers(), 2u);
  clock->advance(std::chrono::milliseconds(999));
  // Clock advances only wake the sleepers; pending events are drained so their continuations run
  // before copied is read.
  test::drainEvents();
  EXPECT_TRUE(page.copied());
  clock->advance(std::chrono::milliseconds(1)); // 1.5 s after the first press
  test::drainEvents();
  EXPECT_FALSE(page.copied());
  clock->advance(std::chrono::milliseconds(500));
  test::drainEvents();
  EXPECT_FALSE(page.copied());
  EXPECT_EQ(clipboard->calls, (std::vector<std::string>{"clear", "set:https://gateway.example.com/v1", "clear",
                                                         "set:https://gateway.example.com/v1"}));
}

// With an empty gateway address, copyGateway makes no clipboard call and copied stays false.
TEST_F(SecurityPage, NoGatewayCopiesNothing) {
  page.setGatewayURL(QString());
  page.copyGateway();
  EXPECT_FALSE(page.copied());
  EXPECT_TRUE(clipboard->calls.empty());
}

// MARK: Account card

/// The browser's callback for `state` at once.
QCoro::Task<QUrl> callbackAt(std::string state) {
  // Echoes the request's state in cv_state, with a fixed code, so the callback answers the sign-in
  // that asked for it.
  co_return QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + QString::fromStdString(state) +
                 QStringLiteral("&code=abcd-1234"));
}

/// The browser's callback for `state`, once `done` is set.
QCoro::Task<QUrl> answerWhenClosed(OneShot<QUrl> done, std::string state) {
  // Suspends until the test sets done; the value set is ignored.
  co_await done;
  const QUrl url = co_await callbackAt(std::move(state));
  co_return url;
}

class RecordingOpener final : public UrlOpener {
public:
  // Records each address and reports success without opening anything.
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

class AccountCard : public test::GateTest {
protected:
  // Clock, URL opener and sign-in opener are set before the gate, which is attached last.
  std::unique_ptr<AccountCardState> makeCard(AccountGate *gate, AccountGate::Opener opener) {
    auto card = std::make_unique<AccountCardState>();
    card->setClock(clock_);
    card->setUrlOpener(&urls);
    card->setOpener(std::move(opener));
    card->setGate(gate);
    return card;
  }

  RecordingOpener urls;
};

// With no gate, the card is signed out, cannot sign in and shows no error. signIn and signOut are
// then called with no expectations beyond returning.
TEST_F(AccountCard, WithoutAGateItIsTheGuestCardWithSignInOff) {
  AccountCardState card;
  EXPECT_FALSE(card.signedIn());
  EXPECT_FALSE(card.canSignIn());
  EXPECT_EQ(card.errorText(), QString());
  card.signIn();
  card.signOut();
}

// The opener waits on browserDone, so the card stays busy and sign-in stays off until the test
// sets a value. After that the gate completes the sign-in, and the card shows the email and
// enables sign-in again.
TEST_F(AccountCard, BusyWhileTheBrowserIsOpenAndSignedInAfter) {
  auto gate = makeGate();
  OneShot<QUrl> browserDone;
  auto card = makeCard(gate.get(), [browserDone](ProviderSignInRequest request, CancelToken) {
    return answerWhenClosed(browserDone, request.state);
  });
  EXPECT_TRUE(card->canSignIn());
  card->signIn();
  ASSERT_TRUE(eventually([&] { return card->busy(); }));
  EXPECT_FALSE(card->canSignIn());
  browserDone.setValue(QUrl());
  ASSERT_TRUE(eventually([&] { return card->signedIn(); }));
  EXPECT_EQ(card->emailLine(), QStringLiteral("Signed in as a@b.co"));
  EXPECT_TRUE(card->canSignIn());
  card->signOut();
  EXPECT_TRUE(eventually([&] { return !card->signedIn(); }));
}

// A 429 answer with Retry-After 30 shows the too-many-attempts text and turns sign-in off. At
// exactly 30 s sign-in is still off; 200 ms later it comes back on its own. canSignInChanged fires
// at least twice, once for off and once for on.
TEST_F(AccountCard, TooManyAttemptsDisablesUntilTheDeadlineOnItsOwn) {
  auto gate = makeGate();
  service_.answer("/api/auth/oauth", 429, {{"Retry-After", "30"}}, "");
  auto card = makeCard(gate.get(), [](ProviderSignInRequest request, CancelToken) { return callbackAt(request.state); });
  QSignalSpy canSignIn(card.get(), &AccountCardState::canSignInChanged);
  card->signIn();
  ASSERT_TRUE(eventually([&] { return !card->errorText().isEmpty() && !card->busy(); }));
  EXPECT_EQ(card->errorText(), QString::fromUtf8(AccountCopy::errorTooMany.data()));
  EXPECT_FALSE(card->canSignIn());
  clock_->advance(std::chrono::seconds(30));
  test::drainEvents();
  EXPECT_FALSE(card->canSignIn()); // re-read just after the deadline, not at it
  clock_->advance(std::chrono::milliseconds(200));
  test::drainEvents();
  EXPECT_TRUE(card->canSignIn());
  EXPECT_GE(canSignIn.count(), 2);
}

// An opener that throws the cancelled error ends the attempt after a single config fetch. It
// leaves no error text, re-enables sign-in and stays signed out.
TEST_F(AccountCard, AClosedBrowserShowsNoErrorAndEnablesAgain) {
  auto gate = makeGate();
  auto card = makeCard(gate.get(), [](ProviderSignInRequest, CancelToken) -> QCoro::Task<QUrl> {
    throw ProviderSignInError::cancelled();
    co_return QUrl();
  });
  card->signIn();
  ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/oauth-config") == 1 && !card->busy(); }));
  EXPECT_EQ(card->errorText(), QString());
  EXPECT_TRUE(card->canSignIn());
  EXPECT_FALSE(card->signedIn());
}

// The sign-in opener is empty here because only the page links are exercised. Each open records an
// address only when the build defines one. On a build with neither address, nothing opens and both
// can-flags are false.
TEST_F(AccountCard, PagesOpenOnlyAtTheBuildsAddresses) {
  auto gate = makeGate();
  auto card = makeCard(gate.get(), {});
  card->openDeleteAccount();
  card->openUpgrade();
  std::vector<QUrl> expected;
  if (const auto url = AccountCopy::deleteAccountURL()) expected.push_back(*url);
  if (const auto url = MacSubscription::upgradeURL()) expected.push_back(*url);
  EXPECT_EQ(urls.opened, expected);
  EXPECT_EQ(card->canDeleteAccount(), AccountCopy::deleteAccountURL().has_value());
  EXPECT_EQ(card->canUpgrade(), MacSubscription::upgradeURL().has_value());
}

} // namespace
} // namespace corvane
