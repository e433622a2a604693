#pragma once

// The records of the chat history: rows read back from the database, the drafts the store writes,
// and the outcome of importing the older per-bot chat files.

#include "Models/JSONCoding.h"
#include "Platform/Clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Who wrote a stored message.
enum class StoredMessageRole { user, assistant };
template <>
struct EnumTraits<StoredMessageRole> {
  static constexpr std::array<std::string_view, 2> rawValues = {"user", "assistant"};
};

/// The state of a stored message; `pending` is a reply still being written.
enum class StoredMessageStatus { complete, pending, failed, stopped };
template <>
struct EnumTraits<StoredMessageStatus> {
  static constexpr std::array<std::string_view, 4> rawValues = {"complete", "pending", "failed",
                                                                "stopped"};
};

/// One row of the conversation table.
struct StoredConversation {
  std::string id;
  std::string scopeID;
  std::string botID;
  std::string title;
  WallTime createdAt;
  WallTime updatedAt;
  bool operator==(const StoredConversation &) const = default;
};

/// One row of the message table.
struct StoredMessage {
  std::string id;
  std::string conversationID;
  std::int64_t ordinal = 0;
  StoredMessageRole role = StoredMessageRole::user;
  std::string body;
  StoredMessageStatus status = StoredMessageStatus::complete;
  std::optional<std::string> receiptID;
  bool operator==(const StoredMessage &) const = default;
};

/// The conversation a new message belongs to.
struct ConversationDraft {
  std::string id;
  std::string scopeID;
  std::string botID;
  std::string title;
  bool operator==(const ConversationDraft &) const = default;
};

/// A message to store.
struct MessageDraft {
  std::string id;
  StoredMessageRole role = StoredMessageRole::user;
  std::string body;
  StoredMessageStatus status = StoredMessageStatus::complete;
  std::optional<std::string> receiptID;
  bool operator==(const MessageDraft &) const = default;
};

/// One conversation of the older per-bot chat files.
struct LegacyConversation {
  std::string id;
  std::string botID;
  std::string title;
  std::vector<MessageDraft> messages;
  bool operator==(const LegacyConversation &) const = default;
};

/// What an import of the older chat files did.
struct LegacyImportOutcome {
  enum class Kind { imported, alreadyCompleted };
  Kind kind = Kind::alreadyCompleted;
  std::int64_t conversations = 0; ///< only for `imported`
  std::int64_t messages = 0;      ///< only for `imported`

  static LegacyImportOutcome imported(std::int64_t conversations, std::int64_t messages) {
    return {Kind::imported, conversations, messages};
  }
  static LegacyImportOutcome alreadyCompleted() { return {}; }
  bool operator==(const LegacyImportOutcome &) const = default;
};

/// Times in the chat database: signed milliseconds since 1970, rounded to the nearest millisecond
/// with halves away from zero.
std::int64_t chatMillis(WallTime time);
/// The time of a stored millisecond count.
WallTime chatTime(std::int64_t millis);

} // namespace corvane
