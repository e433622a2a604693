/*
 * Tests the conversation record types: how ActiveRun::upsert merges worker pills, and how equality
 * behaves for ChatTurn, its bodies, approval outcomes, ActiveRun and Conversation. pillsAfter
 * replays a list of (id, name, status) reports into a fresh ActiveRun and returns its pills. Each
 * table row therefore states only its inputs and the pills expected after them.
 */
#include "Agents/ConversationRecords.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agentchat;

namespace {

// Steps go through upsert in list order, so a later report for an id overwrites that id's earlier
// status.
std::vector<WorkerPill> pillsAfter(std::vector<std::tuple<const char *, const char *, SubtaskStatus>> steps) {
  ActiveRun run;
  for (const auto &[id, name, status] : steps) run.upsert(id, name, status);
  return run.pills;
}

} // namespace

TEST(ActiveRun, UpsertKeepsFirstReportOrderAndNeverErasesAName) {
  using S = SubtaskStatus;
  struct Case {
    const char *what;
    std::vector<std::tuple<const char *, const char *, SubtaskStatus>> steps;
    std::vector<WorkerPill> expected;
  };
  // Tracing the third case: t2 and t1 are reported running, then t1 finishes. Next t3 first
  // appears already done, then t2 finishes. The pills stay t2, t1, t3 because an id's position is
  // fixed at its first report, and t3 keeps an empty name since no report ever gave it one.
  const Case cases[] = {
      {"empty name keeps the earlier one",
       {{"t1", "Codex", S::running}, {"t1", "", S::done}},
       {{"t1", "Codex", S::done}}},
      {"a new name replaces the old one",
       {{"t1", "Codex", S::running}, {"t1", "Claude", S::failed}},
       {{"t1", "Claude", S::failed}}},
      {"order of first report, whatever order they finish in",
       {{"t2", "A", S::running}, {"t1", "B", S::running}, {"t1", "", S::done}, {"t3", "", S::done}, {"t2", "", S::done}},
       {{"t2", "A", S::done}, {"t1", "B", S::done}, {"t3", "", S::done}}},
      {"ids match exactly", {{"t1", "A", S::running}, {"T1", "B", S::queued}}, {{"t1", "A", S::running}, {"T1", "B", S::queued}}},
  };
  // The case description is streamed into the failure message so that a failing row names itself.
  for (const auto &c : cases) EXPECT_EQ(pillsAfter(c.steps), c.expected) << c.what;
}

TEST(ConversationRecords, EqualityComparesEveryMember) {
  const QUuid id = QUuid::createUuid();
  const ChatTurn failure{id, ChatTurn::Failure{"No worker produced output"}};
  EXPECT_EQ(failure, (ChatTurn{id, ChatTurn::Failure{"No worker produced output"}}));
  // Changing only the id must break equality, so the turn's id takes part in the comparison, not
  // just its body.
  EXPECT_NE(failure, (ChatTurn{QUuid::createUuid(), failure.body})) << "same body, another id";
  // Body holds one of several alternatives. A Failure and a User with the same string differ
  // because the alternative held counts, not only the text.
  EXPECT_NE(failure.body, ChatTurn::Body(ChatTurn::User{"No worker produced output"})) << "same text, another case";
  EXPECT_NE(ApprovalTurn::Outcome::failed("a"), ApprovalTurn::Outcome::failed("b"));
  // An empty failure reason is still a failure, distinct from a denial.
  EXPECT_NE(ApprovalTurn::Outcome::failed(""), ApprovalTurn::Outcome::denied());

  // The time keeps a millisecond part, and the check below moves it by one microsecond. Stopped
  // bodies must therefore compare below millisecond resolution.
  const WallTime at = WallTime(std::chrono::milliseconds(1'700'000'000'123));
  EXPECT_NE(ChatTurn::Body(ChatTurn::Stopped{at}), ChatTurn::Body(ChatTurn::Stopped{at + std::chrono::microseconds(1)}));

  DelegationTrace trace;
  trace.finalText = "Answer";
  ChatTurn::Answer answer{"Answer", trace};
  // otherTrace starts as a copy of answer, so text and finalText match and only the goal differs.
  ChatTurn::Answer otherTrace = answer;
  otherTrace.trace.goal = "another goal";
  EXPECT_NE(ChatTurn::Body(answer), ChatTurn::Body(otherTrace)) << "an answer compares its whole trace";

  // The run starts without a runID; the copy below gains one, and that alone makes the two
  // unequal.
  ActiveRun withoutID{id, std::nullopt, {{"t1", "A", SubtaskStatus::running}}};
  ActiveRun withID = withoutID;
  withID.runID = QUuid::createUuid();
  EXPECT_NE(withoutID, withID);
  EXPECT_EQ(withoutID, (ActiveRun{id, std::nullopt, {{"t1", "A", SubtaskStatus::running}}}));

  // A conversation built with newTitle reads back the fixed default title. Changing only the title
  // makes two otherwise identical copies unequal.
  Conversation conversation{id, Conversation::newTitle, QUuid::createUuid(), {}, {failure}};
  Conversation renamed = conversation;
  renamed.title = "Goal";
  EXPECT_NE(conversation, renamed);
  EXPECT_EQ(conversation.title, "New conversation");
}
