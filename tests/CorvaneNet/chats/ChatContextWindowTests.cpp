#include "Chats/ChatContextWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Role = StoredMessageRole;
using Status = StoredMessageStatus;

StoredMessage stored(Role role, std::string body, Status status = Status::complete) {
  static int next = 0;
  StoredMessage message;
  message.id = "m" + std::to_string(next++);
  message.conversationID = "c";
  message.role = role;
  message.body = std::move(body);
  message.status = status;
  return message;
}

ChatMessage user(std::string text) { return {ChatMessage::Role::user, std::move(text)}; }
ChatMessage assistant(std::string text) { return {ChatMessage::Role::assistant, std::move(text)}; }

TEST(ChatContextWindow, HistoryKeepsTheNewestFinishedMessagesWithinTheLimits) {
  const std::vector<StoredMessage> mixed = {
      stored(Role::user, "hi"), stored(Role::assistant, ""), stored(Role::assistant, "hello", Status::pending),
      stored(Role::assistant, "yo")};
  const std::vector<StoredMessage> unfinished = {
      stored(Role::user, "a", Status::failed), stored(Role::user, "b", Status::stopped),
      stored(Role::user, " "), stored(Role::assistant, "c")};
  struct Case {
    const char *name;
    std::vector<StoredMessage> stored;
    std::int64_t turnLimit;
    std::int64_t budget;
    std::vector<ChatMessage> expected;
  };
  const std::vector<Case> cases = {
      {"turn limit 0", mixed, 0, 1000, {}},
      {"budget 0", mixed, 10, 0, {}},
      {"negative limits", mixed, -5, -5, {}},
      {"only complete, non-empty", mixed, 10, 1000, {user("hi"), assistant("yo")}},
      {"failed and stopped dropped, blank kept", unfinished, 10, 1000, {user(" "), assistant("c")}},
      {"turn limit leaves no user message",
       {stored(Role::user, "a"), stored(Role::assistant, "b")}, 1, 1000, {}},
      {"budget equal to the total is accepted",
       {stored(Role::user, "aaaa"), stored(Role::assistant, "bb"), stored(Role::user, "c")}, 10, 3, {user("c")}},
      {"budget counts characters, not bytes",
       {stored(Role::user, "\U0001F1E9\U0001F1EA\u00E9"), stored(Role::assistant, "ok")}, 10, 4,
       {user("\U0001F1E9\U0001F1EA\u00E9"), assistant("ok")}},
      {"empty store", {}, 10, 10, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChatContextWindow::history(c.stored, c.turnLimit, c.budget), c.expected) << c.name;
}

TEST(ChatContextWindow, MessagesAlwaysEndWithThePrompt) {
  const std::vector<StoredMessage> history = {stored(Role::user, "q1"), stored(Role::assistant, "a1"),
                                              stored(Role::user, "q2"), stored(Role::assistant, "a2")};
  struct Case {
    const char *name;
    std::vector<StoredMessage> stored;
    std::string prompt;
    std::int64_t turnLimit;
    std::int64_t budget;
    std::vector<ChatMessage> expected;
  };
  const std::vector<Case> cases = {
      {"turn limit 1", history, "p", 1, 1000, {user("p")}},
      {"turn limit 0 skips the budget", history, "long prompt", 0, 1, {user("long prompt")}},
      {"prompt over the budget stands alone", history, "long prompt", 10, 3, {user("long prompt")}},
      {"leading assistant dropped", {stored(Role::assistant, "x"), stored(Role::user, "y")}, "z", 3, 1000,
       {user("y"), user("z")}},
      {"turn limit counts the prompt", history, "p", 3, 1000, {user("q2"), assistant("a2"), user("p")}},
      {"budget trims from the front", history, "p", 10, 5, {user("q2"), assistant("a2"), user("p")}},
      {"whole history fits", history, "p", 10, 1000,
       {user("q1"), assistant("a1"), user("q2"), assistant("a2"), user("p")}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChatContextWindow::messages(c.stored, c.prompt, c.turnLimit, c.budget), c.expected) << c.name;
}

} // namespace
} // namespace corvane
