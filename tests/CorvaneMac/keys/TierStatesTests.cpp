// The one-click and this-computer tiers' states over a bootstrapped workspace with a real key
// vault (in-memory secrets) and ledger: the plan rows in every state, the manage panel, "Chat
// now", the plan account form, the OpenRouter card's states, and the local engine rows.

#include "../connections/ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"

#include "Corvane/App/ConnectionsTiers/TierOneState.h"
#include "Corvane/App/ConnectionsTiers/TierTwoState.h"
#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"
#include "Platform/StorageFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

// The fixture bootstraps a workspace over a real key vault, whose account file lives in the
// harness storage, with fake plan tools and a recording terminal, then hands that workspace to
// both tier states.
struct TierStates : ::testing::Test {
  WorkspaceHarness harness;
  std::shared_ptr<MacKeyVault> keys;
  MacRouterWorkspaceModel *workspace = nullptr;
  MacNavigation nav;
  TierOneState one;
  TierTwoState two;
  FakePlanTools tools;
  // Records the commands the tier sends to a terminal, so tests compare their exact text.
  std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();

  void SetUp() override {
    // The vault is built and assigned to harness.vault before harness.make(), so the workspace is
    // made with this vault. Reversing the order would leave it with the harness's own.
    keys = std::make_shared<MacKeyVault>(DeviceSecretStore(harness.secrets, std::string(MacKeyVault::service)),
                                         harness.storage / "mac-accounts.json", std::nullopt, SystemClock::shared());
    harness.vault = keys;
    workspace = &harness.make();
    prepare();
  }

  /// Bootstraps the current workspace and hands it to both states.
  void prepare() {
    // The detector and terminal are set before bootstrap, so the bootstrap's plan detection
    // already runs through the fakes. The states get the workspace only once it is bootstrapped.
    workspace->connections.planDetector = tools.factory();
    workspace->connections.terminal = terminal;
    runTask(workspace->bootstrap());
    one.setWorkspace(workspace);
    one.setNav(&nav);
    two.setWorkspace(workspace);
  }

  /// Plan statuses (unlisted plans are not installed), states of added profiles, added profiles.
  void plans(std::vector<MacPlanStatus> statuses, std::vector<MacPlanProfile> added = {},
             std::map<std::string, MacPlanState> states = {}) {
    Access::setAddedPlanProfiles(*workspace, std::move(added));
    Access::setPlanProfileStates(*workspace, std::move(states));
    Access::setPlanStatuses(*workspace, std::move(statuses));
    // refreshBots runs once all three lists are in place, so the rows and bots are rebuilt from
    // the complete set.
    workspace->refreshBots();
  }

  // Same lookup pattern as the key rows: an absent plan records a failure and yields an empty
  // static row.
  const PlanRow &row(MacPlan plan) {
    for (const auto &row : one.planRows()->rows()) {
      if (row.plan == plan) return row;
    }
    static PlanRow none;
    ADD_FAILURE() << "no row";
    return none;
  }
};

// The "Work" profile's id is "claude.work", the key the state maps below use.
MacPlanProfile work(MacPlan plan = MacPlan::claude) { return MacPlanProfile::custom(plan, "Work", "~/.claude-work"); }

TEST_F(TierStates, PlanRowsInEveryState) {
  struct Case {
    const char *name;
    std::vector<MacPlanStatus> statuses;
    std::vector<MacPlanProfile> added;
    std::map<std::string, MacPlanState> states;
    std::string detail;
    const char *group;
    bool panelShown;
  };
  // Expected messages come from the status objects themselves instead of repeating their text
  // here.
  const std::string notFound = MacPlanStatus{MacPlan::claude, MacPlanState::notInstalled}.message();
  const std::string signIn = MacPlanStatus{MacPlan::claude, MacPlanState::needsSignIn}.message();
  // The detail counts connected accounts only: a default plus an added account not yet signed in
  // is still "1 account". The panel opens on its own only with two connected accounts. When only
  // the added account is signed in, the row is still grouped as connected.
  const std::vector<Case> cases = {
      {"not installed", {}, {}, {}, notFound, "notInstalled", false},
      {"needs sign-in", {{MacPlan::claude, MacPlanState::needsSignIn}}, {}, {}, signIn, "needsSignIn", false},
      {"one signed in",
       {{MacPlan::claude, MacPlanState::connected}},
       {},
       {},
       "1 account \u00b7 signed in through Claude Code",
       "connected",
       false},
      {"two signed in",
       {{MacPlan::claude, MacPlanState::connected}},
       {work()},
       {{"claude.work", MacPlanState::connected}},
       "2 accounts \u00b7 Personal, Work",
       "connected",
       true},
      {"default signed in, added one not yet",
       {{MacPlan::claude, MacPlanState::connected}},
       {work()},
       {},
       "1 account \u00b7 signed in through Claude Code",
       "connected",
       false},
      {"only the added one signed in",
       {{MacPlan::claude, MacPlanState::needsSignIn}},
       {work()},
       {{"claude.work", MacPlanState::connected}},
       "1 account \u00b7 signed in through Claude Code",
       "connected",
       false},
  };
  for (const Case &c : cases) {
    plans(c.statuses, c.added, c.states);
    const PlanRow &claude = row(MacPlan::claude);
    EXPECT_EQ(claude.detail.toStdString(), c.detail) << c.name;
    EXPECT_EQ(claude.group.toStdString(), c.group) << c.name;
    EXPECT_EQ(claude.panelShown, c.panelShown) << c.name;
    // Nothing has been toggled yet, so no row is in manage mode.
    EXPECT_FALSE(claude.managed) << c.name;
  }

  // The fixed parts: order, badges, texts of the panel, the default profile's folder.
  std::vector<std::string> order;
  for (const auto &r : one.planRows()->rows()) order.push_back(std::string(rawValue(r.plan)));
  EXPECT_EQ(order, (std::vector<std::string>{"claude", "chatGPT", "gemini", "copilot"}));
  const PlanRow &gpt = row(MacPlan::chatGPT);
  EXPECT_EQ(gpt.monogram.toStdString(), "GP");
  EXPECT_EQ(gpt.tone.toStdString(), std::string(rawValue(CVCandyTone::bondi)));
  EXPECT_EQ(gpt.folderPlaceholder.toStdString(), "Config folder, e.g. ~/.codex-work");
  EXPECT_EQ(row(MacPlan::copilot).folderPlaceholder.toStdString(), "Config folder, e.g. ~/.gh-work");
  const PlanRow &claude = row(MacPlan::claude);
  EXPECT_EQ(claude.accountsTitle.toStdString(), "Claude Plan \u00b7 accounts");
  EXPECT_EQ(claude.caption.toStdString(), "The CLI is started with CLAUDE_CONFIG_DIR pointed at that folder. Only the "
                                          "folder name is saved, never a login.");
  // These lines reflect the last case: the default profile "Personal" at the default location
  // needing sign-in, then Work connected. The last field is true only on the connected line.
  ASSERT_EQ(claude.profiles.size(), 2u);
  EXPECT_EQ(claude.profiles[0], (PlanProfileLine{QStringLiteral("claude.default"), QStringLiteral("Personal"), QStringLiteral("default location"),
                                                 QStringLiteral("needsSignIn"), false}));
  EXPECT_EQ(claude.profiles[1], (PlanProfileLine{QStringLiteral("claude.work"), QStringLiteral("Work"), QStringLiteral("~/.claude-work"),
                                                 QStringLiteral("connected"), true}));
}

TEST_F(TierStates, EachPlanKeepsOneProfileListThatChangesByTheLine) {
  // A plan's profiles are a list of their own that lives as long as the rows: a profile that signs
  // out is one changed line, an added profile one inserted line, and the other lines stay as drawn.
  const MacPlanProfile team = MacPlanProfile::custom(MacPlan::claude, "Team", "~/.claude-team");
  plans({{MacPlan::claude, MacPlanState::connected}}, {work(), team},
        {{"claude.work", MacPlanState::connected}, {team.id, MacPlanState::connected}});
  PlanRowModel *rows = one.planRows();
  // Row 0 is Claude, the first plan in the fixed order.
  const QModelIndex claude = rows->index(0);
  ASSERT_EQ(rows->data(claude, PlanRowModel::PlanRole).toString(), QStringLiteral("claude"));
  auto *list = qobject_cast<PlanProfileModel *>(rows->data(claude, PlanRowModel::ProfileRowsRole).value<QObject *>());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rowCount(), 3);
  const auto line = [&](int at, PlanProfileModel::Role role) { return list->data(list->index(at), role).toString().toStdString(); };
  EXPECT_EQ(line(2, PlanProfileModel::ProfileIDRole), team.id);
  EXPECT_EQ(line(2, PlanProfileModel::ProfileStateRole), "connected");

  // The spies are attached after the list is first built, so they count only the updates that
  // follow.
  QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(list, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(list, &QAbstractItemModel::modelReset);
  plans({{MacPlan::claude, MacPlanState::connected}}, {work(), team},
        {{"claude.work", MacPlanState::connected}, {team.id, MacPlanState::needsSignIn}});
  // One profile's state change gives a single dataChanged spanning only row 2, Team's line.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
  EXPECT_EQ(line(2, PlanProfileModel::ProfileStateRole), "needsSignIn");
  // The row keeps the same list object, so the changed line is seen in place.
  EXPECT_EQ(rows->data(claude, PlanRowModel::ProfileRowsRole).value<QObject *>(), list) << "the row keeps its list";

  const MacPlanProfile lab = MacPlanProfile::custom(MacPlan::claude, "Lab", "~/.claude-lab");
  plans({{MacPlan::claude, MacPlanState::connected}}, {work(), team, lab},
        {{"claude.work", MacPlanState::connected}, {team.id, MacPlanState::needsSignIn}});
  ASSERT_EQ(inserted.count(), 1);
  // rowsInserted carries (parent, first, last): the Lab profile lands at row 3, after the existing
  // three.
  EXPECT_EQ(inserted[0][1].toInt(), 3);
  EXPECT_EQ(line(3, PlanProfileModel::LabelRole), "Lab");
  EXPECT_EQ(line(3, PlanProfileModel::FolderRole), "~/.claude-lab");
  // The count is still one from before, so the insert disturbs no other line and resets nothing.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
}

TEST_F(TierStates, OnePanelAtATimeAndManageOnlyRelabelsAnOpenPanel) {
  plans({{MacPlan::claude, MacPlanState::connected}, {MacPlan::chatGPT, MacPlanState::connected}});
  // One plan at a time is managed: opening ChatGPT's panel closes Claude's, and toggling ChatGPT
  // again leaves no plan managed.
  one.toggleManage(QStringLiteral("claude"));
  EXPECT_TRUE(row(MacPlan::claude).panelShown);
  EXPECT_TRUE(row(MacPlan::claude).managed);
  one.toggleManage(QStringLiteral("chatGPT"));
  EXPECT_FALSE(row(MacPlan::claude).panelShown) << "opening one panel closes the other";
  EXPECT_TRUE(row(MacPlan::chatGPT).panelShown);
  one.toggleManage(QStringLiteral("chatGPT"));
  EXPECT_FALSE(row(MacPlan::chatGPT).panelShown);
  EXPECT_EQ(one.managingPlan().toStdString(), "");

  // Two signed-in accounts keep the panel open; the button only changes its label.
  plans({{MacPlan::claude, MacPlanState::connected}}, {work()}, {{"claude.work", MacPlanState::connected}});
  EXPECT_TRUE(row(MacPlan::claude).panelShown);
  one.toggleManage(QStringLiteral("claude"));
  EXPECT_TRUE(row(MacPlan::claude).panelShown);
  EXPECT_TRUE(row(MacPlan::claude).managed);
  one.toggleManage(QStringLiteral("claude"));
  EXPECT_TRUE(row(MacPlan::claude).panelShown);
  EXPECT_FALSE(row(MacPlan::claude).managed);
  // An unknown plan name leaves no plan managed.
  one.toggleManage(QStringLiteral("nonsense"));
  EXPECT_EQ(one.managingPlan().toStdString(), "");
}

TEST_F(TierStates, ChatNowMakesThePlansFirstSignedInAccountActive) {
  struct Case {
    const char *name;
    MacPlanState defaultState;
    std::map<std::string, MacPlanState> states;
    const char *bot;
  };
  // The bot id is "plan." plus the chosen profile's id: the default profile gives plan.claude, and
  // the connected added one gives plan.claude.work.
  for (const Case &c : {Case{"default", MacPlanState::connected, {{"claude.work", MacPlanState::connected}}, "plan.claude"},
                        Case{"added", MacPlanState::needsSignIn, {{"claude.work", MacPlanState::connected}},
                             "plan.claude.work"}}) {
    // Each case first resets the bot and section, so the switch to the plan's bot and to chat is
    // seen anew.
    workspace->selectBot(QStringLiteral("auto"));
    nav.open(QStringLiteral("keys"));
    plans({{MacPlan::claude, c.defaultState}}, {work()}, c.states);
    one.chatNow(QStringLiteral("claude"));
    EXPECT_EQ(workspace->activeBotID().toStdString(), c.bot) << c.name;
    EXPECT_EQ(nav.sectionName().toStdString(), "chat") << c.name;
  }

  // Already the active bot: the model choice still returns to automatic.
  workspace->setModelChoice(MacModelChoice{"groq", "llama-3.3-70b"});
  nav.open(QStringLiteral("keys"));
  one.chatNow(QStringLiteral("claude"));
  EXPECT_EQ(workspace->activeBotID().toStdString(), "plan.claude.work");
  EXPECT_FALSE(workspace->modelChoice().has_value());
  EXPECT_EQ(nav.sectionName().toStdString(), "chat");

  // A plan with no signed-in account does nothing.
  nav.open(QStringLiteral("keys"));
  // Gemini has no status, so it has no signed-in account, and the section stays on keys.
  one.chatNow(QStringLiteral("gemini"));
  EXPECT_EQ(nav.sectionName().toStdString(), "keys");
}

TEST_F(TierStates, TheAccountFormRefusesBadInputAndKeepsTextTypedMeanwhile) {
  plans({{MacPlan::claude, MacPlanState::connected}});
  // Sets both fields, reads canAddProfile before adding, then compares the profile count. An
  // expected add runs asynchronously, so it waits up to 10 s for the label to clear; otherwise a
  // 20 ms wait lets any add that did start land.
  const auto add = [&](const char *label, const char *folder, bool expectAdded) {
    one.setProfileLabel(QString::fromUtf8(label));
    one.setProfileDir(QString::fromUtf8(folder));
    const auto before = workspace->addedPlanProfiles().size();
    const bool could = one.canAddProfile();
    one.addProfile(QStringLiteral("claude"));
    if (expectAdded) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return one.profileLabel().isEmpty(); }, 10000));
    } else {
      QTest::qWait(20);
    }
    return std::make_pair(could, workspace->addedPlanProfiles().size() > before);
  };
  const std::string formNotice = "Give the account a name and the folder its CLI signs in to, such as ~/.claude-work.";
  const std::string duplicate = "Claude Plan already has an account called ";
  struct Case {
    const char *label;
    const char *folder;
    bool enabled;
    bool added;
    std::string notice;
  };
  // A label or folder of only whitespace disables the button. "work" and "~bob/x" enable it but
  // are refused with the form notice. Labels match loosely: "work!" counts as the stored "Work".
  // "Default" is refused too, although the default profile is labelled Personal.
  for (const Case &c : {Case{" \t ", "~/.x", false, false, ""}, Case{"Work", "  ", false, false, ""},
                        Case{"Work", "work", true, false, formNotice}, Case{"Bob", "~bob/x", true, false, formNotice},
                        Case{"Work", "~/.claude-work", true, true, ""},
                        Case{"Work", "~/.claude-other", true, false, duplicate + "Work."},
                        Case{"work!", "~/.claude-other", true, false, duplicate + "work!."},
                        Case{"Default", "/tmp/p", true, false, duplicate + "Default."}}) {
    // The notice is cleared each case, so the one compared belongs to this case.
    workspace->setNotice(std::nullopt);
    const auto [enabled, added] = add(c.label, c.folder, c.added);
    EXPECT_EQ(enabled, c.enabled) << c.label << " " << c.folder;
    EXPECT_EQ(added, c.added) << c.label << " " << c.folder;
    EXPECT_EQ(workspace->notice().value_or(QString()).toStdString(), c.notice) << c.label << " " << c.folder;
    if (!c.added) {
      EXPECT_EQ(one.profileLabel().toStdString(), c.label) << "a refused add keeps the fields";
    } else {
      EXPECT_EQ(one.profileLabel().toStdString(), "");
      EXPECT_EQ(one.profileDir().toStdString(), "");
    }
  }

  // Typed while the add runs: the new text stays, the sent text that is unchanged is cleared.
  one.setProfileLabel(QStringLiteral("Team"));
  one.setProfileDir(QStringLiteral("~/.claude-team"));
  one.addProfile(QStringLiteral("claude"));
  one.setProfileLabel(QStringLiteral("Team 2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return one.profileDir().isEmpty(); }, 10000));
  EXPECT_EQ(one.profileLabel().toStdString(), "Team 2");

  // Removing the active profile's bot leaves the router on its automatic bot.
  Access::setPlanProfileStates(*workspace, {{"claude.team", MacPlanState::connected}});
  workspace->refreshBots();
  workspace->selectBot(QStringLiteral("plan.claude.team"));
  ASSERT_EQ(workspace->activeBotID().toStdString(), "plan.claude.team");
  one.removeProfile(QStringLiteral("claude.team"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->activeBotID() == QStringLiteral("auto"); }, 10000));
}

TEST_F(TierStates, TerminalActionsGetOneQuotedCommand) {
  // The added profile's folder holds a quote, $(x) and a space, to check how it is quoted.
  plans({{MacPlan::copilot, MacPlanState::needsSignIn}}, {MacPlanProfile::custom(MacPlan::claude, "Odd", "~/it's $(x) y")});
  one.signInInTerminal(QStringLiteral("copilot"));
  one.howTo(QStringLiteral("chatGPT"));
  one.profileSignIn(QStringLiteral("claude.odd"));
  one.profileSignIn(QStringLiteral("claude.default"));
  const std::string home = StorageFolder::home().string();
  // The folder is single-quoted with its ' written as '\'' and its ~ expanded to the home folder.
  // The default profile runs plain "claude" without the variable. howTo works for ChatGPT, which
  // has no status.
  EXPECT_EQ(terminal->commands,
            (std::vector<std::string>{"gh auth login", "npm i -g @openai/codex && codex login",
                                      "CLAUDE_CONFIG_DIR='" + home + "/it'\\''s $(x) y' claude", "claude"}));
}

TEST_F(TierStates, CheckAgainShowsItsBusyMarkOnlyPastTheDelay) {
  QSignalSpy marks(&one, &TierOneState::busyChecksChanged);
  QSignalSpy detected(workspace, &MacRouterWorkspaceModel::planStatusesChanged);
  // The copilot tool is probed: the gate in its probe decides when a detection ends.
  tools.install("gh");

  // A quick check, over long before its delay: its end is seen as the copilot row it changes.
  one.setBusyDelay(600000);
  one.checkAgain(QStringLiteral("plans"));
  EXPECT_TRUE(one.busyChecks().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !detected.isEmpty(); }, 60000));
  // The plans check triggered the single detection, which found gh and set Copilot to needing
  // sign-in.
  EXPECT_EQ(*tools.detections, 1) << "the check ran the only detection";
  EXPECT_EQ(workspace->planStatus(MacPlan::copilot).state, MacPlanState::needsSignIn);
  EXPECT_TRUE(one.busyChecks().isEmpty());
  EXPECT_TRUE(marks.isEmpty()) << "a quick check never shows the mark";

  // A slow run, held in its probe until the test has seen its mark, shows the mark of the button
  // that started it only (the ended quick check's delay, now 0 as well, shows nothing), until it
  // ends.
  tools.gate->close();
  one.setBusyDelay(0);
  one.checkAgain(QStringLiteral("chatGPT"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !one.busyChecks().isEmpty(); }, 60000));
  // Only the button that started the slow check is marked, and the mark signal fires once.
  EXPECT_EQ(one.busyChecks(), QStringList{QStringLiteral("chatGPT")});
  EXPECT_EQ(marks.size(), 1);
  tools.gate->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return one.busyChecks().isEmpty(); }, 60000));
}

// The card builds its own workspace with a real URL session transport instead of harness.make().
// Its key exchange goes to a local peer, its browser is a stub, and a short timeout applies, all
// set before prepare() bootstraps.
struct OpenRouterCard : TierStates {
  std::shared_ptr<BrowserStub> browser = std::make_shared<BrowserStub>("code-1");
  // The peer is built from the stub's code and challenge, so both sides of the exchange agree.
  std::unique_ptr<ExchangePeer> peer = std::make_unique<ExchangePeer>("code-1", browser->challenge);

  void SetUp() override {
    keys = std::make_shared<MacKeyVault>(DeviceSecretStore(harness.secrets, std::string(MacKeyVault::service)),
                                         harness.storage / "mac-accounts.json", std::nullopt, SystemClock::shared());
    harness.vault = keys;
    harness.model = std::make_unique<MacRouterWorkspaceModel>(harness.storage, harness.secrets, false, false,
                                                              harness.settings, std::make_shared<URLSessionTransport>(),
                                                              harness.environment());
    workspace = harness.model.get();
    workspace->connections.urlOpener = browser;
    workspace->connections.openRouterExchangeEndpoint = peer->server.url(QStringLiteral("/api/v1/auth/keys"));
    workspace->connections.openRouterTimeout = 2;
    prepare();
  }
};

TEST_F(OpenRouterCard, WaitingFailedConnectedAndTheFailureLineKept) {
  EXPECT_FALSE(one.openRouterConnected());
  EXPECT_FALSE(one.openRouterBusy());
  EXPECT_EQ(one.openRouterBlurb().toStdString(), "Opens your browser. One approval, then it is connected. Billed by "
                                                 "OpenRouter; the key stays in this computer\u2019s keyring.");

  // Abandoned in the browser: waiting until the time limit, then the failure line.
  browser->follow = false;
  // The browser does not follow, so the card waits. A second connect made while it waits still
  // ends in a single failure line once the time limit passes, with no account stored.
  one.connectOpenRouter();
  EXPECT_TRUE(one.openRouterBusy());
  EXPECT_EQ(one.openRouterError().toStdString(), "");
  one.connectOpenRouter();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !one.openRouterBusy(); }, 10000));
  EXPECT_EQ(one.openRouterError().toStdString(), TierOneState::openRouterFailure);
  EXPECT_FALSE(one.openRouterConnected());
  EXPECT_TRUE(workspace->accounts(ProviderID::openrouter).empty());

  // A key added elsewhere connects the card; the failure line stays.
  runTask(workspace->saveKey(ProviderID::openrouter, "sk-or-pasted", "Pasted", std::nullopt));
  EXPECT_TRUE(one.openRouterConnected());
  EXPECT_EQ(one.openRouterError().toStdString(), TierOneState::openRouterFailure);

  // The next attempt clears it and succeeds. An approval that comes back is never raced against
  // the time limit: a loaded machine may take longer than the short one above to bring it back.
  browser->follow = true;
  workspace->connections.openRouterTimeout = 600;
  one.connectOpenRouter();
  EXPECT_EQ(one.openRouterError().toStdString(), "");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !one.openRouterBusy(); }, 10000));
  EXPECT_EQ(one.openRouterError().toStdString(), "");
  const auto accounts = workspace->accounts(ProviderID::openrouter);
  // The pasted account comes first and the sign-in second. The peer was reached only by this
  // successful attempt.
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1].label, "OpenRouter sign-in");
  EXPECT_EQ(peer->checked, 1);
}

TEST_F(OpenRouterCard, ASignInOutlivesItsTier) {
  workspace->connections.openRouterTimeout = 600;
  // The tier that starts the sign-in is destroyed at once. The sign-in still stores its account,
  // and the fixture's own tier shows it connected.
  auto early = std::make_unique<TierOneState>();
  early->setWorkspace(workspace);
  early->connectOpenRouter();
  early.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace->accounts(ProviderID::openrouter).empty(); }, 10000));
  EXPECT_TRUE(one.openRouterConnected());
  // The stored key's refresh ends after the account is listed.
  runTask(workspace->refresh());
  // Gives queued work 100 ms before the fixture is torn down.
  QTest::qWait(100);
}

TEST_F(TierStates, LocalEngineRows) {
  // An absent id yields an empty LocalEngineRow rather than a failure.
  const auto rowOf = [&](const char *id) {
    for (const auto &row : two.localRows()->rows()) {
      if (row.id == QLatin1String(id)) return row;
    }
    return LocalEngineRow{};
  };
  std::vector<std::string> ids;
  // Before any probe, each of the five rows reads "Checking…" and is not ready.
  for (const auto &row : two.localRows()->rows()) {
    ids.push_back(row.id.toStdString());
    EXPECT_EQ(row.status.toStdString(), "Checking\u2026") << "before the first probe";
    EXPECT_FALSE(row.ready);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"apple", "ollama", "mlx", "lmstudio", "opencode"}));
  EXPECT_EQ(rowOf("apple").title.toStdString(), "Apple On-Device");

  // OpenCode is absent from this list, so its row keeps "Checking…".
  Access::setLocalEngines(*workspace, {{"apple", "Apple FoundationModels", "", "Unavailable", false},
                                       {"ollama", "Ollama <b>x</b>", "", "Instant", true},
                                       {"mlx", "MLX Swift", "", "Not enough memory", false},
                                       {"lmstudio", "LM Studio", "", "Not running", false}});
  struct Case {
    const char *id;
    const char *title;
    const char *status;
    bool ready;
  };
  // Apple's row keeps its own title over the engine's name, while the other titles are taken from
  // the list as given, markup included.
  for (const Case &c : {Case{"apple", "Apple On-Device", "Unavailable", false},
                        Case{"ollama", "Ollama <b>x</b>", "Instant", true},
                        Case{"mlx", "MLX Swift", "Not enough memory", false},
                        Case{"lmstudio", "LM Studio", "Not running", false},
                        Case{"opencode", "OpenCode", "Checking\u2026", false}}) {
    const LocalEngineRow row = rowOf(c.id);
    EXPECT_EQ(row.title.toStdString(), c.title) << c.id;
    EXPECT_EQ(row.status.toStdString(), c.status) << c.id;
    EXPECT_EQ(row.ready, c.ready) << c.id;
  }
  EXPECT_EQ(rowOf("ollama").blurb.toStdString(), "Run open models on this computer at 127.0.0.1:11434.");
  EXPECT_EQ(rowOf("ollama").notice.toStdString(), "");

  // A running server without its model: the probe's status and what to do about it.
  const std::string pull = "Ollama is running but has no llama3.2 model. Run `ollama pull llama3.2`, then check again.";
  // The sixth field carries a notice, shown both in the row and through NoticeRole. Row 1 is
  // Ollama in the fixed order.
  Access::setLocalEngines(*workspace, {{"ollama", "Ollama", "", "llama3.2 not installed", false, pull}});
  EXPECT_EQ(rowOf("ollama").status.toStdString(), "llama3.2 not installed");
  EXPECT_EQ(rowOf("ollama").notice.toStdString(), pull);
  EXPECT_FALSE(rowOf("ollama").ready);
  const QModelIndex ollamaIndex = two.localRows()->index(1);
  EXPECT_EQ(two.localRows()->data(ollamaIndex, LocalEngineRowModel::NoticeRole).toString().toStdString(), pull);
  // The four-engine list is restored before the spy is attached, so only the next update is
  // counted.
  Access::setLocalEngines(*workspace, {{"apple", "Apple FoundationModels", "", "Unavailable", false},
                                       {"ollama", "Ollama <b>x</b>", "", "Instant", true},
                                       {"mlx", "MLX Swift", "", "Not enough memory", false},
                                       {"lmstudio", "LM Studio", "", "Not running", false}});

  // An equal list changes no row.
  QSignalSpy changes(two.localRows(), &QAbstractItemModel::dataChanged);
  Access::setLocalEngines(*workspace, {{"apple", "Apple FoundationModels", "", "Unavailable", false},
                                       {"ollama", "Ollama <b>x</b>", "", "Instant", true},
                                       {"mlx", "MLX Swift", "", "Not enough memory", false},
                                       {"lmstudio", "LM Studio", "", "Not running", false},
                                       {"opencode", "OpenCode", "", "Installed", true}});
  // The list differs only by OpenCode's added entry, so a single dataChanged is raised.
  EXPECT_EQ(changes.count(), 1) << "only the OpenCode row changed";
}

TEST_F(TierStates, TheCustomEndpointButtonFollowsItsAccounts) {
  EXPECT_FALSE(two.hasCustomAccounts());
  // With no custom account the button reads "Add endpoint". Saving one adds a "+" and removing it
  // clears the flag again.
  EXPECT_EQ(two.customAddTitle().toStdString(), "Add endpoint");
  EXPECT_EQ(TierTwoState::customCaption().toStdString(),
            "Any base URL, such as http://localhost:8000/v1 (vLLM, llama.cpp) or a remote server. Optional key goes in "
            "the keyring.");
  const auto saved = runTask(workspace->saveKey(ProviderID::custom, "k-1", "Lab", std::string("http://127.0.0.1:9/v1")));
  EXPECT_TRUE(two.hasCustomAccounts());
  EXPECT_EQ(two.customAddTitle().toStdString(), "+ Add endpoint");
  runTask(workspace->removeAccount(saved.account.id));
  EXPECT_FALSE(two.hasCustomAccounts());
}

} // namespace
} // namespace corvane::test
