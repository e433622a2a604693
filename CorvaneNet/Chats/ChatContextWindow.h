#pragma once

// Which stored messages of a conversation go back to a model as context: finished, non-empty
// messages only, at most a number of the newest, within a character budget, starting with a user
// message.

#include "Chats/ChatHistoryRecords.h"
#include "Models/ChatRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct ChatContextWindow {
  /// The newest eligible messages of `stored` (in conversation order): at most `turnLimit` of them,
  /// oldest dropped first until their characters fit `characterBudget`, then leading assistant
  /// messages dropped. Empty when a limit is below 1.
  static std::vector<ChatMessage> history(const std::vector<StoredMessage> &stored,
                                          std::int64_t turnLimit, std::int64_t characterBudget);

  /// The context for a new prompt: up to `turnLimit` − 1 eligible messages followed by `prompt` as a
  /// user message, cut to the budget like `history`. The prompt itself is always kept, even when it
  /// alone exceeds the budget.
  static std::vector<ChatMessage> messages(const std::vector<StoredMessage> &stored,
                                           const std::string &prompt, std::int64_t turnLimit,
                                           std::int64_t characterBudget);
};

} // namespace corvane
