/*
 * Follows an action from proposal to a single run: ProposedAction decodes JSON and digests its
 * canonical form, ApprovalStore moves a card from pending to granted or denied and guards each use
 * with reserve, release, commit and fail, and ActionGate::execute reserves a granted card, calls
 * the perform function and records the outcome. Each refusal is checked by the kind of
 * ApprovalError it throws.
 */
#include "../AgentTestSupport.h"
#include "CoroHarness.h"
#include "ExactActionApproval.h"
#include "Platform/OneShot.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace corvane;
using corvane::test::drainEvents;
using corvane::test::runTask;

namespace {

const QUuid kTarget = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
// A fixed time so granted and failed states can be compared by value.
const WallTime kAt = WallTime(std::chrono::seconds(1'750'000'000));

ProposedAction action(std::string prompt) {
  return ProposedAction{"bot.complete", kTarget, JSONValue(JSONValue::Object{{"prompt", JSONValue(std::move(prompt))}})};
}

// Yields the ApprovalError the step throws, or nothing when it completes, as the limit cases
// compare against nullopt.
std::optional<ApprovalError> refusal(std::function<void()> step) { return test::errorOf<ApprovalError>(std::move(step)); }

QCoro::Task<std::string> answer(ProposedAction action, CancelToken) { co_return *action.promptText() + "!"; }

// The unreachable co_return makes this a coroutine, so the exception is stored in the task and
// surfaces only when it is awaited.
QCoro::Task<std::string> failing(ProposedAction, CancelToken) {
  throw std::runtime_error("bot failed");
  co_return std::string();
}

QCoro::Task<std::string> waitFor(OneShot<void> gate, ProposedAction, CancelToken) {
  co_await gate;
  co_return std::string("late");
}

using Perform = ActionGate::Perform<std::string>;

} // namespace

// The two texts differ in key order, spacing and the letter case of the id, yet decode equal and
// share one digest, so the digest is taken over the canonical form rather than the raw text.
TEST(ProposedAction, DigestIsOfTheCanonicalForm) {
  const char *texts[] = {
      R"({"tool":"bot.complete","targetBotID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","arguments":{"prompt":"Hello"}})",
      "{ \"arguments\" : { \"prompt\" : \"Hello\" },\n  \"tool\":\"bot.complete\", \"targetBotID\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\" }",
  };
  for (const char *text : texts) {
    const auto decoded = ProposedAction::fromJSON(parseJSON(text));
    EXPECT_EQ(decoded, action("Hello"));
    EXPECT_EQ(decoded.digest(), "86b81faa0bf7e8d2cee251c8cee8d050dc98b77fc58dbab31f67e7a3bfe6452c");
  }
  EXPECT_NE(action("Hello.").digest(), action("Hello").digest());
  // An action without its arguments key fails to decode.
  EXPECT_THROW(ProposedAction::fromJSON(parseJSON(R"({"tool":"t","targetBotID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})")),
               DecodingError);
}

TEST(ApprovalStore, PromptLimitCountsCharacters) {
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"; // woman technologist: two code points
  std::string emoji;
  // 8000 copies pass and one extra letter is refused, so the limit counts each copy as one
  // character rather than counting its bytes.
  for (int i = 0; i < 8000; ++i) emoji += family;
  struct Case {
    ProposedAction action;
    bool refused;
  };
  // Only a string under the prompt key is measured: a bare string argument, a numeric prompt or
  // another key holding 9000 letters all pass.
  const Case cases[] = {
      {action(std::string(8000, 'a')), false},
      {action(std::string(8001, 'a')), true},
      {action(emoji), false},
      {action(emoji + "a"), true},
      {ProposedAction{"bot.complete", kTarget, JSONValue(std::string(9000, 'a'))}, false},
      {ProposedAction{"bot.complete", kTarget, JSONValue(JSONValue::Object{{"prompt", JSONValue(9000)}})}, false},
      {ProposedAction{"bot.complete", kTarget, JSONValue(JSONValue::Object{{"text", JSONValue(std::string(9000, 'a'))}})}, false},
  };
  ApprovalStore store;
  for (const auto &c : cases) {
    const auto error = refusal([&] { store.propose(c.action); });
    EXPECT_EQ(error, c.refused ? std::optional(ApprovalError::promptTooLong(8000)) : std::nullopt);
  }
}

TEST(ApprovalStore, TransitionsAndRefusals) {
  using K = ApprovalError::Kind;
  ApprovalStore store;
  const auto card = store.propose(action("Hello"));
  EXPECT_EQ(card.digest, action("Hello").digest());
  EXPECT_EQ(card.state, ApprovalCard::State::pending());
  const QUuid unknown = QUuid::createUuid();

  EXPECT_EQ(refusal([&] { store.grant(unknown, card.digest, kAt); }), ApprovalError(K::unknownApproval));
  EXPECT_EQ(refusal([&] { store.deny(unknown); }), ApprovalError(K::unknownApproval));
  EXPECT_EQ(refusal([&] { store.reserve(unknown, card.digest, card.action); }), ApprovalError(K::unknownApproval));
  // An unknown id passed to commit reports invalidTransition, not unknownApproval as the other
  // calls do.
  EXPECT_EQ(refusal([&] { store.commit(unknown, kAt); }), ApprovalError(K::invalidTransition));
  EXPECT_EQ(refusal([&] { store.reserve(card.id, card.digest, card.action); }), ApprovalError(K::notGranted));
  // A grant must carry the digest that was reviewed; a mismatch is refused and leaves the card
  // pending.
  EXPECT_EQ(refusal([&] { store.grant(card.id, action("Hello!").digest(), kAt); }), ApprovalError(K::reviewedDigestMismatch));
  EXPECT_EQ(store.card(card.id)->state, ApprovalCard::State::pending());

  const auto granted = store.grant(card.id, card.digest, kAt);
  EXPECT_EQ(granted.state, ApprovalCard::State::granted(card.digest, kAt));
  EXPECT_EQ(refusal([&] { store.grant(card.id, card.digest, kAt); }), ApprovalError(K::invalidTransition));
  EXPECT_EQ(refusal([&] { store.deny(card.id); }), ApprovalError(K::invalidTransition));
  // Reserving checks the action as well as the digest, so a changed action or a wrong digest is
  // refused.
  EXPECT_EQ(refusal([&] { store.reserve(card.id, card.digest, action("Hellp")); }), ApprovalError(K::digestMismatch));
  EXPECT_EQ(refusal([&] { store.reserve(card.id, action("x").digest(), card.action); }), ApprovalError(K::digestMismatch));

  store.reserve(card.id, card.digest, card.action);
  // A reservation blocks a second one until release; after commit every further reserve is refused
  // as a replay.
  EXPECT_EQ(refusal([&] { store.reserve(card.id, card.digest, card.action); }), ApprovalError(K::replayRefused));
  store.release(card.id);
  store.reserve(card.id, card.digest, card.action);
  store.commit(card.id, kAt);
  EXPECT_EQ(refusal([&] { store.reserve(card.id, card.digest, card.action); }), ApprovalError(K::replayRefused));
  EXPECT_EQ(refusal([&] { store.commit(card.id, kAt); }), ApprovalError(K::invalidTransition));
  store.fail(card.id, kAt); // not reserved: nothing happens
  // Even after the commit the kind stays granted, so a used card is turned away by the replay
  // check rather than by its state.
  EXPECT_EQ(store.card(card.id)->state.kind, ApprovalCard::State::Kind::granted);

  const auto denied = store.propose(action("No"));
  store.deny(denied.id);
  EXPECT_EQ(refusal([&] { store.deny(denied.id); }), ApprovalError(K::invalidTransition));
  EXPECT_EQ(refusal([&] { store.grant(denied.id, denied.digest, kAt); }), ApprovalError(K::invalidTransition));
  // A denied card cannot be reserved and reports notGranted, as a pending one does.
  EXPECT_EQ(refusal([&] { store.reserve(denied.id, denied.digest, denied.action); }), ApprovalError(K::notGranted));
}

TEST(ActionGate, RunsAGrantedActionExactlyOnce) {
  using K = ApprovalError::Kind;
  ManualClock clock;
  ApprovalStore store;
  auto card = store.propose(action("Hello"));
  card = store.grant(card.id, card.digest, kAt);

  // A cancellation before the action starts leaves the card usable.
  CancelSource cancelled;
  // The token is cancelled before execute runs, so it throws CancelledError without calling
  // perform and without using up the card.
  cancelled.cancel();
  int calls = 0;
  Perform counted = [&calls](ProposedAction a, CancelToken t) {
    ++calls;
    return answer(std::move(a), t);
  };
  EXPECT_THROW(runTask(ActionGate::execute<std::string>(card.action, card, store, counted, clock, cancelled.token())),
               CancelledError);
  EXPECT_EQ(calls, 0);

  // Two at once: one runs, the other is refused before anything runs.
  OneShot<void> gate;
  Perform held = [gate](ProposedAction a, CancelToken t) { return waitFor(gate, std::move(a), t); };
  // The task starts at once and suspends at the gate while holding the card's reservation, which
  // is why the second call fails with replayRefused.
  auto first = ActionGate::execute<std::string>(card.action, card, store, held, clock);
  const auto second = refusal([&] { runTask(ActionGate::execute<std::string>(card.action, card, store, counted, clock)); });
  EXPECT_EQ(second, ApprovalError(K::replayRefused));
  gate.setValue();
  EXPECT_EQ(runTask(std::move(first)), "late");
  // After a successful run the card is spent: another execute is refused and the counting perform
  // is never called.
  EXPECT_EQ(refusal([&] { runTask(ActionGate::execute<std::string>(card.action, card, store, counted, clock)); }),
            ApprovalError(K::replayRefused));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(store.card(card.id)->state.kind, ApprovalCard::State::Kind::granted);

  // A failed action fails the card for good.
  auto other = store.propose(action("Again"));
  other = store.grant(other.id, other.digest, kAt);
  // The perform's own exception reaches the caller unchanged, and the card is marked failed at the
  // clock's current time.
  EXPECT_THROW(runTask(ActionGate::execute<std::string>(other.action, other, store, Perform(failing), clock)),
               std::runtime_error);
  EXPECT_EQ(store.card(other.id)->state, ApprovalCard::State::failed(clock.now()));
  // A failed card refuses any further run with terminalFailure rather than replayRefused.
  EXPECT_EQ(refusal([&] { runTask(ActionGate::execute<std::string>(other.action, other, store, counted, clock)); }),
            ApprovalError(K::terminalFailure));

  auto third = store.propose(action("Third"));
  third = store.grant(third.id, third.digest, kAt);
  // A fresh grant runs once through answer, so "Third" comes back as "Third!" and the counter
  // reaches 1.
  EXPECT_EQ(runTask(ActionGate::execute<std::string>(third.action, third, store, counted, clock)), "Third!");
  EXPECT_EQ(calls, 1);
  drainEvents();
}
