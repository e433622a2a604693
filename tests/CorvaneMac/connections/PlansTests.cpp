// Vendor plans in the workspace: detection, the plans card, extra profiles and their sign-in.

#include "ConnectionsFixture.h"

#include "Plans/MacPlanProfileStore.h"

#include <QProcess>
#include <fstream>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

// PlansHarness adds fake plan tools and a recording terminal to the workspace harness. workspace()
// builds the model through make() and then points its plan detector at a fresh factory from those
// tools and its terminal at the shared recorder, so a test should reach the model through
// workspace() before calling any plan method.
struct PlansHarness : WorkspaceHarness {
  FakePlanTools tools;
  // Shared so the model's connections write into the same recorder that the sign-in test reads its
  // commands back from.
  std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();

  MacRouterWorkspaceModel &workspace() {
    auto &model = make();
    model.connections.planDetector = tools.factory();
    model.connections.terminal = terminal;
    return model;
  }
};

// Keeps the profiles' order, so comparing against a literal vector checks both which ids are
// listed and their sequence.
std::vector<std::string> profileIDs(const std::vector<MacPlanProfile> &profiles) {
  std::vector<std::string> ids;
  for (const auto &profile : profiles) ids.push_back(profile.id);
  return ids;
}

// Nothing is installed and refreshPlans is never called, so every plan reads notInstalled. Claude
// still lists its default profile, none is connected, and the detection counter stays at 0, which
// shows that building the model starts no detection by itself.
TEST(Plans, BeforeDetectionNothingIsInstalled) {
  PlansHarness harness;
  auto &model = harness.workspace();
  EXPECT_FALSE(model.showsFirstLaunchPlansCard());
  for (const MacPlan plan : MacPlans::allCases) EXPECT_EQ(model.planStatus(plan).state, MacPlanState::notInstalled);
  EXPECT_EQ(profileIDs(model.profiles(MacPlan::claude)), std::vector<std::string>{"claude.default"});
  EXPECT_TRUE(model.connectedProfiles(MacPlan::claude).empty());
  EXPECT_EQ(harness.tools.detections->load(), 0);
}

// Claude is installed with no credentials file, so detection reports it as needsSignIn. That one
// detected plan raises the first-launch card, and the change signal fires once.
TEST(Plans, TheCardShowsDetectedPlansUntilDismissedOnce) {
  PlansHarness harness;
  harness.tools.install("claude");
  auto &model = harness.workspace();
  QSignalSpy card(&model, &MacRouterWorkspaceModel::showsFirstLaunchPlansCardChanged);
  runTask(model.refreshPlans());
  ASSERT_EQ(model.detectedPlans().size(), 1u);
  EXPECT_EQ(model.detectedPlans().front().state, MacPlanState::needsSignIn);
  EXPECT_TRUE(model.showsFirstLaunchPlansCard());
  EXPECT_EQ(card.count(), 1);
  // Reads the same list through the Qt property system, the path a QML view takes, and expects it
  // to match the C++ accessor.
  EXPECT_EQ(model.property("detectedPlans").toList().size(), 1);

  // Signed out: no bot to switch to; the card goes for good.
  model.useDetectedPlan(MacPlan::claude);
  // A signed-out plan has no bot, so using it leaves the active bot on "auto" but still dismisses
  // the card and stores the dismissal.
  EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
  EXPECT_FALSE(model.showsFirstLaunchPlansCard());
  EXPECT_EQ(harness.settings->boolValue(WorkspaceSettingKeys::plansCardDismissed), std::optional<bool>(true));
  // With the stored key removed, a second dismiss writes nothing and emits nothing (the spy count
  // stays at 2). The model keeps the dismissal in memory rather than re-reading the setting.
  harness.settings->remove(WorkspaceSettingKeys::plansCardDismissed);
  model.dismissFirstLaunchPlansCard();
  EXPECT_FALSE(harness.settings->contains(WorkspaceSettingKeys::plansCardDismissed));
  EXPECT_EQ(card.count(), 2);
}

// Codex with an auth file counts as connected. The card shows after detection but hides once the
// transcript has a turn, and the stored dismissed flag stays false, so this kind of hiding is
// worked out from the transcript and is never persisted.
TEST(Plans, TheCardHidesOnceTheTranscriptHasATurn) {
  PlansHarness harness;
  harness.tools.install("codex");
  harness.tools.touch(".codex/auth.json");
  harness.grantConsent();
  auto &model = harness.workspace();
  runTask(model.bootstrap());
  runTask(model.refreshPlans());
  EXPECT_EQ(model.planStatus(MacPlan::chatGPT).state, MacPlanState::connected);
  EXPECT_TRUE(model.showsFirstLaunchPlansCard());
  ASSERT_TRUE(model.submit(QStringLiteral("hello")));
  ASSERT_TRUE(waitUntil([&] { return !model.turns().isEmpty(); }));
  EXPECT_FALSE(model.showsFirstLaunchPlansCard());
  EXPECT_FALSE(model.plansCardDismissed());
  // Finishing the pending engine request lets the send task end before the harness is torn down.
  ASSERT_TRUE(waitUntil([&] { return !harness.engine->requests.empty(); }));
  harness.engine->last().finish();
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
}

// Each row adds a Claude profile, then checks the returned id and the notice. The label and folder
// are trimmed, so "  Work  " becomes id claude.work. Later names clash by their derived id, not
// their exact text: "work" hits claude.work and "Default" hits claude.default. A relative folder,
// a blank name and "~bob/x" all get the form notice. Only "~/" or absolute folders are accepted.
TEST(Plans, AddingProfilesChecksTheFormAndTheName) {
  PlansHarness harness;
  harness.tools.install("claude");
  auto &model = harness.workspace();
  const QString formNotice =
      QStringLiteral("Give the account a name and the folder its CLI signs in to, such as ~/.claude-work.");
  struct Case {
    const char *label;
    const char *folder;
    std::optional<std::string> id;
    QString notice;
  };
  for (const Case &c : {
           Case{"  Work  ", " ~/.claude-work ", "claude.work", QString()},
           Case{"work", "/srv/other", std::nullopt, QStringLiteral("Claude Plan already has an account called work.")},
           Case{"Default", "/srv/d", std::nullopt, QStringLiteral("Claude Plan already has an account called Default.")},
           Case{"Side", "claude-side", std::nullopt, formNotice},
           Case{"   ", "/srv/x", std::nullopt, formNotice},
           Case{"Bob", "~bob/x", std::nullopt, formNotice},
           Case{"Root", "/srv/root", "claude.root", QString()},
       }) {
    const auto added = runTask(model.addPlanProfile(MacPlan::claude, c.label, c.folder));
    EXPECT_EQ(added ? std::optional<std::string>(added->id) : std::nullopt, c.id) << c.label;
    // A success leaves no notice, or an empty one; value_or turns both into an empty string for
    // the comparison.
    EXPECT_EQ(model.notice().value_or(QString()), c.notice) << c.label;
  }
  // Only the two accepted rows, Work and Root, are kept, in the order they were added.
  ASSERT_EQ(model.addedPlanProfiles().size(), 2u);
  const MacPlanProfile &work = model.addedPlanProfiles().front();
  EXPECT_EQ(work.label, "Work");
  // The folder is stored with its tilde unexpanded; it is expanded only when the sign-in command
  // is built (see planSignInCommand below).
  EXPECT_EQ(work.configDir, std::optional<std::string>("~/.claude-work"));
  EXPECT_EQ(profileIDs(model.profiles(MacPlan::claude)),
            (std::vector<std::string>{"claude.default", "claude.work", "claude.root"}));
  // Each add ended with a detection; the file holds the profiles for the next launch.
  EXPECT_EQ(model.planProfileStates().at("claude.work"), MacPlanState::needsSignIn);
  EXPECT_EQ(MacPlanProfileStore(harness.storage).load(), model.addedPlanProfiles());

  // Removing a default or unknown profile does nothing; a known one goes from list and file.
  const int detections = harness.tools.detections->load();
  runTask(model.removePlanProfile("claude.default"));
  runTask(model.removePlanProfile("claude.nobody"));
  EXPECT_EQ(harness.tools.detections->load(), detections);
  runTask(model.removePlanProfile("claude.work"));
  EXPECT_EQ(profileIDs(model.addedPlanProfiles()), std::vector<std::string>{"claude.root"});
  EXPECT_EQ(MacPlanProfileStore(harness.storage).load(), model.addedPlanProfiles());
}

// Sign-in commands set the tool's config variable to the folder in single quotes. Each embedded '
// becomes '\'' (close the quote, add an escaped quote, reopen), so $( ) and backticks stay
// literal.
TEST(Plans, SignInCommandQuotesTheFolderForTheShell) {
  PlansHarness harness;
  auto &model = harness.workspace();
  const std::string folder = "/tmp/it's a $(touch pwned) `x` folder";
  model.openPlanSignIn(MacPlanProfile::custom(MacPlan::claude, "Odd", folder));
  // A profile with no config folder gets the bare login command, with no variable set.
  model.openPlanSignIn(MacPlanProfile{"gh.default", MacPlan::copilot, "Personal", std::nullopt});
  ASSERT_EQ(harness.terminal->commands.size(), 2u);
  const std::string &command = harness.terminal->commands.front();
  EXPECT_EQ(command, "CLAUDE_CONFIG_DIR='/tmp/it'\\''s a $(touch pwned) `x` folder' claude");
  EXPECT_EQ(harness.terminal->commands.back(), "gh auth login");

  // The shell sees the folder as one word, unexpanded.
  std::string probe = command.substr(0, command.size() - std::string(" claude").size()) +
                      " sh -c 'printf %s \"$CLAUDE_CONFIG_DIR\"'";
  QProcess shell;
  // The shell runs in the temp folder, so an unquoted substitution would create "pwned" there,
  // which the check below looks for.
  shell.setWorkingDirectory(harness.temp.path());
  shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(probe)});
  ASSERT_TRUE(shell.waitForFinished(5000));
  EXPECT_EQ(shell.readAllStandardOutput().toStdString(), folder);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(harness.temp.path().toStdString()) / "pwned"));

  // A static form that takes the home folder explicitly: "~/.codex-w" with home "/home/ann"
  // expands to "/home/ann/.codex-w", and ChatGPT uses CODEX_HOME with "codex login".
  EXPECT_EQ(MacRouterWorkspaceModel::planSignInCommand(MacPlanProfile::custom(MacPlan::chatGPT, "W", "~/.codex-w"),
                                                       "/home/ann"),
            "CODEX_HOME='/home/ann/.codex-w' codex login");
}

// Three refreshes start back to back. The first starts a detection; the second and third arrive
// while it runs and are folded into one follow-up run, so the counter ends at 2, not 3.
TEST(Plans, OverlappingRefreshesShareOneDetectionOffTheMainThread) {
  PlansHarness harness;
  harness.tools.install("gemini");
  auto &model = harness.workspace();
  int finished = 0;
  // The coroutine bumps the counter after its refresh returns. The tasks are started by the calls
  // below without being awaited, and the event loop inside waitUntil drives them to completion.
  auto one = [](MacRouterWorkspaceModel *m, int *done) -> QCoro::Task<void> {
    co_await m->refreshPlans();
    ++*done;
  };
  one(&model, &finished);
  one(&model, &finished);
  one(&model, &finished);
  ASSERT_TRUE(waitUntil([&] { return finished == 3; }));
  // The two that came during the first run share the one run after it.
  EXPECT_EQ(harness.tools.detections->load(), 2);
  EXPECT_EQ(model.planStatus(MacPlan::gemini).state, MacPlanState::needsSignIn);

  // A profile added while a run is in flight gets a run of its own after it.
  one(&model, &finished);
  auto added = runTask(model.addPlanProfile(MacPlan::gemini, "Lab", "/srv/lab"));
  ASSERT_TRUE(added);
  ASSERT_TRUE(waitUntil([&] { return finished == 4; }));
  EXPECT_EQ(harness.tools.detections->load(), 4);
  EXPECT_EQ(model.planProfileStates().count("gemini.lab"), 1u);
  // The fake tools record whether any probe ran on the main thread; every detection here must have
  // run elsewhere.
  EXPECT_FALSE(harness.tools.probedOnMainThread->load());
}

// The gate holds the first detection inside its probe, after it has found no credentials. A
// refresh requested then must get the next run, not the held run's stale result.
TEST(Plans, CheckAgainDuringADetectionGetsTheNextRun) {
  PlansHarness harness;
  harness.tools.install("claude");
  // Built with make() so only the detector is wired; this test opens no terminal.
  auto &model = harness.make();
  model.connections.planDetector = harness.tools.factory();
  // The first detection is held inside its probe, after it has looked for the credentials.
  harness.tools.gate->close();
  auto first = model.refreshPlans();
  // One waiter at the gate means the first run is parked inside its probe.
  ASSERT_TRUE(waitUntil([&] { return harness.tools.gate->waiting() == 1; }));
  // Signed in in a terminal meanwhile, then "Check again".
  harness.tools.touch(".claude/.credentials.json");
  auto again = model.refreshPlans();
  harness.tools.gate->open();
  runTask(std::move(again));
  EXPECT_EQ(model.planStatus(MacPlan::claude).state, MacPlanState::connected);
  // The first task is still run to completion so it does not outlive the harness.
  runTask(std::move(first));
}

// A stored active plan bot must survive bootstrap even though no detection has run yet. It serves
// sends once detection confirms it, and falls back to "auto" only after a detection finds its tool
// gone.
TEST(Plans, APlanBotChosenBeforeARestartOutlastsTheFirstRefresh) {
  PlansHarness harness;
  harness.tools.install("claude");
  harness.tools.touch(".claude/.credentials.json");
  harness.grantConsent();
  // Writes the bot state file directly, as an earlier launch would have left it.
  std::ofstream(harness.storage / "mac-bots.json") << R"({"activeBotID":"plan.claude","disabledSteps":{}})";
  std::vector<MacPlan> answered;
  auto environment = harness.environment();
  // The plan runner records which plan answered and returns fixed text, so a send that reaches it
  // shows the plan bot, not the engine, handled it.
  environment.planRunner = [&answered](MacPlan plan, std::optional<MacPlanProfile>, ChatRequest,
                                       CancelToken) -> QCoro::Task<std::string> {
    answered.push_back(plan);
    co_return std::string("from the plan");
  };
  harness.model = std::make_unique<MacRouterWorkspaceModel>(harness.storage, harness.secrets, false, false,
                                                            harness.settings, nullptr, environment);
  auto &model = *harness.model;
  model.connections.planDetector = harness.tools.factory();

  // Bootstrap refreshes the bots before any detection: the plan bot is not known yet, and stays.
  runTask(model.bootstrap());
  EXPECT_EQ(model.activeBotID(), QStringLiteral("plan.claude"));
  // Bootstrap also leaves the stored file's active id untouched.
  EXPECT_EQ(MacBotStateStore(harness.storage / "mac-bots.json").load().activeBotID, "plan.claude");

  runTask(model.refreshPlans());
  EXPECT_EQ(model.activeBotID(), QStringLiteral("plan.claude"));
  EXPECT_EQ(model.activeBot().id, "plan.claude");
  ASSERT_TRUE(model.submit(QStringLiteral("hello")));
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
  // The exchange is written to history after the send ends; that write finishes before the store goes.
  runTask(model.historyIdle());
  EXPECT_EQ(answered, std::vector<MacPlan>{MacPlan::claude});
  // No engine requests confirms the send went only through the plan runner.
  EXPECT_TRUE(harness.engine->requests.empty());

  // Once detection has run, a plan bot whose tool is gone gives way to automatic.
  std::filesystem::remove(harness.tools.tools / "claude");
  runTask(model.refreshPlans());
  EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
}

} // namespace
} // namespace corvane::test
