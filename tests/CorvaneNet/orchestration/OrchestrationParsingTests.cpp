/*
 * Drives plan and synthesis parsing with valid and deliberately broken model replies, checking
 * both the results and the exact error each failure raises. Broken plans are made by changing one
 * valid JSON plan, so every case differs from a known good input by a single edit. It also covers
 * fence stripping, the dependency order used to schedule subtasks, and how error values compare
 * and print.
 */
#include "Orchestration/Orchestration.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace corvane;

namespace {

// Expected messages. Failures are compared by their text, so these must match the thrown messages
// exactly.
constexpr const char *kInvalidPlan = "Planner returned an invalid plan";
constexpr const char *kRepeatedID = "Planner repeated a subtask ID";
constexpr const char *kUnknownDependency = "Planner referenced an unknown dependency";
constexpr const char *kCycle = "Planner returned a dependency cycle";
constexpr const char *kInvalidAnswer = "Synthesis returned an invalid answer";
constexpr const char *kInvalidChecks = "Synthesis returned invalid acceptance checks";

// Each subtask gets two acceptance criteria and a 300-token estimate, values that pass every field
// check.
JSON subtaskJSON(std::string id, std::vector<std::string> dependsOn = {}) {
  JSON subtask = JSON::object();
  subtask["id"] = std::move(id);
  subtask["title"] = "Title";
  subtask["spec"] = "Spec";
  subtask["acceptance"] = JSON::array({"Check one", "Check two"});
  subtask["est_output_tokens"] = 300;
  subtask["requires_private"] = false;
  subtask["depends_on"] = std::move(dependsOn);
  return subtask;
}

/// A valid plan: t1, t2 depending on t1, t3 free.
JSON validPlan() {
  JSON plan = JSON::object();
  plan["goal"] = "Write a report";
  plan["subtasks"] = JSON::array({subtaskJSON("t1"), subtaskJSON("t2", {"t1"}), subtaskJSON("t3")});
  plan["synthesis_instructions"] = "Combine the parts";
  return plan;
}

/// The error message `parsePlan` fails with, or none when it succeeds.
std::optional<std::string> planError(std::string_view text) {
  try {
    (void)Orchestration::parsePlan(text);
    return std::nullopt;
  } catch (const OrchestrationError &error) {
    // Every parsePlan failure, cycles and repeats included, must carry the invalidPlan kind; only
    // the message tells them apart.
    EXPECT_EQ(error.kind(), OrchestrationError::Kind::invalidPlan);
    return error.message();
  }
}

// Applies one change to a fresh valid plan and reports parsePlan's error for the serialised
// result.
std::optional<std::string> mutatedPlanError(const std::function<void(JSON &)> &mutate) {
  JSON plan = validPlan();
  mutate(plan);
  return planError(dumpJSON(plan));
}

// Builds subtasks directly, bypassing parsePlan, so directedOrder and parseSynthesis can be given
// inputs the parser would reject. The criteria count sets how many met flags synthesis must
// return.
OrchestrateSubtask parsedSubtask(std::string id, std::vector<std::string> dependsOn = {}, std::size_t criteria = 2) {
  return OrchestrateSubtask{std::move(id), "Title", "Spec", std::vector<std::string>(criteria, "Check"), 100, false,
                            std::move(dependsOn)};
}

std::vector<std::string> ids(const std::vector<OrchestrateSubtask> &subtasks) {
  std::vector<std::string> result;
  for (const auto &s : subtasks) result.push_back(s.id);
  return result;
}

} // namespace

TEST(OrchestrationParsing, StripMarkdownJSON) {
  // Whitespace is trimmed, including non-ASCII spaces and separators. A leading fence with an
  // optional json tag is dropped only when its line ends there, and a trailing fence is dropped if
  // present. Text before a fence stops all stripping. A fence on one line loses only its closing
  // marker, so "``` json {} ```" becomes "``` json {}".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  {\"a\":1}\n", "{\"a\":1}"},
      {"```\n{}\n```", "{}"},
      {"```json\n{}\n```", "{}"},
      {"```json\r\n{}\r\n```\r\n", "{}"},
      {"```json\n{}", "{}"},
      {"```", ""},
      {"``` json {} ```", "``` json {}"},
      {"Here it is:\n```json\n{}\n```", "Here it is:\n```json\n{}\n```"},
      {"\u00a0\u2028{}\u3000", "{}"},
  };
  for (const auto &[text, stripped] : cases) EXPECT_EQ(Orchestration::stripMarkdownJSON(text), stripped) << text;
}

TEST(OrchestrationParsing, FencesAroundAPlan) {
  const std::string plan = dumpJSON(validPlan());
  // Only fences and whitespace are tolerated. Prose before the fence, empty text, an array around
  // the plan, or a string that is not valid UTF-8 all fail with the generic message.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {plan, std::nullopt},
      {"\n  " + plan + "  \n", std::nullopt},
      {"```\n" + plan + "\n```", std::nullopt},
      {"```json\n" + plan + "\n```", std::nullopt},
      // A fence line ending in CRLF still ends at its line feed.
      {"```json\r\n" + plan + "\r\n```\r\n", std::nullopt},
      {"Here is the plan:\n```json\n" + plan + "\n```", kInvalidPlan},
      {"```", kInvalidPlan},
      {"", kInvalidPlan},
      {"not json", kInvalidPlan},
      {"[" + plan + "]", kInvalidPlan},
      {"{\"goal\": \"x\xff\", \"subtasks\": [], \"synthesis_instructions\": \"y\"}", kInvalidPlan},
  };
  for (const auto &[text, error] : cases) EXPECT_EQ(planError(text), error) << text;
}

TEST(OrchestrationParsing, PlanComesBackAsWritten) {
  JSON json = validPlan();
  json["goal"] = "  Write a report \n";
  // The planner lists a dependant before its dependency, and adds a member nobody reads.
  json["subtasks"] = JSON::array({subtaskJSON("t2", {"t1"}), subtaskJSON("t1")});
  // A whole-number float is accepted and stored as the integer 3.
  json["subtasks"][0]["est_output_tokens"] = 3.0;
  json["subtasks"][0]["notes"] = "ignored";
  json["extra"] = true;
  const OrchestratePlan plan = Orchestration::parsePlan(dumpJSON(json));
  EXPECT_EQ(plan.goal, "  Write a report \n");
  EXPECT_EQ(plan.synthesisInstructions, "Combine the parts");
  // parsePlan keeps the listed order even when a dependant comes first; ordering by dependency is
  // what directedOrder does, as tested below.
  EXPECT_EQ(ids(plan.subtasks), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(plan.subtasks[0].estOutputTokens, 3);
  EXPECT_EQ(plan.subtasks[0].dependsOn, (std::vector<std::string>{"t1"}));
  EXPECT_EQ(plan.subtasks[1].acceptance, (std::vector<std::string>{"Check one", "Check two"}));
}

TEST(OrchestrationParsing, FieldChecks) {
  const auto sub = [](JSON &plan, std::size_t i) -> JSON & { return plan["subtasks"][i]; };
  struct Case {
    const char *name;
    std::function<void(JSON &)> mutate;
    std::optional<std::string> error;
  };
  // Each case changes one part of the valid plan. Format faults share the generic message; only an
  // unknown dependency, a repeated id and a cycle get messages of their own.
  const std::vector<Case> cases = {
      {"blank goal", [](JSON &p) { p["goal"] = " \n\t"; }, kInvalidPlan},
      {"blank instructions", [](JSON &p) { p["synthesis_instructions"] = "\u2029"; }, kInvalidPlan},
      {"no subtasks", [](JSON &p) { p["subtasks"] = JSON::array(); }, kInvalidPlan},
      {"eight subtasks",
       [](JSON &p) {
         p["subtasks"] = JSON::array();
         for (int i = 1; i <= 8; ++i) p["subtasks"].push_back(subtaskJSON("t" + std::to_string(i)));
       },
       std::nullopt},
      {"nine subtasks",
       [](JSON &p) {
         p["subtasks"] = JSON::array();
         for (int i = 1; i <= 8; ++i) p["subtasks"].push_back(subtaskJSON("t" + std::to_string(i)));
         // The ninth entry reuses t1, yet the expected error is the generic one, so the count
         // limit is checked before repeated ids.
         p["subtasks"].push_back(subtaskJSON("t1"));
       },
       kInvalidPlan},
      {"id t9", [&](JSON &p) { sub(p, 2)["id"] = "t9"; }, kInvalidPlan},
      {"id T1", [&](JSON &p) { sub(p, 2)["id"] = "T1"; }, kInvalidPlan},
      {"id t10", [&](JSON &p) { sub(p, 2)["id"] = "t10"; }, kInvalidPlan},
      {"id with a space", [&](JSON &p) { sub(p, 2)["id"] = " t3"; }, kInvalidPlan},
      {"id with a line end", [&](JSON &p) { sub(p, 2)["id"] = "t3\n"; }, kInvalidPlan},
      {"id t8", [&](JSON &p) { sub(p, 2)["id"] = "t8"; }, std::nullopt},
      {"blank title", [&](JSON &p) { sub(p, 0)["title"] = "  "; }, kInvalidPlan},
      {"blank spec", [&](JSON &p) { sub(p, 0)["spec"] = ""; }, kInvalidPlan},
      {"no acceptance", [&](JSON &p) { sub(p, 0)["acceptance"] = JSON::array(); }, kInvalidPlan},
      {"five acceptance", [&](JSON &p) { sub(p, 0)["acceptance"] = JSON::array({"a", "b", "c", "d", "e"}); },
       std::nullopt},
      {"six acceptance", [&](JSON &p) { sub(p, 0)["acceptance"] = JSON::array({"a", "b", "c", "d", "e", "f"}); },
       kInvalidPlan},
      {"blank acceptance", [&](JSON &p) { sub(p, 0)["acceptance"] = JSON::array({"a", "   "}); }, kInvalidPlan},
      {"estimate 0", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 0; }, kInvalidPlan},
      {"estimate 1", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 1; }, std::nullopt},
      {"estimate 4000", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 4000; }, std::nullopt},
      {"estimate 4001", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 4001; }, kInvalidPlan},
      {"estimate 3.0", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 3.0; }, std::nullopt},
      {"estimate 3.5", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = 3.5; }, kInvalidPlan},
      {"estimate as text", [&](JSON &p) { sub(p, 0)["est_output_tokens"] = "300"; }, kInvalidPlan},
      {"private true", [&](JSON &p) { sub(p, 0)["requires_private"] = true; }, std::nullopt},
      {"private missing", [&](JSON &p) { sub(p, 0).erase("requires_private"); }, kInvalidPlan},
      {"private null", [&](JSON &p) { sub(p, 0)["requires_private"] = nullptr; }, kInvalidPlan},
      {"depends_on missing", [&](JSON &p) { sub(p, 0).erase("depends_on"); }, kInvalidPlan},
      {"goal missing", [](JSON &p) { p.erase("goal"); }, kInvalidPlan},
      {"dependency listed twice", [&](JSON &p) { sub(p, 1)["depends_on"] = JSON::array({"t1", "t1"}); },
       kInvalidPlan},
      {"dependency t9", [&](JSON &p) { sub(p, 1)["depends_on"] = JSON::array({"t9"}); }, kInvalidPlan},
      {"dependency not a text", [&](JSON &p) { sub(p, 1)["depends_on"] = JSON::array({1}); }, kInvalidPlan},
      {"unknown dependency", [&](JSON &p) { sub(p, 1)["depends_on"] = JSON::array({"t5"}); }, kUnknownDependency},
      {"repeated id", [&](JSON &p) { sub(p, 2)["id"] = "t1"; }, kRepeatedID},
      {"self cycle", [&](JSON &p) { sub(p, 0)["depends_on"] = JSON::array({"t1"}); }, kCycle},
      {"two-step cycle", [&](JSON &p) { sub(p, 0)["depends_on"] = JSON::array({"t2"}); }, kCycle},
      {"cycle and a bad field",
       [&](JSON &p) {
         // A cycle together with a blank title fails with the generic message, so field checks run
         // before cycle detection.
         sub(p, 0)["depends_on"] = JSON::array({"t2"});
         sub(p, 2)["title"] = "";
       },
       kInvalidPlan},
  };
  // The dependency cases split two ways. t9 breaks the id pattern and gets the generic message,
  // while t5 fits the pattern but names no subtask and gets kUnknownDependency. A dependency
  // repeated within one list is a generic failure, not kRepeatedID.
  for (const auto &c : cases) EXPECT_EQ(mutatedPlanError(c.mutate), c.error) << c.name;
}

// In the first case t1 is reached first, so its dependency t3 is placed before it. Then t2
// follows, and t3 is not placed a second time.
TEST(OrchestrationParsing, DirectedOrder) {
  // t1 depends on t3; t2 and t3 are free.
  EXPECT_EQ(ids(Orchestration::directedOrder({parsedSubtask("t1", {"t3"}), parsedSubtask("t2"), parsedSubtask("t3")})),
            (std::vector<std::string>{"t3", "t1", "t2"}));
  // Dependencies are visited in their listed order; shared ones come once.
  EXPECT_EQ(ids(Orchestration::directedOrder(
                {parsedSubtask("t4", {"t3", "t2"}), parsedSubtask("t2", {"t1"}), parsedSubtask("t3", {"t1"}), parsedSubtask("t1")})),
            (std::vector<std::string>{"t1", "t3", "t2", "t4"}));
  EXPECT_TRUE(Orchestration::directedOrder({}).empty());

  // Repeated ids are found before any dependency is looked at.
  try {
    (void)Orchestration::directedOrder({parsedSubtask("t1", {"t7"}), parsedSubtask("t2"), parsedSubtask("t2")});
    // Reaching this line means no error was thrown, which fails the test.
    FAIL() << "no error";
  } catch (const OrchestrationError &error) {
    EXPECT_EQ(error, OrchestrationError::invalidPlan(kRepeatedID));
  }

  // A long chain from a caller that builds its own subtasks does not exhaust the stack.
  std::vector<OrchestrateSubtask> chain;
  constexpr int length = 50000;
  // The chain is listed from s50000 down to s1, each depending on the next lower number, so the
  // output must fully reverse the input. Ids outside t1..t8 are accepted by directedOrder.
  for (int i = length; i >= 1; --i) {
    chain.push_back(parsedSubtask("s" + std::to_string(i), i > 1 ? std::vector<std::string>{"s" + std::to_string(i - 1)}
                                                           : std::vector<std::string>{}));
  }
  const auto ordered = Orchestration::directedOrder(chain);
  ASSERT_EQ(ordered.size(), static_cast<std::size_t>(length));
  EXPECT_EQ(ordered.front().id, "s1");
  EXPECT_EQ(ordered.back().id, "s" + std::to_string(length));
}

TEST(OrchestrationParsing, Synthesis) {
  // Criteria counts are 2, 1 and 1, so a valid check for t1 needs two met flags and the others one
  // each.
  const OrchestratePlan plan{"Goal", {parsedSubtask("t1", {}, 2), parsedSubtask("t2", {}, 1), parsedSubtask("t3", {}, 1)}, "Combine"};
  struct Case {
    const char *name;
    std::string text;
    std::optional<std::string> error;
    std::vector<std::string> unmet;
  };
  // unmet lists, in plan order, each subtask whose check is missing or holds a false, and checks
  // may arrive in any order. A wrong met count, a repeated id or an unknown id fails as invalid
  // checks. A blank final text, a missing or mistyped field, or text that is not JSON fails as an
  // invalid answer.
  const std::vector<Case> cases = {
      {"no checks", R"({"final_text": "Done", "checks": []})", std::nullopt, {"t1", "t2", "t3"}},
      {"all met",
       R"({"final_text": "Done", "checks": [{"subtask_id": "t3", "met": [true]}, {"subtask_id": "t1", "met": [true, true]},
           {"subtask_id": "t2", "met": [true]}]})",
       std::nullopt,
       {}},
      {"one false and one missing",
       R"({"final_text": "Done", "checks": [{"subtask_id": "t1", "met": [true, false]}, {"subtask_id": "t2", "met": [true]}]})",
       std::nullopt,
       {"t1", "t3"}},
      {"fenced, extra members",
       "```json\r\n{\"final_text\": \"Done\", \"x\": 1, \"checks\": [{\"subtask_id\": \"t2\", \"met\": [true], \"y\": 2}]}\r\n```",
       std::nullopt,
       {"t1", "t3"}},
      {"too many met", R"({"final_text": "Done", "checks": [{"subtask_id": "t2", "met": [true, true]}]})",
       kInvalidChecks, {}},
      {"too few met", R"({"final_text": "Done", "checks": [{"subtask_id": "t1", "met": [true]}]})", kInvalidChecks, {}},
      {"repeated check",
       R"({"final_text": "Done", "checks": [{"subtask_id": "t2", "met": [true]}, {"subtask_id": "t2", "met": [true]}]})",
       kInvalidChecks,
       {}},
      {"unknown subtask", R"({"final_text": "Done", "checks": [{"subtask_id": "t9", "met": []}]})", kInvalidChecks, {}},
      {"blank final text", R"({"final_text": " \n", "checks": []})", kInvalidAnswer, {}},
      {"checks missing", R"({"final_text": "Done"})", kInvalidAnswer, {}},
      {"met not booleans", R"({"final_text": "Done", "checks": [{"subtask_id": "t2", "met": [1]}]})", kInvalidAnswer,
       {}},
      {"not json", "Done.", kInvalidAnswer, {}},
  };
  for (const auto &c : cases) {
    // A case that expects an error but gets none fails on EXPECT_FALSE. An unexpected throw fails
    // when its message is compared against an empty optional.
    try {
      const auto result = Orchestration::parseSynthesis(c.text, plan);
      EXPECT_FALSE(c.error) << c.name;
      EXPECT_EQ(result.finalText, "Done") << c.name;
      EXPECT_EQ(ids(result.unmet), c.unmet) << c.name;
    } catch (const OrchestrationError &error) {
      EXPECT_EQ(error.kind(), OrchestrationError::Kind::invalidSynthesis) << c.name;
      EXPECT_EQ(std::optional<std::string>(error.message()), c.error) << c.name;
    }
  }

  // The final text comes back as the model wrote it.
  EXPECT_EQ(Orchestration::parseSynthesis(R"({"final_text": "  Done\n", "checks": []})", plan).finalText, "  Done\n");
}

TEST(OrchestrationParsing, ErrorValues) {
  // Errors compare by kind and message together, so the same text under different kinds is
  // unequal.
  EXPECT_EQ(OrchestrationError::invalidPlan(kCycle), OrchestrationError::invalidPlan(kCycle));
  EXPECT_NE(OrchestrationError::invalidPlan(kCycle), OrchestrationError::invalidPlan(kRepeatedID));
  EXPECT_NE(OrchestrationError::invalidPlan(kInvalidAnswer), OrchestrationError::invalidSynthesis(kInvalidAnswer));
  // userMessage returns the text as a QString, and what() returns the same message as a C string.
  EXPECT_EQ(OrchestrationError::invalidPlan(kCycle).userMessage(), QString::fromUtf8(kCycle));
  EXPECT_STREQ(OrchestrationError::invalidSynthesis(kInvalidChecks).what(), kInvalidChecks);
}
