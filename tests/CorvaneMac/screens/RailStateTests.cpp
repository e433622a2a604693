// The rail's view-local state: hover, folds, the pending deletion and the refresh task.

#include "Corvane/App/Rail/RailState.h"

#include "CoroHarness.h"
#include "Platform/OneShot.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

// A leave clears the hover only when its id matches the row hovered now. Here the leave for c1
// arrives after c2's enter, so c2 stays hovered. Only c2's own leave empties it to a null QString.
TEST(RailState, HoverLeaveClearsOnlyItsOwnRow) {
  RailState rail;
  rail.enterRecent(QStringLiteral("c1"));
  rail.enterRecent(QStringLiteral("c2")); // the next row's enter arrived before this row's leave
  rail.leaveRecent(QStringLiteral("c1"));
  EXPECT_EQ(rail.hoveredRecent(), QStringLiteral("c2"));
  rail.leaveRecent(QStringLiteral("c2"));
  EXPECT_EQ(rail.hoveredRecent(), QString());
}

// Each toggle flips one agent and leaves the others alone. expandedAgents keeps the order in which
// agents were opened. Every toggle, whether it opens or folds, emits expandedAgentsChanged once,
// so three toggles give a count of three.
TEST(RailState, FoldsToggleEachAgentOnItsOwn) {
  RailState rail;
  // The spy is attached before the first toggle so that every change is counted.
  QSignalSpy changes(&rail, &RailState::expandedAgentsChanged);
  rail.toggleAgent(QStringLiteral("auto"));
  rail.toggleAgent(QStringLiteral("plan.claude"));
  EXPECT_EQ(rail.expandedAgents(), (QStringList{QStringLiteral("auto"), QStringLiteral("plan.claude")}));
  rail.toggleAgent(QStringLiteral("auto"));
  EXPECT_FALSE(rail.isExpanded(QStringLiteral("auto")));
  EXPECT_TRUE(rail.isExpanded(QStringLiteral("plan.claude")));
  EXPECT_EQ(changes.count(), 3);
}

// One row of the table-driven deletion test: an action to perform and the state the rail must show
// right after it.
struct DeletionStep {
  const char *action; // "one:<id>", "all", "cancel", "confirm"
  // Either "one", "all" or "none". "none" is the state with nothing pending.
  const char *kind;
  // Empty unless a single chat waits for deletion.
  const char *id;
  const char *title;
  // The confirm button's label, empty when nothing is pending.
  const char *confirmTitle;
};

// Trace of the table: c7 waits, then "all" replaces it, and cancel clears. "one:" with an empty id
// leaves nothing waiting. c9 waits, and confirm announces "one:c9" and clears. "all" then confirm
// announces "all". A second confirm with nothing pending emits nothing, so exactly those two
// announcements are expected.
TEST(RailState, DeletionTransitions) {
  const std::vector<DeletionStep> steps = {
      {"one:c7", "one", "c7", "Delete this chat?", "Delete"},
      {"all", "all", "", "Delete all chats?", "Delete All"},  // a second request replaces the first
      {"cancel", "none", "", "", ""},
      {"one:", "none", "", "", ""},                          // no conversation: nothing waits
      {"one:c9", "one", "c9", "Delete this chat?", "Delete"},
      {"confirm", "none", "", "", ""},
      {"all", "all", "", "Delete all chats?", "Delete All"},
      {"confirm", "none", "", "", ""},
      {"confirm", "none", "", "", ""},                       // nothing pending: nothing announced
  };
  RailState rail;
  // Both confirmation signals append to one vector, so the order of announcements and their kinds
  // are checked together.
  std::vector<std::string> announced;
  QObject::connect(&rail, &RailState::deleteConversationConfirmed,
                   [&](const QString &id) { announced.push_back("one:" + id.toStdString()); });
  QObject::connect(&rail, &RailState::deleteAllConfirmed, [&] { announced.push_back("all"); });

  for (const auto &step : steps) {
    const std::string action = step.action;
    // rfind with position 0 is a prefix test. substr(4) drops "one:", so the bare "one:" asks with
    // an empty id.
    if (action.rfind("one:", 0) == 0) {
      rail.askToDelete(QString::fromStdString(action.substr(4)));
    } else if (action == "all") {
      rail.askToDeleteAll();
    } else if (action == "cancel") {
      rail.clearDeletion();
    } else {
      rail.confirmDeletion();
    }
    // The trace is set after the action, so a failing expectation names the step that caused it.
    SCOPED_TRACE(action);
    EXPECT_EQ(rail.deletionKind().toStdString(), step.kind);
    EXPECT_EQ(rail.deletionID().toStdString(), step.id);
    // The pending flag must agree with the kind being anything other than "none".
    EXPECT_EQ(rail.deletionPending(), std::string(step.kind) != "none");
    EXPECT_EQ(rail.deletionTitle().toStdString(), step.title);
    EXPECT_EQ(rail.deletionConfirmTitle().toStdString(), step.confirmTitle);
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"one:c9", "all"}));
}

// Each settleFocus(true) emits at most one request, chosen from what the last deletion was. A
// cancelled single deletion refocuses the asking chat, and a cancelled "all" refocuses its button.
// After a confirmed deletion the request is for an agent, and this bare rail gives an empty id.
// settleFocus(false) drops the pending hand-on, so the following settleFocus(true) emits nothing.
TEST(RailState, TheConfirmationHandsTheFocusToWhoAskedOrToTheDeletedRowsNeighbour) {
  RailState rail;
  std::vector<std::string> wanted;
  QObject::connect(&rail, &RailState::focusSessionWanted,
                   [&](const QString &id) { wanted.push_back("session:" + id.toStdString()); });
  QObject::connect(&rail, &RailState::focusAgentWanted,
                   [&](const QString &id) { wanted.push_back("agent:" + id.toStdString()); });
  QObject::connect(&rail, &RailState::focusDeleteAllWanted, [&] { wanted.push_back("deleteAll"); });

  rail.askToDelete(QStringLiteral("c7"));
  rail.clearDeletion();
  rail.settleFocus(true); // cancelled: the chat that asked
  rail.askToDeleteAll();
  rail.clearDeletion();
  rail.settleFocus(true); // cancelled: "Delete All"
  rail.askToDelete(QStringLiteral("c8"));
  rail.clearDeletion();
  rail.settleFocus(false); // the focus went elsewhere: nothing is asked, and the hand-on is forgotten
  // Emits nothing, because the hand-on was already forgotten by the false call.
  rail.settleFocus(true);
  rail.askToDeleteAll();
  rail.confirmDeletion();
  rail.clearDeletion(); // the popover's closing after the confirmation changes nothing
  rail.settleFocus(true); // every chat gone: the first agent
  rail.askToDelete(QStringLiteral("c9"));
  rail.confirmDeletion();
  rail.settleFocus(true); // a chat no agent lists: its (unknown) agent
  EXPECT_EQ(wanted, (std::vector<std::string>{"session:c7", "deleteAll", "agent:", "agent:"}));

  // neighbourSession gives the session after the removed one, or the one before it when the
  // removed one is last. It gives empty when the removed id is not listed. For example, a→b, c→b,
  // x→"".
  const QStringList sessions = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  const std::pair<const char *, const char *> neighbours[] = {{"a", "b"}, {"b", "c"}, {"c", "b"}, {"x", ""}};
  for (const auto &[removed, neighbour] : neighbours)
    EXPECT_EQ(RailState::neighbourSession(sessions, QString::fromLatin1(removed)), QString::fromLatin1(neighbour))
        << removed;
  // A list holding only the removed session has no neighbour, so the result is empty.
  EXPECT_EQ(RailState::neighbourSession({QStringLiteral("a")}, QStringLiteral("a")), QString());
}

// The message text depends on the kind: one chat or every saved chat. Both texts say the receipts
// stay.
TEST(RailState, DeletionTextsSayThisComputer) {
  RailState rail;
  rail.askToDelete(QStringLiteral("c1"));
  EXPECT_EQ(rail.deletionMessage(),
            QStringLiteral("This chat is removed from this computer. Its receipts stay in Receipts. This cannot be undone."));
  rail.askToDeleteAll();
  EXPECT_EQ(rail.deletionMessage(), QStringLiteral("Every saved chat is removed from this computer. Its receipts stay "
                                                   "in Receipts. This cannot be undone."));
}

// The cases fit remaining divided by the larger of limit and 1, unclamped. 150/300 gives 0.5,
// 400/300 gives 4/3 (above 1), 1/0 gives 1, and -2/0 gives -2.
TEST(RailState, MeterFractionDividesByAtLeastOne) {
  struct Case {
    int remaining, limit;
    double fraction;
  };
  for (const Case c : {Case{0, 300, 0.0}, Case{300, 300, 1.0}, Case{150, 300, 0.5}, Case{400, 300, 4.0 / 3.0},
                       Case{1, 0, 1.0}, Case{1, 1, 1.0}, Case{0, 1, 0.0}, Case{-2, 0, -2.0}}) {
    EXPECT_DOUBLE_EQ(RailState::meterFraction(c.remaining, c.limit), c.fraction) << c.remaining << "/" << c.limit;
  }
}

// With no gate the chip shows the guest texts, and the label joins them as sentences.
// requestSignIn has no assertion after it, so the test only needs the call to return.
TEST(RailState, WithoutAGateTheChipIsAGuestsAndAClickDoesNothing) {
  RailState rail;
  EXPECT_EQ(rail.accountEmail(), QString());
  EXPECT_EQ(rail.accountTitle(), QStringLiteral("Sign in to sync"));
  EXPECT_EQ(rail.accountSubtitle(), QStringLiteral("Optional \u00b7 Chat works without it"));
  EXPECT_EQ(rail.accountLabel(), QStringLiteral("Sign in to sync. Optional. Chat works without it."));
  rail.requestSignIn();
}

/// A refresh step the test finishes by hand, recording when it starts.
struct ManualStep {
  // Several steps share one log, so the order in which steps start can be compared.
  std::vector<std::string> *log;
  std::string name;
  // Held by shared_ptr so the lambdas returned by step() and the test reach the same list. Each
  // run of the step appends one OneShot.
  std::shared_ptr<std::vector<OneShot<void>>> pending = std::make_shared<std::vector<OneShot<void>>>();

  // The name is logged when the step is called, before any await, so the log records start order.
  // The returned task finishes only when finish() settles that run's OneShot.
  RailState::RefreshStep step() {
    // The captures are taken by value so the returned step does not depend on this ManualStep's
    // members. log is a raw pointer to a vector the test keeps alive.
    return [log = log, name = name, pending = pending]() -> QCoro::Task<void> {
      log->push_back(name);
      OneShot<void> done;
      pending->push_back(done);
      return wait(done);
    };
  }
  // A separate coroutine, because the lambda above returns a task without being a coroutine
  // itself.
  static QCoro::Task<void> wait(OneShot<void> done) { co_await done; }
  // Index i follows start order: 0 is the first run of this step, 1 the second.
  void finish(std::size_t i = 0) { (*pending)[i].setValue(); }
};

// Engines starts only after plans has finished. refreshesFinished stays 0 until both steps are
// done, and one refresh counts one start and one finish.
TEST(RailState, RefreshRunsPlansThenLocalEngines) {
  std::vector<std::string> log;
  ManualStep plans{&log, "plans"};
  ManualStep engines{&log, "engines"};
  RailState rail;
  rail.setRefreshSteps(plans.step(), engines.step());

  rail.refresh();
  // Lets queued events and resumed coroutines run before the log is checked.
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"plans"})); // the second waits for the first
  plans.finish();
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"plans", "engines"}));
  EXPECT_EQ(rail.refreshesFinished(), 0);
  engines.finish();
  test::drainEvents();
  EXPECT_EQ(rail.refreshesStarted(), 1);
  EXPECT_EQ(rail.refreshesFinished(), 1);
}

// The rail is destroyed while plans is awaited, so finishing plans afterwards must not start
// engines.
TEST(RailState, AGoneRailDropsTheContinuation) {
  std::vector<std::string> log;
  ManualStep plans{&log, "plans"};
  ManualStep engines{&log, "engines"};
  auto rail = std::make_unique<RailState>();
  rail->setRefreshSteps(plans.step(), engines.step());
  rail->refresh();
  test::drainEvents();
  rail.reset();
  plans.finish();
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"plans"}));
}

// The first refresh is cancelled and a second one starts, so plans runs twice. After both plans
// runs finish, engines starts once, for the second refresh only, and exactly one refresh counts as
// finished.
TEST(RailState, AHiddenRailDropsTheContinuationAndShowingAgainRefreshesAgain) {
  std::vector<std::string> log;
  ManualStep plans{&log, "plans"};
  ManualStep engines{&log, "engines"};
  RailState rail;
  rail.setRefreshSteps(plans.step(), engines.step());
  rail.refresh();
  rail.cancelRefresh();
  rail.refresh();
  test::drainEvents();
  // Index 0 belongs to the cancelled run. Settling it must not lead to a second engines start.
  plans.finish(0);
  plans.finish(1);
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"plans", "plans", "engines"}));
  engines.finish();
  test::drainEvents();
  EXPECT_EQ(rail.refreshesFinished(), 1);
}

} // namespace
} // namespace corvane
