#pragma once

// Shared pieces of the chat history tests: a store on a temporary folder with a manual clock,
// drafts, error capture for tasks, and a scoped SQLite fault hook.

#include "CoroHarness.h"

#include "Chats/ChatStore.h"
#include "Chats/ChatStoreError.h"
#include "Platform/Clock.h"
#include "SQLite/SQLiteDB.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace corvane::test {

/// The error a task fails with; a test failure when it succeeds or fails otherwise.
template <typename Error, typename T>
std::optional<Error> chatErrorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const Error &error) {
    return error;
  } catch (const std::exception &other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "expected a failure";
  return std::nullopt;
}

/// Installs an SQLite fault hook for the scope of the guard.
class ScopedFaultHook {
public:
  explicit ScopedFaultHook(SQLiteDB::FaultHook hook) { SQLiteDB::setFaultHook(std::move(hook)); }
  ~ScopedFaultHook() { SQLiteDB::setFaultHook({}); }
  ScopedFaultHook(const ScopedFaultHook &) = delete;
  ScopedFaultHook &operator=(const ScopedFaultHook &) = delete;
};

/// A hook that fails every step of statements starting with `prefix` with `code`.
inline SQLiteDB::FaultHook failSteps(std::string prefix, int code) {
  return [prefix = std::move(prefix), code](SQLiteDB::FaultPoint point, std::string_view sql) {
    return point == SQLiteDB::FaultPoint::step && sql.starts_with(prefix) ? code : 0;
  };
}

inline unsigned permissionsOf(const std::filesystem::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

inline MessageDraft userDraft(std::string id, std::string body = "hello") {
  return {std::move(id), StoredMessageRole::user, std::move(body), StoredMessageStatus::complete, std::nullopt};
}

inline MessageDraft replyDraft(std::string id, std::string body = "", StoredMessageStatus status = StoredMessageStatus::pending) {
  return {std::move(id), StoredMessageRole::assistant, std::move(body), status, std::nullopt};
}

inline ConversationDraft conversationDraft(std::string id, std::string title = "Title", std::string bot = "bot-1",
                                           std::string scope = std::string(ChatStore::localScope)) {
  return {std::move(id), std::move(scope), std::move(bot), std::move(title)};
}

/// A store on "Chats/chats.sqlite" in a fresh temporary folder, with a manual clock.
class ChatStoreFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = open();
  }

  std::filesystem::path root() const { return std::filesystem::path(dir_.path().toStdString()); }
  std::filesystem::path file() const { return root() / "Chats" / "chats.sqlite"; }
  std::unique_ptr<ChatStore> open() { return runTask(ChatStore::open(file(), clock_)); }

  ChatStore::WriteOutcome append(std::vector<MessageDraft> messages, ConversationDraft conversation) {
    return runTask(store_->append(std::move(messages), std::move(conversation)));
  }
  std::vector<std::string> messageIDs(const std::string &conversationID) {
    std::vector<std::string> ids;
    for (const StoredMessage &message : runTask(store_->messages(conversationID))) ids.push_back(message.id);
    return ids;
  }
  std::int64_t buffered() { return runTask(store_->bufferedWriteCount()); }

  QTemporaryDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::unique_ptr<ChatStore> store_;
};

} // namespace corvane::test
