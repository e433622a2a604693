/*
 * Tests how the app model turns a prompt sent for approval into an approval card, and how grant
 * and deny move that card between pending, granted, executed, denied and failed. Each test builds
 * an ApprovalHarness, which loads the starter roster, starts a conversation and proposes cards by
 * sending with approval on. The counting transport shows whether the action ran and what request
 * it received. Transport gates and handover hooks pause a grant at set points, so a deny, a stop
 * or an archive can be slipped in mid-grant. The last test checks the refusal and failure
 * sentences built straight from error values.
 */
#include "Agents/TurnListModel.h"
#include "ConversationHarness.h"
#include "FakeTransport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;

namespace {

// Closing sentence that the expected failure texts append once a grant has got past its early
// checks. Refusals found earlier, such as a target archived before the grant or at its stop check,
// end without it.
constexpr const char *kTail = "This card is closed. Send the prompt again to make a new approval card.";

// The constructor leaves a loaded model and one conversation in id, so every test can propose a
// card at once.
struct ApprovalHarness : ConversationHarness {
  QUuid id;
  ApprovalHarness() {
    loaded();
    id = conversation();
  }
  /// Sends `prompt` for approval and returns the card it made.
  ApprovalCard propose(const std::string &prompt = "Summarise the notes") {
    // The third argument asks for an approval card instead of a run. runTask drives the send to
    // completion before the newest turn is read, so the card must be the last turn.
    runTask(model->send(prompt, id, true));
    const auto turn = turns(id).back();
    // A refusal, such as an over-long prompt that becomes a Failure turn, fails the test through
    // this exception, because the helper has to return a value.
    if (!turn.approval()) throw std::runtime_error("no approval card");
    return turn.approval()->card;
  }
  // Searches the current turns on each call. The outcome read is therefore the model's latest
  // state, not the copy of the card that propose returned.
  ApprovalTurn approval(const QUuid &card) const {
    for (const auto &turn : turns(id)) {
      if (turn.approval() && turn.approval()->card.id == card) return *turn.approval();
    }
    throw std::runtime_error("no such card");
  }
  ApprovalTurn::Outcome outcome(const QUuid &card) const { return approval(card).outcome; }
  // Passes the card's own digest, so this grants exactly what was proposed. Tests that want a
  // mismatch call model->grant directly.
  void grant(const ApprovalCard &card) { runTask(model->grant(card.id, card.digest)); }
};

} // namespace

// 8000 characters is an inclusive limit. 8000 'a's make a pending card whose digest matches its
// action. 8001 adds only a Failure turn, with no user turn, and never calls the transport.
TEST(AppModelApprovals, ProposingMakesACardUpToTheLimitAndAFailureTurnBeyondIt) {
  ApprovalHarness h;
  const ApprovalCard card = h.propose(std::string(8000, 'a'));
  const ApprovalTurn turn = h.approval(card.id);
  EXPECT_EQ(turn.outcome, ApprovalTurn::Outcome::pending());
  EXPECT_EQ(turn.summary, "Send this prompt to Claude Bot. The full prompt is shown below.");
  EXPECT_EQ(card.action.tool, "bot.complete");
  EXPECT_EQ(card.action.targetBotID, h.botNamed("Claude Bot").id());
  EXPECT_EQ(card.action.promptText(), std::string(8000, 'a'));
  EXPECT_EQ(card.digest, card.action.digest());

  runTask(h.model->send(std::string(8001, 'a'), h.id, true));
  const auto turns = h.turns(h.id);
  ASSERT_EQ(turns.size(), 2u) << "no user turn, no second card";
  EXPECT_EQ(turns[1].body, ChatTurn::Body(ChatTurn::Failure{
                               "Not sent for approval: the prompt is longer than 8000 characters. Shorten it and send again."}));
  EXPECT_EQ(h.transport->calls, 0);

  // Archiving the conversation's coordinator, which is also the card's target, makes a further
  // approval send fail with the archived-coordinator text.
  runTask(h.model->archiveBot(h.botNamed("Claude Bot").id()));
  runTask(h.model->send("Again", h.id, true));
  EXPECT_EQ(h.turns(h.id).back().body, ChatTurn::Body(ChatTurn::Failure{AppModel::archivedCoordinatorText}));
  runTask(h.model->send(" \n ", h.id, true));
  // Three turns: the card, the over-limit failure and the archived failure. The blank prompt adds
  // nothing.
  EXPECT_EQ(h.turns(h.id).size(), 3u) << "a blank prompt does nothing";
}

// Two grants of one card must reach the transport once and send only the prompt, as a single user
// message in manual mode. The reply must land in the card's conversation even while another
// conversation is selected.
TEST(AppModelApprovals, AGrantRunsTheActionOnceAndTheReplyLandsInTheCardsConversation) {
  ApprovalHarness h;
  TurnListModel turns;
  // Fatal mode aborts the test on any inconsistent row signal that the turn list sends while the
  // card changes.
  QAbstractItemModelTester tester(&turns, QAbstractItemModelTester::FailureReportingMode::Fatal);
  turns.setSource(h.model.get());
  turns.setConversation(h.id);
  const ApprovalCard card = h.propose();
  ASSERT_EQ(turns.rowCount(), 1);
  QSignalSpy inserted(&turns, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&turns, &QAbstractItemModel::dataChanged);

  // Starting a second conversation moves the selection away. This shows the reply is routed by the
  // card's conversation, not by the selected one.
  const auto other = h.model->startConversation(h.botNamed("Codex Bot").id(), {h.botNamed("Claude Bot").id()});
  ASSERT_EQ(h.model->selectedConversationID(), other);
  h.transport->reply = "Here is the summary.";
  // Both tasks exist before either runs, so the second grant meets a card whose first grant is
  // still in flight. Only one transport call may result.
  auto first = h.model->grant(card.id, card.digest);
  auto second = h.model->grant(card.id, card.digest);
  runTask(std::move(first));
  runTask(std::move(second));

  EXPECT_EQ(h.transport->calls, 1);
  ASSERT_EQ(h.transport->requests.size(), 1u);
  EXPECT_EQ(h.transport->requests[0].messages.size(), 1u);
  EXPECT_EQ(h.transport->requests[0].messages[0].role, ChatMessage::Role::user);
  EXPECT_EQ(h.transport->requests[0].messages[0].content, "Summarise the notes");
  EXPECT_EQ(h.transport->requests[0].mode, RouteMode::manual);
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::executed());
  EXPECT_EQ(h.turns(h.id).back().body, ChatTurn::Body(ChatTurn::Reply{"Here is the summary.", "Claude Bot"}));
  EXPECT_TRUE(h.turns(*other).empty());
  EXPECT_EQ(inserted.count(), 1) << "the reply is one inserted row";
  // Two changes on the card row, one when it is granted and one when it is executed. The reply
  // adds the single inserted row.
  EXPECT_EQ(changed.count(), 2) << "granted, then executed: one row each";
  EXPECT_EQ(turns.data(turns.index(0), TurnListModel::OutcomeRole).toString(), QStringLiteral("executed"));

  // Terminal cards ignore both buttons.
  h.grant(card);
  // Deny on an executed card is ignored as well, and neither button sets a notice.
  runTask(h.model->deny(card.id));
  EXPECT_EQ(h.transport->calls, 1);
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::executed());
  EXPECT_FALSE(h.model->notice());
}

// A denied card stays denied when it is granted later. A deny that arrives while a grant waits in
// the transport is ignored: the card stays granted, then becomes executed once the gate opens.
TEST(AppModelApprovals, DenyClosesAPendingCardAndIsIgnoredWhileAGrantRuns) {
  ApprovalHarness h;
  const ApprovalCard denied = h.propose("First");
  runTask(h.model->deny(denied.id));
  EXPECT_EQ(h.outcome(denied.id), ApprovalTurn::Outcome::denied());
  h.grant(denied);
  EXPECT_EQ(h.outcome(denied.id), ApprovalTurn::Outcome::denied());

  const ApprovalCard card = h.propose("Second");
  // The gate holds the transport call open, so the deny lands while the grant is mid-flight.
  OneShot<void> gate;
  h.transport->gate = gate;
  auto granting = h.model->grant(card.id, card.digest);
  // One recorded call proves the grant has passed its checks and reached the transport.
  ASSERT_TRUE(waitUntil([&] { return h.transport->calls == 1; }));
  runTask(h.model->deny(card.id));
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::granted());
  gate.setValue();
  runTask(std::move(granting));
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::executed());
  EXPECT_EQ(h.transport->calls, 1);
}

// After stopAll, a grant leaves the card pending, sets the stopped notice and calls nothing. A
// later run clears the stop, and then the same card can execute.
TEST(AppModelApprovals, AStopLatchKeepsTheCardPendingUntilANewRun) {
  ApprovalHarness h;
  const ApprovalCard card = h.propose();
  runTask(h.model->stopAll());
  h.grant(card);
  EXPECT_EQ(h.model->notice(), std::string(AppModel::grantStoppedNotice));
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::pending());
  EXPECT_EQ(h.transport->calls, 0);

  // A new run clears the stop (its planner reply is unusable here, so it ends as a failure).
  h.transport->reply = "not a plan";
  runTask(h.model->send("A delegated goal", h.id, false));
  EXPECT_FALSE(h.controller->isStopped());
  EXPECT_EQ(h.model->conversation(h.id)->title, "New conversation") << "the first send asked for approval";
  EXPECT_TRUE(std::holds_alternative<ChatTurn::Failure>(h.turns(h.id).back().body));
  h.transport->reply = "Ran.";
  // The card is still pending, so this grant now runs and takes the new reply.
  h.grant(card);
  EXPECT_EQ(h.outcome(card.id), ApprovalTurn::Outcome::executed());
}

// Each block uses a fresh harness and checks both the failed sentence and whether the transport
// ran.
TEST(AppModelApprovals, RefusalsAndFailuresSayWhetherAnythingRan) {
  using Outcome = ApprovalTurn::Outcome;
  const std::string targetGone = "Refused: the target bot is archived or removed. Nothing ran.";

  {
    ApprovalHarness h;
    const ApprovalCard card = h.propose();
    // A made-up digest is refused before any call. This refusal text ends without the closing
    // tail.
    runTask(h.model->grant(card.id, std::string(64, '0')));
    EXPECT_EQ(h.outcome(card.id), Outcome::failed("Refused: the action no longer matches the digest on this card. Nothing ran."));
    EXPECT_EQ(h.transport->calls, 0);
  }
  // The target is archived at each point where the grant waits.
  const struct {
    std::optional<AppModel::Handover> when;
    std::string message;
  } archiving[] = {
      {std::nullopt, targetGone},
      {AppModel::Handover::grantStopCheck, targetGone},
      {AppModel::Handover::grantStore,
       std::string("Refused: the target bot was archived before the action started. Nothing ran. ") + kTail},
  };
  for (const auto &c : archiving) {
    ApprovalHarness h;
    const ApprovalCard card = h.propose();
    const QUuid target = card.action.targetBotID;
    if (!c.when) runTask(h.model->archiveBot(target));
    AppModel *model = h.model.get();
    const auto when = c.when;
    // The hook is called at each handover point the grant passes. It archives the target only at
    // this row's point and finishes only after that archive has finished.
    h.model->setHandoverHook([model, target, when](AppModel::Handover point) -> QCoro::Task<void> {
      if (when && point == *when) {
        auto archiving = model->archiveBot(target);
        co_await archiving;
      }
    });
    h.grant(card);
    EXPECT_EQ(h.outcome(card.id), Outcome::failed(c.message));
    EXPECT_EQ(h.transport->calls, 0);
  }
  {
    ApprovalHarness h;
    const ApprovalCard card = h.propose();
    // The gate holds the call open, so stopAll lands after the action began. The gate is opened
    // and events drained afterwards, so the held call can end before the harness goes.
    OneShot<void> gate;
    h.transport->gate = gate;
    auto granting = h.model->grant(card.id, card.digest);
    ASSERT_TRUE(waitUntil([&] { return h.transport->calls == 1; }));
    runTask(h.model->stopAll());
    runTask(std::move(granting));
    EXPECT_EQ(h.outcome(card.id), Outcome::failed(std::string("Stopped while the action was running. ") + kTail));
    gate.setValue();
    drainEvents();
  }
  {
    ApprovalHarness h;
    const ApprovalCard card = h.propose();
    // The timeout is thrown after the call was made, so the sentence says the action had started.
    h.transport->error = std::make_exception_ptr(BotTransportError::timeout());
    h.grant(card);
    EXPECT_EQ(h.outcome(card.id), Outcome::failed(std::string("timed out. The action had started. ") + kTail));
  }
  {
    // An own-key bot without a stored key is asked, and fails under its own name.
    ApprovalHarness h;
    // The old model goes and its testers with it. make() then builds a model on a factory from
    // BotTransportFactories and adds new testers for its lists.
    h.model.reset();
    h.testers.clear();
    h.factory = BotTransportFactories::factory({h.items, [] { return std::make_shared<FakeTransport>(); }, 0});
    h.make();
    runTask(h.model->loadRoster());
    runTask(h.model->addBot("Key Bot", BotKind::byokCloud(ProviderID::openai, "byok.openai")));
    // The own-key bot coordinates this conversation, so it becomes the card's target. No key is
    // stored in items for it.
    h.id = *h.model->startConversation(h.botNamed("Key Bot").id(), {h.botNamed("Codex Bot").id()});
    const ApprovalCard card = h.propose();
    h.grant(card);
    EXPECT_EQ(h.outcome(card.id), Outcome::failed(std::string("Key Bot is unavailable. The action had started. ") + kTail));
  }
}

// grantFailureMessage on its own. For transport errors the started flag picks "The action had
// started." or "Nothing ran.". Both cancellation errors give the stopped-while-running sentence, a
// stop error gives the stopped-before sentence, and a refused replay gives the generic run
// failure.
TEST(AppModelApprovals, GrantFailureSentences) {
  const auto error = [](auto e) { return std::make_exception_ptr(e); };
  struct Case {
    std::exception_ptr error;
    bool started;
    std::string sentence;
  };
  const Case cases[] = {
      {error(RunControlError::cancelled()), true, std::string("Stopped while the action was running. ") + kTail},
      {error(CancelledError()), true, std::string("Stopped while the action was running. ") + kTail},
      {error(BotTransportError::providerFailure("OpenAI returned HTTP 500")), true,
       std::string("OpenAI returned HTTP 500. The action had started. ") + kTail},
      {error(RunControlError::stopped()), false, std::string("Stopped before anything ran. Nothing ran. ") + kTail},
      {error(ApprovalError(ApprovalError::Kind::digestMismatch)), false,
       std::string("Refused: the action no longer matches the digest on this card. Nothing ran. ") + kTail},
      {error(ApprovalError(ApprovalError::Kind::replayRefused)), false, std::string("The run failed. Nothing ran. ") + kTail},
  };
  for (const auto &c : cases) EXPECT_EQ(AppModel::grantFailureMessage(c.error, c.started), c.sentence);
}
