// The set-up card's state over the real workspace: the step list and the clamped position, the
// primary title and the dots, the rows of both lists, and the order of the actions that leave it.

#include "Corvane/App/Setup/SetupState.h"

#include "../connections/ConnectionsFixture.h"
#include "ScriptedHttpServer.h"

#include "Shell/MacNavigation.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using Access = MacWorkspaceTestAccess;
using Step = MacSetupStep;

// Fixture that builds one SetupState over a harness workspace and a navigation object. Its plan
// detection, terminal and local probes are replaced with fakes.
class SetupStateTest : public ::testing::Test {
protected:
  WorkspaceHarness harness;
  FakePlanTools tools;
  // Records every command the state asks to run in a terminal instead of running it.
  std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();
  // Initialized at member construction, which is safe because harness is declared, and so
  // constructed, first.
  MacRouterWorkspaceModel *workspace = &harness.make();
  MacNavigation nav;
  SetupState state;

  // Plan detection uses the fake tools, LM Studio is pointed at a closed port, and loopback probes
  // time out after 300 ms. These fakes are installed before setWorkspace attaches the state.
  void SetUp() override {
    workspace->connections.planDetector = tools.factory();
    workspace->connections.terminal = terminal;
    workspace->connections.lmStudioPort = closedPort();
    workspace->connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
    state.setWorkspace(workspace);
    state.setNav(&nav);
  }

  // Finds a choice row by its id; returns an empty map when no row has that id.
  QVariantMap choice(const char *id) const {
    for (const auto &row : state.choices()) {
      if (row.toMap().value(QStringLiteral("id")).toString() == QLatin1String(id)) return row.toMap();
    }
    return {};
  }
};

// Without key accounts there are four steps; with them, keyStorage is appended as a fifth. fromRaw
// maps 1 to 5 onto the steps in order, and both 0 and 6 give nullopt.
TEST(SetupSteps, ListsAndRawValues) {
  EXPECT_EQ(MacSetupSteps::steps(false), (std::vector<Step>{Step::welcome, Step::freeADay, Step::addFree, Step::alreadyPay}));
  EXPECT_EQ(MacSetupSteps::steps(true),
            (std::vector<Step>{Step::welcome, Step::freeADay, Step::addFree, Step::alreadyPay, Step::keyStorage}));
  const std::vector<std::optional<Step>> expected = {std::nullopt,    Step::welcome,    Step::freeADay, Step::addFree,
                                                     Step::alreadyPay, Step::keyStorage, std::nullopt};
  for (int raw = 0; raw <= 6; ++raw) EXPECT_EQ(MacSetupSteps::fromRaw(raw), expected[std::size_t(raw)]) << raw;
}

// The raw index is kept as set, and every read clamps it to 0 through stepCount-1. With four
// steps, -1 reads as position 0 (welcome) and 4 reads as position 3 (alreadyPay, "Start Chatting",
// "Step 4 of 4").
TEST_F(SetupStateTest, PositionIsClampedOnEveryRead) {
  struct Case {
    int index;
    int position;
    const char *step;
    const char *primary;
    const char *dots;
  };
  for (const Case &c : {Case{-1, 0, "welcome", "Get Started", "Step 1 of 4"},
                        Case{0, 0, "welcome", "Get Started", "Step 1 of 4"},
                        Case{1, 1, "freeADay", "Continue", "Step 2 of 4"},
                        Case{4, 3, "alreadyPay", "Start Chatting", "Step 4 of 4"}}) {
    state.setIndex(c.index);
    EXPECT_EQ(state.index(), c.index) << "reading never writes the index";
    EXPECT_EQ(state.position(), c.position) << c.index;
    EXPECT_EQ(state.stepName(), QLatin1String(c.step)) << c.index;
    EXPECT_EQ(state.primaryTitle(), QLatin1String(c.primary)) << c.index;
    EXPECT_EQ(state.dotsLabel(), QLatin1String(c.dots)) << c.index;
  }
}

// A paused account still makes five steps, so four calls to next from 0 reach index 4, keyStorage.
// Clearing the accounts leaves the index at 4, but it now reads as alreadyPay, the last step. back
// works from the clamped position 3, not from the raw 4, so it lands on addFree. Adding an OpenAI
// key later brings keyStorage back, so alreadyPay is no longer last and only the next after
// keyStorage emits finished.
TEST_F(SetupStateTest, TheStepListFollowsTheKeyAccountsWithoutRewritingTheIndex) {
  workspace->setAccounts({account("a1", ProviderID::groq, false)});
  EXPECT_EQ(state.stepCount(), 5) << "a paused key counts";
  for (int i = 0; i < 4; ++i) state.next();
  EXPECT_EQ(state.step(), Step::keyStorage);
  EXPECT_EQ(state.primaryTitle(), QStringLiteral("Start Chatting"));

  QSignalSpy changed(&state, &SetupState::stepChanged);
  workspace->setAccounts({});
  EXPECT_GE(changed.count(), 1);
  EXPECT_EQ(state.index(), 4);
  EXPECT_EQ(state.step(), Step::alreadyPay);
  EXPECT_TRUE(state.isLast());
  EXPECT_EQ(state.primaryTitle(), QStringLiteral("Start Chatting"));
  state.back();
  EXPECT_EQ(state.step(), Step::addFree);

  state.next();
  ASSERT_EQ(state.step(), Step::alreadyPay);
  workspace->setAccounts({account("a2", ProviderID::openai)});
  EXPECT_FALSE(state.isLast());
  EXPECT_EQ(state.primaryTitle(), QStringLiteral("Continue"));
  QSignalSpy finished(&state, &SetupState::finished);
  state.next();
  EXPECT_EQ(state.step(), Step::keyStorage);
  EXPECT_EQ(finished.count(), 0);
  state.next();
  EXPECT_EQ(finished.count(), 1);
}

// There are seven choice rows; the on-device row comes first, with an empty action. A paused Groq
// account still marks its row as added, with a "remove" action.
TEST_F(SetupStateTest, ChoiceRows) {
  const auto actions = [&] {
    std::vector<std::string> list;
    for (const auto &row : state.choices()) list.push_back(row.toMap().value(QStringLiteral("action")).toString().toStdString());
    return list;
  };
  // Without an on-device model its row says so and offers nothing to press.
  EXPECT_EQ(actions(), (std::vector<std::string>{"", "add", "add", "add", "add", "add", "add"}));
  EXPECT_EQ(choice("apple").value(QStringLiteral("detail")).toString(),
            QStringLiteral("The on-device model is not available on this system."));
  EXPECT_EQ(choice("custom").value(QStringLiteral("detail")).toString(), QStringLiteral("Any OpenAI-compatible endpoint"));

  workspace->setAccounts({account("a1", ProviderID::groq, false)});
  const QVariantMap groq = choice("groq");
  EXPECT_EQ(groq.value(QStringLiteral("detail")).toString(),
            QStringLiteral("Added \u00b7 1,000 free messages a day \u00b7 very fast"));
  EXPECT_EQ(groq.value(QStringLiteral("action")).toString(), QStringLiteral("remove"));
  EXPECT_TRUE(groq.value(QStringLiteral("added")).toBool());

  // The on-device row counts as added through the added ids or a ready engine, never removable.
  EXPECT_FALSE(choice("apple").value(QStringLiteral("added")).toBool());
  workspace->setAddedSourceIDs({"apple"});
  EXPECT_TRUE(choice("apple").value(QStringLiteral("added")).toBool());
  EXPECT_EQ(choice("apple").value(QStringLiteral("action")).toString(), QString());
  workspace->setAddedSourceIDs({});
  Access::setLocalEngines(*workspace, {MacLocalEngine{"apple", "Apple On-Device", "Ready", "Instant", true}});
  EXPECT_TRUE(choice("apple").value(QStringLiteral("added")).toBool());
  Access::setLocalEngines(*workspace, {MacLocalEngine{"apple", "Apple On-Device", "Off", "Instant", false}});
  EXPECT_FALSE(choice("apple").value(QStringLiteral("added")).toBool());
}

// The plan rows come in a fixed order of four. Claude at position 1 and Copilot at position 3 take
// the given statuses; the rows without a status read notInstalled. Signing in to copilot sends "gh
// auth login" to the recording terminal.
TEST_F(SetupStateTest, PlanRowsFollowTheStatuses) {
  Access::setPlanStatuses(*workspace, {{MacPlan::claude, MacPlanState::connected},
                                       {MacPlan::copilot, MacPlanState::needsSignIn}});
  std::vector<std::string> states;
  for (const auto &row : state.plans()) states.push_back(row.toMap().value(QStringLiteral("planState")).toString().toStdString());
  EXPECT_EQ(states, (std::vector<std::string>{"notInstalled", "connected", "notInstalled", "needsSignIn"}));
  EXPECT_EQ(state.plans()[1].toMap().value(QStringLiteral("message")).toString(), QStringLiteral("Connected via local CLI"));
  state.signIn(QStringLiteral("copilot"));
  ASSERT_EQ(terminal->commands.size(), 1u);
  EXPECT_EQ(terminal->commands[0], "gh auth login");
}

// The handler records the query and section at the moment finished fires. add sets the query to
// the display name ("NVIDIA") before finishing, then opens Discover afterwards. exploreMore
// finishes first, while the query is still "NVIDIA", and only then clears it and opens Discover.
TEST_F(SetupStateTest, AddAndExploreMoreRunTheirStepsInOrder) {
  struct Seen {
    QString query;
    MacNavigation::Section section;
  };
  std::vector<Seen> atFinish;
  QObject::connect(&state, &SetupState::finished, [&] { atFinish.push_back({workspace->discoverQuery(), nav.section()}); });

  workspace->setDiscoverQuery(QStringLiteral("before"));
  state.add(QStringLiteral("nvidia"));
  ASSERT_EQ(atFinish.size(), 1u);
  EXPECT_EQ(atFinish[0].query, QStringLiteral("NVIDIA")) << "the search is set before finishing";
  EXPECT_EQ(atFinish[0].section, MacNavigation::Section::chat) << "Discover opens after finishing";
  EXPECT_EQ(nav.section(), MacNavigation::Section::discover);

  nav.openChat();
  state.exploreMore();
  ASSERT_EQ(atFinish.size(), 2u);
  EXPECT_EQ(atFinish[1].query, QStringLiteral("NVIDIA")) << "finishing comes first";
  EXPECT_EQ(workspace->discoverQuery(), QString());
  EXPECT_EQ(nav.section(), MacNavigation::Section::discover);
}

// The finished handler destroys the state mid-call. add must still set the Groq query and open
// Discover after that, so these steps must not touch the destroyed state.
TEST_F(SetupStateTest, FinishingThatDestroysTheStateIsSafe) {
  auto doomed = std::make_unique<SetupState>();
  doomed->setWorkspace(workspace);
  doomed->setNav(&nav);
  QObject::connect(doomed.get(), &SetupState::finished, [&] { doomed.reset(); });
  doomed->add(QStringLiteral("groq"));
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(workspace->discoverQuery(), QStringLiteral("Groq"));
  EXPECT_EQ(nav.section(), MacNavigation::Section::discover);
}

// An id missing from the catalog posts no notice, even after a 400 ms wait. "apple" posts that
// row's unavailable detail as the workspace notice.
TEST_F(SetupStateTest, TurnOnLooksTheSourceUpInTheCatalog) {
  state.turnOn(QStringLiteral("no-such-source"));
  QTest::qWait(400);
  EXPECT_FALSE(workspace->notice().has_value());
  state.turnOn(QStringLiteral("apple"));
  ASSERT_TRUE(waitUntil([&] { return workspace->notice().has_value(); }));
  EXPECT_EQ(*workspace->notice(), QStringLiteral("The on-device model is not available on this system."));
}

// Adding a Groq account updates the Groq row, at index 2, in place: one dataChanged signal, with
// no reset and no removal. Rows are read through their role names, and plan row 3 carries the key
// "copilot".
TEST_F(SetupStateTest, ListRowsKeepTheirPlaceWhenTheyChange) {
  SetupRowListModel *rows = state.choiceRows();
  ASSERT_EQ(rows->rowCount(), 7);
  QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
  workspace->setAccounts({account("a1", ProviderID::groq)});
  EXPECT_EQ(reset.count() + removed.count(), 0);
  ASSERT_EQ(changed.count(), 1) << "only the Groq row changes";
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  const QHash<int, QByteArray> roles = rows->roleNames();
  const auto role = [&](const QByteArray &name) { return roles.key(name); };
  EXPECT_EQ(rows->data(rows->index(2), role("key")).toString(), QStringLiteral("groq"));
  EXPECT_EQ(rows->data(rows->index(2), role("action")).toString(), QStringLiteral("remove"));
  EXPECT_EQ(state.planRows()->data(state.planRows()->index(3), state.planRows()->roleNames().key("key")).toString(),
            QStringLiteral("copilot"));
}

// Asking the copilot tool whether it is signed in takes as long as the test keeps the tools' gate
// closed; every probe answers "signed out".
struct SlowProbes {
  // Shared counter of probes that have ended. It is shared by every detector the factory builds
  // and outlives the card.
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  // Each detector's probe first waits at the tools' gate, then counts itself as ended and returns
  // exit code 1.
  std::function<MacPlanDetector()> factory(const FakePlanTools &tools) const {
    return [home = tools.home, bin = tools.tools, gate = tools.gate, ended = ended] {
      return MacPlanDetector{home, {bin}, [gate, ended](const std::filesystem::path &, const std::vector<std::string> &) {
                               gate->pass();
                               ++*ended;
                               return std::optional<std::int32_t>(1);
                             }};
    };
  }
};

// There are three phases. A quick action is checked for having no mark only if it ended within the
// delay. A slow one is held at the closed gate until its "checkAgain" mark appears, then released.
// Finally, four actions start and the card is destroyed while their probes are held.
TEST_F(SetupStateTest, ActionsShowTheirMarkOnlyPastTheDelayAndOutliveTheCard) {
  tools.install("gh");
  SlowProbes probes;
  workspace->connections.planDetector = probes.factory(tools);
  auto card = std::make_unique<SetupState>();
  card->setWorkspace(workspace);
  card->setNav(&nav);

  // A quick action never shows its mark. Only a run that ended within the delay is quick: a
  // loaded machine may hold this one up for longer.
  QSignalSpy marks(card.get(), &SetupState::busyChanged);
  QElapsedTimer quick;
  quick.start();
  card->turnOn(QStringLiteral("apple"));
  ASSERT_TRUE(waitUntil([&] { return card->tasksRunning() == 0; }));
  if (quick.elapsed() < BusyMarks::defaultDelay.count()) {
    EXPECT_EQ(marks.count(), 0);
  }
  marks.clear();

  // A slow one, held in its probe until the test has seen its mark.
  tools.gate->close();
  card->checkAgain();
  // Read right after the call, before any delay could pass, so the mark must not be set yet.
  EXPECT_TRUE(card->busy().isEmpty()) << "no mark before the delay";
  ASSERT_TRUE(waitUntil([&] { return card->busy() == QStringList{QStringLiteral("checkAgain")}; }, 60s));
  EXPECT_TRUE(card->checkBusy());
  tools.gate->open();
  ASSERT_TRUE(waitUntil([&] { return card->tasksRunning() == 0; }, 60s));
  EXPECT_TRUE(card->busy().isEmpty());
  EXPECT_EQ(workspace->planStatus(MacPlan::copilot).state, MacPlanState::needsSignIn);

  // The card goes while its tasks still run: they end without it.
  workspace->setAccounts({account("a1", ProviderID::groq)});
  const int before = *probes.ended;
  tools.gate->close();
  card->checkAgain();
  card->remove(QStringLiteral("groq"));
  card->turnOn(QStringLiteral("apple"));
  card->appear();
  card.reset();
  tools.gate->open();
  // Waits until at least two more probes have ended since the card was destroyed.
  ASSERT_TRUE(waitUntil([&] { return *probes.ended >= before + 2; }, 60s));
  // A later card's showing task waits for the runs in flight: once it ends, every one has.
  SetupState later;
  later.setWorkspace(workspace);
  later.appear();
  ASSERT_TRUE(waitUntil([&] { return later.tasksRunning() == 0; }, 60s));
  EXPECT_EQ(workspace->planStatus(MacPlan::copilot).state, MacPlanState::needsSignIn);
}

// The text is formatted with the set locale's grouping. For example, a limit of 1000 would read
// "1,000" in US English.
TEST_F(SetupStateTest, FreeLimitIsGroupedInTheLocale) {
  state.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(state.freeLimitText(), QLocale(QLocale::English, QLocale::UnitedStates).toString(workspace->freeLimit()));
}

} // namespace
} // namespace corvane::test
