#include "Chats/ChatContextWindow.h"

#include "Platform/Graphemes.h"

#include <deque>
#include <iterator>

namespace corvane {

namespace {

bool isEligible(const StoredMessage &message) {
  return message.status == StoredMessageStatus::complete && !message.body.empty();
}

ChatMessage toChatMessage(const StoredMessage &message) {
  return {message.role == StoredMessageRole::user ? ChatMessage::Role::user : ChatMessage::Role::assistant,
          message.body};
}

/// The newest eligible messages of `stored`, in conversation order: at most `keep` of them, and
/// of those only the newest whose characters, added to `reserved`, stay within `budget`.
/// Dropping the oldest until the total fits keeps exactly the longest run of newest messages that
/// fits, so the walk goes from the newest back and stops at the first message that does not fit;
/// older messages are never counted.
std::deque<ChatMessage> newestWithin(const std::vector<StoredMessage> &stored, std::int64_t keep,
                                     std::int64_t budget, std::int64_t reserved) {
  std::deque<ChatMessage> kept;
  std::int64_t total = reserved;
  for (auto it = stored.rbegin(); it != stored.rend() && std::int64_t(kept.size()) < keep; ++it) {
    if (!isEligible(*it)) continue;
    total += static_cast<std::int64_t>(Graphemes::count(it->body));
    if (total > budget) break;
    kept.push_front(toChatMessage(*it));
  }
  return kept;
}

/// Drops leading messages until the first is a user message, keeping at least `minimum`.
std::vector<ChatMessage> startingWithUser(std::deque<ChatMessage> &messages, std::size_t minimum) {
  while (messages.size() > minimum && messages.front().role != ChatMessage::Role::user) messages.pop_front();
  return {std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end())};
}

} // namespace

std::vector<ChatMessage> ChatContextWindow::history(const std::vector<StoredMessage> &stored,
                                                    std::int64_t turnLimit,
                                                    std::int64_t characterBudget) {
  if (turnLimit < 1 || characterBudget < 1) return {};
  std::deque<ChatMessage> kept = newestWithin(stored, turnLimit, characterBudget, 0);
  return startingWithUser(kept, 0);
}

std::vector<ChatMessage> ChatContextWindow::messages(const std::vector<StoredMessage> &stored,
                                                     const std::string &prompt, std::int64_t turnLimit,
                                                     std::int64_t characterBudget) {
  ChatMessage promptMessage{ChatMessage::Role::user, prompt};
  if (turnLimit < 2) return {std::move(promptMessage)};
  // The prompt is always kept, even alone over the budget; older messages fit in what it leaves.
  std::deque<ChatMessage> kept =
      newestWithin(stored, turnLimit - 1, characterBudget, static_cast<std::int64_t>(Graphemes::count(prompt)));
  kept.push_back(std::move(promptMessage));
  return startingWithUser(kept, 1);
}

} // namespace corvane
