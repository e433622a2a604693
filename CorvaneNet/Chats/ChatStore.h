#pragma once

// The chat history store: the router chat's conversations and messages in "Chats/chats.sqlite" of
// the storage folder. A serialised owner: every call runs to its end, in call order, on the
// store's own worker thread, and callers await it; changes are applied in the order they were
// submitted.
//
// Every change goes through one path. While the files cannot be written (an I/O, cannot-open,
// authorisation or read-only failure), or while protected data is marked unavailable, changes
// wait in memory, in order, and are replayed before the next change; a waiting change is reported
// to its caller as `deferred`, never as applied. At most `maxBufferedWrites` changes wait; past
// that a change fails with ChatStoreError(writeQueueFull) and is not kept. Waiting changes are
// lost when the process ends.
//
// Deletions are followed by a checkpoint that truncates the write-ahead log, so deleted text does
// not linger in it; the folder is kept 0700 and the files 0600.
//
// Failures: ChatStoreError, SQLiteFailure, LedgerError(invalidDatabase) for an unreadable row,
// std::filesystem::filesystem_error for folder and file operations.

#include "Chats/ChatHistoryRecords.h"
#include "Models/ChatRecords.h"
#include "Platform/Clock.h"
#include "SQLite/SerialExecutor.h"

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ChatStore final {
public:
  /// The scope of conversations that belong to no account.
  static constexpr std::string_view localScope = "local";
  static constexpr std::string_view fileName = "chats.sqlite";
  /// The most changes that wait for the disk at once.
  static constexpr std::size_t maxBufferedWrites = 1000;

  /// What became of a submitted change.
  enum class WriteOutcome {
    /// Written to the database (or nothing to write).
    applied,
    /// Could not be written now; it waits in memory (see `bufferedWriteCount`) and is written
    /// before the next change, or lost if the process ends first.
    deferred,
  };

  /// "chats.sqlite" in the folder "Chats" of the storage folder. Creates nothing.
  static std::filesystem::path defaultURL();
  /// The database file and its "-wal", "-shm" and "-journal" companions, in that order.
  static std::array<std::filesystem::path, 4> databaseFiles(const std::filesystem::path &url);
  /// Removes each of the four files that exists, in order; the first failing removal ends the
  /// operation with its error.
  static void removeDatabaseFiles(const std::filesystem::path &url);

  /// Opens or creates the database (by default `defaultURL()`) on the store's worker: creates the
  /// folder 0700 (tightening an existing one), refuses a file of a newer schema untouched
  /// (`unsupportedVersion`), applies the connection settings, migrates to version 2 in one
  /// transaction and sets the files to 0600.
  static QCoro::Task<std::unique_ptr<ChatStore>> open(std::optional<std::filesystem::path> url = std::nullopt,
                                                      std::shared_ptr<Clock> clock = SystemClock::shared());

  /// Waits for the calls still queued, then closes the connection.
  ~ChatStore();
  ChatStore(const ChatStore &) = delete;
  ChatStore &operator=(const ChatStore &) = delete;

  const std::filesystem::path &url() const { return url_; }

  // Reads go straight to the database: they neither replay nor see waiting changes.

  /// The newest `limit` conversations of the scope (by update time, then creation time, newest
  /// first, then by id). A negative limit counts as 0.
  QCoro::Task<std::vector<StoredConversation>> conversations(std::string scopeID, std::int64_t limit);
  QCoro::Task<std::optional<StoredConversation>> conversation(std::string id);
  /// The conversation's messages in ordinal order.
  QCoro::Task<std::vector<StoredMessage>> messages(std::string conversationID);
  /// The conversation's messages cut by ChatContextWindow::history.
  QCoro::Task<std::vector<ChatMessage>> modelHistory(std::string conversationID, std::int64_t turnLimit,
                                                     std::int64_t characterBudget);
  /// Whether an import with this source marker has been committed.
  QCoro::Task<bool> legacyMigrationCompleted(std::string source);
  /// How many changes wait for the disk. Never fails.
  QCoro::Task<std::int64_t> bufferedWriteCount();

  // Changes. The time of each change is read from the clock when it is submitted.

  /// Adds `messages` to the conversation, creating it when new (an existing conversation keeps its
  /// title and gets the later of its update time and now). Ordinals continue after the highest
  /// stored one. An empty list does nothing, not even fail on a closed store.
  QCoro::Task<WriteOutcome> append(std::vector<MessageDraft> messages, ConversationDraft conversation);
  /// Sets a message's body, status and receipt; raises the conversation's update time only when
  /// the message exists.
  QCoro::Task<WriteOutcome> finalize(std::string conversationID, std::string messageID, std::string body,
                                     StoredMessageStatus status, std::optional<std::string> receiptID);
  QCoro::Task<WriteOutcome> deleteMessage(std::string conversationID, std::string messageID);
  QCoro::Task<WriteOutcome> deleteConversation(std::string id);
  /// Deletes the bot's conversations in the scope.
  QCoro::Task<WriteOutcome> deleteConversations(std::string scopeID, std::string botID);
  QCoro::Task<WriteOutcome> deleteAll(std::string scopeID);
  /// Deletes every pending message (replies cut off when the app last stopped).
  QCoro::Task<WriteOutcome> discardInterruptedReplies();

  /// Imports the conversations of the older chat files once per source marker, in one transaction
  /// (conversations without messages are skipped; the first of the list sorts newest). Bypasses
  /// the waiting changes and runs even while protected data is unavailable.
  QCoro::Task<LegacyImportOutcome> importLegacy(std::string source, std::string scopeID,
                                                std::vector<LegacyConversation> conversations);

  /// While unavailable, every change waits; becoming available replays them at once and passes
  /// on the replay's failure.
  QCoro::Task<void> setProtectedDataAvailable(bool available);

  /// Drops the waiting changes, closes the connection and deletes the database files. Every later
  /// call that needs the database fails with ChatStoreError(closed).
  QCoro::Task<void> destroy();

private:
  struct Core;
  /// One change to write (defined beside the code that writes it).
  struct Write;
  /// Hands one change to the worker, in call order.
  QCoro::Task<WriteOutcome> submit(Write change);
  ChatStore(std::filesystem::path url, std::shared_ptr<Clock> clock, std::shared_ptr<Core> core);

  std::filesystem::path url_;
  std::shared_ptr<Clock> clock_;
  /// Touched only on the worker thread.
  std::shared_ptr<Core> core_;
  /// Declared last, so it is destroyed first: its destructor waits for the queued jobs.
  SerialExecutor executor_;
};

} // namespace corvane
