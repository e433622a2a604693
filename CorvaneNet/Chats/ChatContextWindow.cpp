#include "Chats/ChatContextWindow.h"

#include "Platform/Graphemes.h"

#include <deque>

namespace corvane {

namespace {

bool isEligible(const StoredMessage &message) {
  return message.status == StoredMessageStatus::complete && !message.body.empty();
}

ChatMessage toChatMessage(const StoredMessage &message) {
  return {message.role == StoredMessageRole::user ? ChatMessage::Role::user : ChatMessage::Role::assistant,
          message.body};
}

/// A window entry with its character count, counted once.
struct Entry {
  ChatMessage message;
  std::int64_t characters = 0;
};

/// The last `keep` eligible messages of `stored`, in order, with their character counts.
std::deque<Entry> newestEligible(const std::vector<StoredMessage> &stored, std::int64_t keep) {
  std::deque<Entry> entries;
  for (auto it = stored.rbegin(); it != stored.rend() && std::int64_t(entries.size()) < keep; ++it) {
    if (!isEligible(*it)) continue;
    entries.push_front({toChatMessage(*it), static_cast<std::int64_t>(Graphemes::count(it->body))});
  }
  return entries;
}

std::int64_t totalCharacters(const std::deque<Entry> &entries) {
  std::int64_t total = 0;
  for (const Entry &entry : entries) total += entry.characters;
  return total;
}

std::vector<ChatMessage> messagesOf(std::deque<Entry> &entries) {
  std::vector<ChatMessage> result;
  result.reserve(entries.size());
  for (Entry &entry : entries) result.push_back(std::move(entry.message));
  return result;
}

} // namespace

std::vector<ChatMessage> ChatContextWindow::history(const std::vector<StoredMessage> &stored,
                                                    std::int64_t turnLimit,
                                                    std::int64_t characterBudget) {
  if (turnLimit < 1 || characterBudget < 1) return {};
  std::deque<Entry> entries = newestEligible(stored, turnLimit);
  std::int64_t total = totalCharacters(entries);
  while (!entries.empty() && total > characterBudget) {
    total -= entries.front().characters;
    entries.pop_front();
  }
  while (!entries.empty() && entries.front().message.role != ChatMessage::Role::user) entries.pop_front();
  return messagesOf(entries);
}

std::vector<ChatMessage> ChatContextWindow::messages(const std::vector<StoredMessage> &stored,
                                                     const std::string &prompt, std::int64_t turnLimit,
                                                     std::int64_t characterBudget) {
  const ChatMessage promptMessage{ChatMessage::Role::user, prompt};
  if (turnLimit < 2) return {promptMessage};
  std::deque<Entry> entries = newestEligible(stored, turnLimit - 1);
  entries.push_back({promptMessage, static_cast<std::int64_t>(Graphemes::count(prompt))});
  std::int64_t total = totalCharacters(entries);
  while (entries.size() >= 2 && total > characterBudget) {
    total -= entries.front().characters;
    entries.pop_front();
  }
  while (entries.size() > 1 && entries.front().message.role != ChatMessage::Role::user) entries.pop_front();
  return messagesOf(entries);
}

} // namespace corvane
