#include "Chats/ChatStore.h"

#include "Chats/ChatContextWindow.h"
#include "Chats/ChatMigrations.h"
#include "Chats/ChatStoreError.h"
#include "Ledger/LedgerError.h"
#include "Platform/StorageFolder.h"
#include "SQLite/SQLiteDB.h"

#include <cerrno>
#include <deque>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <sys/stat.h>

namespace corvane {

namespace {

using Row = SQLiteDB::Row;
using Value = SQLiteDB::Value;

// The changes, each with what it needs to be written later exactly as it was submitted.
namespace write {
struct Append {
  ConversationDraft conversation;
  std::vector<MessageDraft> messages;
  WallTime at;
};
struct Finalize {
  std::string conversationID;
  std::string messageID;
  std::string body;
  StoredMessageStatus status;
  std::optional<std::string> receiptID;
  WallTime at;
};
struct DeleteMessage {
  std::string conversationID;
  std::string messageID;
};
struct DeleteConversation {
  std::string id;
};
struct DeleteBot {
  std::string scopeID;
  std::string botID;
};
struct DeleteAll {
  std::string scopeID;
};
struct DiscardInterrupted {};
} // namespace write

using Change = std::variant<write::Append, write::Finalize, write::DeleteMessage, write::DeleteConversation,
                            write::DeleteBot, write::DeleteAll, write::DiscardInterrupted>;

[[noreturn]] void fail(ChatStoreError::Kind kind) { throw ChatStoreError(kind); }

/// A failure that says the files cannot be written right now (I/O, cannot open, authorisation,
/// read-only): the change may succeed later, so it waits instead of being dropped.
bool isDeferrable(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const SQLiteFailure &failure) {
    const int primary = ((failure.code() % 256) + 256) % 256;
    return primary == 10 || primary == 14 || primary == 23 || primary == 8;
  } catch (...) {
    return false;
  }
}

template <typename T>
T required(std::optional<T> value) {
  if (!value) throw LedgerError(LedgerError::Kind::invalidDatabase);
  return std::move(*value);
}

template <typename E>
E requiredEnum(std::optional<std::string> text) {
  const std::optional<E> value = fromRawValue<E>(required(std::move(text)));
  if (!value) throw LedgerError(LedgerError::Kind::invalidDatabase);
  return *value;
}

StoredConversation conversationFrom(const Row &row) {
  return {required(row.text(0)), required(row.text(1)), required(row.text(2)), required(row.text(3)),
          chatTime(required(row.int64(4))), chatTime(required(row.int64(5)))};
}

StoredMessage messageFrom(const Row &row) {
  StoredMessage message;
  message.id = required(row.text(0));
  message.conversationID = required(row.text(1));
  message.ordinal = required(row.int64(2));
  message.role = requiredEnum<StoredMessageRole>(row.text(3));
  message.body = required(row.text(4));
  message.status = requiredEnum<StoredMessageStatus>(row.text(5));
  message.receiptID = row.text(6);
  return message;
}

constexpr std::string_view kConversationColumns = "SELECT id, scope_id, bot_id, title, created_at, updated_at FROM conversation";
constexpr std::string_view kInsertMessage =
    "INSERT INTO message (id, conversation_id, ordinal, role, body, status, receipt_id) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountConversationMessages = "SELECT COUNT(*) FROM message WHERE conversation_id = ?";

void insertMessage(SQLiteDB &db, const MessageDraft &draft, const std::string &conversationID, std::int64_t ordinal) {
  db.execute(kInsertMessage, {draft.id, conversationID, ordinal, std::string(rawValue(draft.role)), draft.body,
                              std::string(rawValue(draft.status)), draft.receiptID});
}


} // namespace

struct ChatStore::Write {
  Change change;
};

/// The store's state and its synchronous operations. Lives on the worker thread: only jobs of the
/// store's executor touch it, one at a time.
struct ChatStore::Core {
  std::filesystem::path url;
  std::unique_ptr<SQLiteDB> db;
  bool protectedDataAvailable = true;
  std::deque<Change> buffered;

  SQLiteDB &open() {
    if (!db) fail(ChatStoreError::Kind::closed);
    return *db;
  }

  void protectFiles() const { SQLiteDB::protectFiles(url); }

  // Opening ---------------------------------------------------------------------------------

  void openDatabase() {
    try {
      const std::filesystem::path folder = url.parent_path();
      StorageFolder::createPrivate(folder);
      StorageFolder::tighten(folder); // an existing folder too
      auto connection = std::make_unique<SQLiteDB>(url);
      // Refused before the journal mode is switched, so a newer file keeps every byte.
      ChatMigrations::refuseNewerVersion(*connection);
      connection->executeScript(ChatMigrations::connectionSettings);
      connection->transaction([&] { ChatMigrations::run(*connection); });
      db = std::move(connection);
      protectFiles();
    } catch (...) {
      // On a full disk or a read-only mount the history can still be read; every write then
      // fails naming the cause.
      db.reset();
      auto connection = SQLiteDB::openReadOnlyAfter(std::current_exception(), url);
      ChatMigrations::refuseNewerVersion(*connection);
      db = std::move(connection);
    }
  }

  // Reads -----------------------------------------------------------------------------------

  std::vector<StoredConversation> conversations(const std::string &scopeID, std::int64_t limit) {
    return open().query(std::string(kConversationColumns) +
                            " WHERE scope_id = ? ORDER BY updated_at DESC, created_at DESC, id ASC LIMIT ?",
                        {scopeID, std::max<std::int64_t>(limit, 0)}, conversationFrom);
  }

  std::optional<StoredConversation> conversation(const std::string &id) {
    auto rows = open().query(std::string(kConversationColumns) + " WHERE id = ?", {id}, conversationFrom);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  std::vector<StoredMessage> messages(const std::string &conversationID) {
    return open().query("SELECT id, conversation_id, ordinal, role, body, status, receipt_id FROM message "
                        "WHERE conversation_id = ? ORDER BY ordinal",
                        {conversationID}, messageFrom);
  }

  bool legacyMigrationCompleted(const std::string &source) {
    return open().integer("SELECT COUNT(*) FROM legacy_migration WHERE source = ?", {source}) > 0;
  }

  // Changes ---------------------------------------------------------------------------------

  void enqueue(Change change) {
    if (buffered.size() >= maxBufferedWrites) fail(ChatStoreError::Kind::writeQueueFull);
    buffered.push_back(std::move(change));
  }

  /// Submits one change: written now after every older waiting change, or kept waiting behind
  /// them when the files cannot be written. A final failure reaches the caller and the change is
  /// not kept.
  WriteOutcome submit(Change change) {
    if (!db) fail(ChatStoreError::Kind::closed);
    // Opened read-only (a full disk or a read-only mount): no write can succeed before the store
    // is opened again, so none waits; each fails naming the cause.
    if (const auto cause = db->readOnlyCause()) throw SQLiteFailure(*cause, "execute");
    if (!protectedDataAvailable) {
      enqueue(std::move(change));
      return WriteOutcome::deferred;
    }
    try {
      flush();
      apply(change);
      return WriteOutcome::applied;
    } catch (...) {
      if (!isDeferrable(std::current_exception())) throw;
    }
    enqueue(std::move(change));
    return WriteOutcome::deferred;
  }

  /// Writes the waiting changes in order. A change that still cannot be written stays first and
  /// stops the replay; one that fails for good is dropped and stops it. Either failure is passed on.
  void flush() {
    while (!buffered.empty()) {
      try {
        apply(buffered.front());
      } catch (...) {
        if (!isDeferrable(std::current_exception())) buffered.pop_front();
        throw;
      }
      buffered.pop_front();
    }
  }

  void apply(const Change &change) {
    SQLiteDB &connection = open();
    std::visit([&](const auto &one) { apply(connection, one); }, change);
  }

  void apply(SQLiteDB &connection, const write::Append &change) {
    const std::int64_t at = chatMillis(change.at);
    const ConversationDraft &conversation = change.conversation;
    connection.transaction([&] {
      connection.execute("INSERT INTO conversation (id, scope_id, bot_id, title, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?) "
                         "ON CONFLICT(id) DO UPDATE SET updated_at = MAX(updated_at, excluded.updated_at)",
                         {conversation.id, conversation.scopeID, conversation.botID, conversation.title, at, at});
      std::int64_t ordinal = connection.integer(
          "SELECT COALESCE(MAX(ordinal), -1) + 1 FROM message WHERE conversation_id = ?", {conversation.id});
      for (const MessageDraft &draft : change.messages) insertMessage(connection, draft, conversation.id, ordinal++);
    });
    protectFiles();
  }

  void apply(SQLiteDB &connection, const write::Finalize &change) {
    connection.transaction([&] {
      const std::int64_t changed =
          connection.execute("UPDATE message SET body = ?, status = ?, receipt_id = ? WHERE id = ? AND conversation_id = ?",
                             {change.body, std::string(rawValue(change.status)), change.receiptID, change.messageID,
                              change.conversationID});
      if (changed == 1) {
        connection.execute("UPDATE conversation SET updated_at = MAX(updated_at, ?) WHERE id = ?",
                           {chatMillis(change.at), change.conversationID});
      }
    });
  }

  void apply(SQLiteDB &connection, const write::DeleteMessage &change) {
    connection.execute("DELETE FROM message WHERE id = ? AND conversation_id = ?",
                       {change.messageID, change.conversationID});
    checkpoint(connection);
  }

  void apply(SQLiteDB &connection, const write::DeleteConversation &change) {
    connection.transaction([&] {
      connection.execute("DELETE FROM message WHERE conversation_id = ?", {change.id});
      connection.execute("DELETE FROM conversation WHERE id = ?", {change.id});
    });
    checkpoint(connection);
  }

  void apply(SQLiteDB &connection, const write::DeleteBot &change) {
    connection.transaction([&] {
      connection.execute("DELETE FROM message WHERE conversation_id IN "
                         "(SELECT id FROM conversation WHERE scope_id = ? AND bot_id = ?)",
                         {change.scopeID, change.botID});
      connection.execute("DELETE FROM conversation WHERE scope_id = ? AND bot_id = ?", {change.scopeID, change.botID});
    });
    checkpoint(connection);
  }

  void apply(SQLiteDB &connection, const write::DeleteAll &change) {
    connection.transaction([&] {
      connection.execute("DELETE FROM message WHERE conversation_id IN (SELECT id FROM conversation WHERE scope_id = ?)",
                         {change.scopeID});
      connection.execute("DELETE FROM conversation WHERE scope_id = ?", {change.scopeID});
    });
    checkpoint(connection);
  }

  void apply(SQLiteDB &connection, const write::DiscardInterrupted &) {
    if (connection.execute("DELETE FROM message WHERE status = 'pending'") > 0) checkpoint(connection);
  }

  /// Truncates the write-ahead log after a deletion, so deleted text leaves it too.
  void checkpoint(SQLiteDB &connection) {
    if (!connection.checkpoint()) fail(ChatStoreError::Kind::checkpointBusy);
    protectFiles();
  }

  // Import ----------------------------------------------------------------------------------

  LegacyImportOutcome importLegacy(const std::string &source, const std::string &scopeID,
                                   const std::vector<LegacyConversation> &conversations, WallTime now) {
    SQLiteDB &connection = open();
    const std::int64_t at = chatMillis(now);
    std::vector<const LegacyConversation *> kept;
    std::int64_t expectedMessages = 0;
    for (const LegacyConversation &conversation : conversations) {
      if (conversation.messages.empty()) continue;
      kept.push_back(&conversation);
      expectedMessages += static_cast<std::int64_t>(conversation.messages.size());
    }

    const LegacyImportOutcome outcome = connection.transaction([&] {
      if (connection.integer("SELECT COUNT(*) FROM legacy_migration WHERE source = ?", {source}) != 0) {
        return LegacyImportOutcome::alreadyCompleted();
      }
      const std::int64_t conversationsBefore = connection.integer("SELECT COUNT(*) FROM conversation");
      const std::int64_t messagesBefore = connection.integer("SELECT COUNT(*) FROM message");
      for (std::size_t k = 0; k < kept.size(); ++k) {
        const LegacyConversation &conversation = *kept[k];
        // Each conversation is a millisecond older than the one before it in the list.
        const std::int64_t time = at - static_cast<std::int64_t>(k);
        connection.execute("INSERT INTO conversation (id, scope_id, bot_id, title, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           {conversation.id, scopeID, conversation.botID, conversation.title, time, time});
        std::int64_t ordinal = 0;
        for (const MessageDraft &draft : conversation.messages) insertMessage(connection, draft, conversation.id, ordinal++);
        if (connection.integer(kCountConversationMessages, {conversation.id}) !=
            static_cast<std::int64_t>(conversation.messages.size())) {
          fail(ChatStoreError::Kind::legacyCountMismatch);
        }
      }
      const std::int64_t addedConversations = connection.integer("SELECT COUNT(*) FROM conversation") - conversationsBefore;
      const std::int64_t addedMessages = connection.integer("SELECT COUNT(*) FROM message") - messagesBefore;
      if (addedConversations != static_cast<std::int64_t>(kept.size()) || addedMessages != expectedMessages) {
        fail(ChatStoreError::Kind::legacyCountMismatch);
      }
      connection.execute("INSERT INTO legacy_migration (source, completed_at, conversations, messages) VALUES (?, ?, ?, ?)",
                         {source, at, addedConversations, expectedMessages});
      return LegacyImportOutcome::imported(addedConversations, expectedMessages);
    });
    protectFiles();
    return outcome;
  }

  // Lifecycle -------------------------------------------------------------------------------

  void setProtectedDataAvailable(bool available) {
    protectedDataAvailable = available;
    if (available) flush();
  }

  void destroy() {
    buffered.clear();
    db.reset();
    removeDatabaseFiles(url);
  }
};

std::filesystem::path ChatStore::defaultURL() { return StorageFolder::path() / "Chats" / std::string(fileName); }

std::array<std::filesystem::path, 4> ChatStore::databaseFiles(const std::filesystem::path &url) {
  const std::string base = url.string();
  return {url, std::filesystem::path(base + "-wal"), std::filesystem::path(base + "-shm"),
          std::filesystem::path(base + "-journal")};
}

void ChatStore::removeDatabaseFiles(const std::filesystem::path &url) {
  for (const std::filesystem::path &file : databaseFiles(url)) {
    // std::filesystem::remove does nothing for a missing file and throws for any other failure.
    std::filesystem::remove(file);
  }
}

ChatStore::ChatStore(std::filesystem::path url, std::shared_ptr<Clock> clock, std::shared_ptr<Core> core)
    : url_(std::move(url)), clock_(std::move(clock)), core_(std::move(core)) {}

ChatStore::~ChatStore() = default;

QCoro::Task<std::unique_ptr<ChatStore>> ChatStore::open(std::optional<std::filesystem::path> url,
                                                         std::shared_ptr<Clock> clock) {
  auto core = std::make_shared<Core>();
  std::unique_ptr<ChatStore> store(new ChatStore(url ? *url : defaultURL(), std::move(clock), core));
  core->url = store->url_;
  // The job and its task are named locals: GCC 12 may destroy temporaries of a co_await
  // expression twice.
  QCoro::Task<void> opening = store->executor_.run([core] { core->openDatabase(); });
  co_await opening;
  co_return store;
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::submit(Write change) {
  return executor_.run([core = core_, change = std::move(change.change)] { return core->submit(change); });
}

QCoro::Task<std::vector<StoredConversation>> ChatStore::conversations(std::string scopeID, std::int64_t limit) {
  return executor_.run([core = core_, scopeID = std::move(scopeID), limit] { return core->conversations(scopeID, limit); });
}

QCoro::Task<std::optional<StoredConversation>> ChatStore::conversation(std::string id) {
  return executor_.run([core = core_, id = std::move(id)] { return core->conversation(id); });
}

QCoro::Task<std::vector<StoredMessage>> ChatStore::messages(std::string conversationID) {
  return executor_.run([core = core_, conversationID = std::move(conversationID)] { return core->messages(conversationID); });
}

QCoro::Task<std::vector<ChatMessage>> ChatStore::modelHistory(std::string conversationID, std::int64_t turnLimit,
                                                              std::int64_t characterBudget) {
  return executor_.run([core = core_, conversationID = std::move(conversationID), turnLimit, characterBudget] {
    return ChatContextWindow::history(core->messages(conversationID), turnLimit, characterBudget);
  });
}

QCoro::Task<bool> ChatStore::legacyMigrationCompleted(std::string source) {
  return executor_.run([core = core_, source = std::move(source)] { return core->legacyMigrationCompleted(source); });
}

QCoro::Task<std::int64_t> ChatStore::bufferedWriteCount() {
  return executor_.run([core = core_] { return static_cast<std::int64_t>(core->buffered.size()); });
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::append(std::vector<MessageDraft> messages,
                                                       ConversationDraft conversation) {
  if (messages.empty()) co_return WriteOutcome::applied;
  Write change{write::Append{std::move(conversation), std::move(messages), clock_->now()}};
  QCoro::Task<WriteOutcome> submitted = submit(std::move(change));
  co_return co_await submitted;
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::finalize(std::string conversationID, std::string messageID,
                                                         std::string body, StoredMessageStatus status,
                                                         std::optional<std::string> receiptID) {
  Write change{write::Finalize{std::move(conversationID), std::move(messageID), std::move(body), status,
                               std::move(receiptID), clock_->now()}};
  return submit(std::move(change));
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::deleteMessage(std::string conversationID, std::string messageID) {
  Write change{write::DeleteMessage{std::move(conversationID), std::move(messageID)}};
  return submit(std::move(change));
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::deleteConversation(std::string id) {
  Write change{write::DeleteConversation{std::move(id)}};
  return submit(std::move(change));
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::deleteConversations(std::string scopeID, std::string botID) {
  Write change{write::DeleteBot{std::move(scopeID), std::move(botID)}};
  return submit(std::move(change));
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::deleteAll(std::string scopeID) {
  Write change{write::DeleteAll{std::move(scopeID)}};
  return submit(std::move(change));
}

QCoro::Task<ChatStore::WriteOutcome> ChatStore::discardInterruptedReplies() {
  return submit(Write{write::DiscardInterrupted{}});
}

QCoro::Task<LegacyImportOutcome> ChatStore::importLegacy(std::string source, std::string scopeID,
                                                         std::vector<LegacyConversation> conversations) {
  const WallTime now = clock_->now();
  return executor_.run([core = core_, source = std::move(source), scopeID = std::move(scopeID),
                        conversations = std::move(conversations), now] {
    return core->importLegacy(source, scopeID, conversations, now);
  });
}

QCoro::Task<void> ChatStore::setProtectedDataAvailable(bool available) {
  return executor_.run([core = core_, available] { core->setProtectedDataAvailable(available); });
}

QCoro::Task<void> ChatStore::destroy() {
  return executor_.run([core = core_] { core->destroy(); });
}

} // namespace corvane
