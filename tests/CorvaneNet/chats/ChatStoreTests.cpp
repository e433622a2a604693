// The chat history store: writes, reads, the queue of changes waiting for the disk, deletion with
// its checkpoint, the import of older chat files, and destruction.

#include "ChatTestSupport.h"

#include "Chats/ChatMigrations.h"
#include "Ledger/LedgerError.h"
#include "Ledger/SQLiteLedgerStore.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::chatErrorOf;
using test::ChatStoreFixture;
using test::conversationDraft;
using test::failSteps;
using test::replyDraft;
using test::runTask;
using test::ScopedFaultHook;
using test::userDraft;
using Outcome = ChatStore::WriteOutcome;

// Statement-text prefix given to failSteps, so only the step of the message insert fails while the
// other statements of the same write run normally.
constexpr std::string_view kInsertMessage = "INSERT INTO message";

// Each test gets a fresh temporary folder, a manual clock and an open store from the fixture's
// SetUp.
class ChatStoreTest : public ChatStoreFixture {};

TEST_F(ChatStoreTest, OpeningKeepsTheFolderAndFilesPrivate) {
  // The store is closed before the folder is loosened to 0755, so the reopen has to tighten an
  // existing folder rather than only create a new one.
  store_.reset();
  std::filesystem::permissions(root() / "Chats", std::filesystem::perms(0755));
  store_ = open();
  EXPECT_EQ(test::permissionsOf(root() / "Chats"), 0700u);
  // A write is needed before the file checks, because the database companions only appear once
  // something is written.
  append({userDraft("m1")}, conversationDraft("c1"));
  // databaseFiles names the main file and its companions, and not all of them exist at once, so
  // only those present are checked for 0600.
  for (const auto &path : ChatStore::databaseFiles(file())) {
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(test::permissionsOf(path), 0600u) << path;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(file().string() + "-wal"));
  // Pins the position in databaseFiles: its fourth entry is the rollback journal path.
  EXPECT_EQ(ChatStore::databaseFiles(file())[3], std::filesystem::path(file().string() + "-journal"));
}

TEST_F(ChatStoreTest, AppendNumbersMessagesAndOnlyRaisesTheUpdateTime) {
  // With the manual clock, createdAt and updatedAt can be compared exactly with this captured
  // instant.
  const WallTime first = clock_->now();
  EXPECT_EQ(append({userDraft("m1", "Plan a trip"), replyDraft("m2")}, conversationDraft("c1", "Plan a trip")),
            Outcome::applied);
  auto stored = runTask(store_->conversation("c1"));
  ASSERT_TRUE(stored);
  // The scope comes out as "local" because conversationDraft defaults to ChatStore::localScope.
  EXPECT_EQ(*stored, (StoredConversation{"c1", "local", "bot-1", "Plan a trip", first, first}));

  // The second append comes 5 s later with a new title and bot. The conversation keeps its first
  // title and bot, and only updatedAt moves, to first + 5s.
  clock_->advance(5s);
  append({userDraft("m3")}, conversationDraft("c1", "Another title", "bot-2"));
  // Moving the clock to an hour before creation checks that updatedAt never goes backwards: after
  // m4 it stays at first + 5s.
  clock_->setNow(first - 1h);
  append({userDraft("m4")}, conversationDraft("c1"));
  stored = runTask(store_->conversation("c1"));
  EXPECT_EQ(stored->title, "Plan a trip");
  EXPECT_EQ(stored->botID, "bot-1");
  EXPECT_EQ(stored->createdAt, first);
  EXPECT_EQ(stored->updatedAt, first + 5s);

  const auto messages = runTask(store_->messages("c1"));
  ASSERT_EQ(messages.size(), 4u);
  // Ordinals run 0..3 across the three appends, so numbering continues per conversation rather
  // than restarting per call.
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].ordinal, std::int64_t(i));
  EXPECT_EQ(messages[0], (StoredMessage{"m1", "c1", 0, StoredMessageRole::user, "Plan a trip",
                                        StoredMessageStatus::complete, std::nullopt}));
  // replyDraft defaults to pending, and the store keeps that status as given.
  EXPECT_EQ(messages[1].status, StoredMessageStatus::pending);

  // An empty list writes nothing at all.
  EXPECT_EQ(append({}, conversationDraft("c-empty")), Outcome::applied);
  // With no messages, not even the conversation row is created, yet the outcome is still applied.
  EXPECT_FALSE(runTask(store_->conversation("c-empty")));
}

TEST_F(ChatStoreTest, FinalizeUpdatesOnlyAnExistingMessage) {
  const WallTime start = clock_->now();
  append({userDraft("m1"), replyDraft("m2")}, conversationDraft("c1"));
  clock_->advance(1s);
  // An unknown message id is accepted as applied and changes nothing.
  EXPECT_EQ(runTask(store_->finalize("c1", "missing", "x", StoredMessageStatus::complete, "r")), Outcome::applied);
  // The right message id under the wrong conversation also changes nothing. The unchanged
  // updatedAt on the next line shows neither call wrote.
  EXPECT_EQ(runTask(store_->finalize("other", "m2", "x", StoredMessageStatus::complete, "r")), Outcome::applied);
  EXPECT_EQ(runTask(store_->conversation("c1"))->updatedAt, start);

  runTask(store_->finalize("c1", "m2", "partial answer", StoredMessageStatus::stopped, std::nullopt));
  auto reply = runTask(store_->messages("c1"))[1];
  EXPECT_EQ(reply.body, "partial answer");
  EXPECT_EQ(reply.status, StoredMessageStatus::stopped);
  EXPECT_EQ(reply.receiptID, std::nullopt);
  // updatedAt follows the 1 s clock advance only once a finalize actually matched a row.
  EXPECT_EQ(runTask(store_->conversation("c1"))->updatedAt, start + 1s);

  runTask(store_->finalize("c1", "m2", "done", StoredMessageStatus::complete, "rcpt_9"));
  reply = runTask(store_->messages("c1"))[1];
  EXPECT_EQ(reply.receiptID, std::optional<std::string>("rcpt_9"));
  // modelHistory maps the stored roles to ChatMessage roles and carries the bodies: "hello" is
  // userDraft's default and "done" is the last finalize.
  EXPECT_EQ(runTask(store_->modelHistory("c1", 10, 1000)),
            (std::vector<ChatMessage>{{ChatMessage::Role::user, "hello"}, {ChatMessage::Role::assistant, "done"}}));
}

// Timeline: A is created at t0. C and B are created at t0+1ms. A is updated and D created at
// t0+2ms. X lives in scope account-1 and must never appear in the "local" listing.
TEST_F(ChatStoreTest, ConversationsAreNewestFirstWithinTheScope) {
  const WallTime t0 = clock_->now();
  append({userDraft("a1")}, conversationDraft("A"));
  clock_->advance(1ms);
  append({userDraft("b1")}, conversationDraft("C"));
  append({userDraft("b2")}, conversationDraft("B"));
  clock_->advance(1ms);
  append({userDraft("a2")}, conversationDraft("A")); // A: created t0, updated t0+2
  append({userDraft("d1")}, conversationDraft("D")); // D: created = updated = t0+2
  append({userDraft("x1")}, conversationDraft("X", "t", "bot-1", "account-1"));

  auto ids = [&](std::int64_t limit) {
    std::vector<std::string> out;
    for (const auto &conversation : runTask(store_->conversations("local", limit))) out.push_back(conversation.id);
    return out;
  };
  // Equal update times: the later creation first, then by id.
  EXPECT_EQ(ids(10), (std::vector<std::string>{"D", "A", "B", "C"}));
  // The limit cuts the sorted list, so the two newest are returned.
  EXPECT_EQ(ids(2), (std::vector<std::string>{"D", "A"}));
  // Zero and negative limits both yield an empty list rather than an error.
  EXPECT_TRUE(ids(0).empty());
  EXPECT_TRUE(ids(-1).empty());
  EXPECT_EQ(runTask(store_->conversation("A"))->createdAt, t0);
}

TEST_F(ChatStoreTest, HeldChangesReplayInSubmissionOrder) {
  // While protected data is unavailable, writes are held and reported as deferred instead of
  // touching the file.
  runTask(store_->setProtectedDataAvailable(false));
  for (const char *id : {"m1", "m2", "m3"})
    EXPECT_EQ(append({userDraft(id)}, conversationDraft("c1")), Outcome::deferred);
  EXPECT_EQ(buffered(), 3);
  // Held changes are invisible to reads until replayed.
  EXPECT_TRUE(runTask(store_->messages("c1")).empty());

  // Making data available again replays the queue. The ids come back as m1, m2, m3, the order they
  // were submitted in.
  runTask(store_->setProtectedDataAvailable(true));
  EXPECT_EQ(buffered(), 0);
  EXPECT_EQ(messageIDs("c1"), (std::vector<std::string>{"m1", "m2", "m3"}));
}

TEST_F(ChatStoreTest, UnwritableFilesDeferChangesAndOtherFailuresReachTheCaller) {
  struct Case {
    // SQLite result code injected at the message insert's step. 266 and 1032 are extended codes
    // whose low byte (266 & 0xFF = 10, 1032 & 0xFF = 8) falls in the waiting group, so they also
    // defer.
    int code;
    bool deferred;
  };
  // I/O error, cannot open, authorisation, read-only (also as extended codes) wait; busy, full,
  // constraint and corruption fail.
  const std::vector<Case> cases = {{10, true}, {14, true}, {23, true}, {8, true},  {266, true}, {1032, true},
                                   {5, false}, {13, false}, {19, false}, {11, false}};
  // Each case uses its own conversation (c0, c1, …), so rows left by one case cannot disturb
  // another's checks.
  int next = 0;
  for (const Case &c : cases) {
    const std::string conversation = "c" + std::to_string(next++);
    {
      ScopedFaultHook hook(failSteps(std::string(kInsertMessage), c.code));
      if (c.deferred) {
        EXPECT_EQ(append({userDraft(conversation + "-1")}, conversationDraft(conversation)), Outcome::deferred) << c.code;
      } else {
        // A non-deferring code reaches the caller as SQLiteFailure carrying that code and the
        // "execute" stage.
        EXPECT_EQ(chatErrorOf<SQLiteFailure>(store_->append({userDraft(conversation + "-1")}, conversationDraft(conversation))),
                  SQLiteFailure(c.code, "execute"));
      }
      // Rolled back: not even the conversation row is there.
      EXPECT_FALSE(runTask(store_->conversation(conversation))) << c.code;
    }
    // Checked after the hook's scope ends: a deferred case leaves exactly one held change, a
    // failing case none.
    EXPECT_EQ(buffered(), c.deferred ? 1 : 0) << c.code;
    // The files are writable again: the waiting change goes first, then the new one.
    EXPECT_EQ(append({userDraft(conversation + "-2")}, conversationDraft(conversation)), Outcome::applied);
    EXPECT_EQ(buffered(), 0);
    const std::vector<std::string> expected =
        c.deferred ? std::vector<std::string>{conversation + "-1", conversation + "-2"}
                   : std::vector<std::string>{conversation + "-2"};
    EXPECT_EQ(messageIDs(conversation), expected) << c.code;
  }
}

TEST_F(ChatStoreTest, ChangesWaitBehindAnOlderDeferredChange) {
  {
    // Code 14 at BEGIN IMMEDIATE makes even the transaction start fail with a deferring code, so
    // no statement of the write runs.
    ScopedFaultHook hook(failSteps("BEGIN IMMEDIATE", 14));
    EXPECT_EQ(append({userDraft("m1")}, conversationDraft("c1")), Outcome::deferred);
    // The replay fails again, so the new change waits behind it without being tried.
    EXPECT_EQ(runTask(store_->deleteMessage("c1", "m1")), Outcome::deferred);
    EXPECT_EQ(append({userDraft("m2")}, conversationDraft("c1")), Outcome::deferred);
  }
  // Three held changes: two appends and the delete between them.
  EXPECT_EQ(buffered(), 3);
  runTask(store_->setProtectedDataAvailable(true));
  EXPECT_EQ(buffered(), 0);
  // Replay applies the changes in order: m1 is inserted, then deleted, then m2 is appended.
  EXPECT_EQ(messageIDs("c1"), (std::vector<std::string>{"m2"}));
  // m2 gets ordinal 0 because m1 was already removed when m2 was numbered.
  EXPECT_EQ(runTask(store_->messages("c1"))[0].ordinal, 0); // m1 came and went first
}

TEST_F(ChatStoreTest, AFinalFailureDuringReplayDropsOnlyThatChange) {
  append({userDraft("m1")}, conversationDraft("c1"));
  runTask(store_->setProtectedDataAvailable(false));
  // m1 already exists in c1 from before the queue was held, so replaying this insert hits a
  // constraint (19).
  append({userDraft("m1")}, conversationDraft("c2")); // a duplicate id: fails for good on replay
  append({userDraft("m2")}, conversationDraft("c2"));
  // The replay stops at the final failure and reports it through setProtectedDataAvailable. That
  // change is dropped, while m2 stays queued (buffered is 1) and c2 stays empty.
  EXPECT_EQ(chatErrorOf<SQLiteFailure>(store_->setProtectedDataAvailable(true)), SQLiteFailure(19, "execute"));
  EXPECT_EQ(buffered(), 1);
  EXPECT_TRUE(messageIDs("c2").empty());

  // The next change replays the younger one first; a duplicate id is refused and changes nothing.
  EXPECT_EQ(chatErrorOf<SQLiteFailure>(store_->append({userDraft("m2")}, conversationDraft("c3"))),
            SQLiteFailure(19, "execute"));
  EXPECT_EQ(messageIDs("c2"), (std::vector<std::string>{"m2"}));
  EXPECT_FALSE(runTask(store_->conversation("c3")));
  EXPECT_EQ(buffered(), 0);
}

TEST_F(ChatStoreTest, TheQueueIsBounded) {
  runTask(store_->setProtectedDataAvailable(false));
  // Finalizing messages that do not exist is enough here: while writes are held they are queued
  // without being tried.
  auto finalize = [&](std::size_t i) {
    return store_->finalize("c", "m" + std::to_string(i), "x", StoredMessageStatus::complete, std::nullopt);
  };
  for (std::size_t i = 0; i < ChatStore::maxBufferedWrites; ++i) ASSERT_EQ(runTask(finalize(i)), Outcome::deferred);
  // One past maxBufferedWrites is refused outright with writeQueueFull, and the count stays at the
  // cap.
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->append({userDraft("late")}, conversationDraft("c1"))),
            ChatStoreError(ChatStoreError::Kind::writeQueueFull));
  EXPECT_EQ(buffered(), std::int64_t(ChatStore::maxBufferedWrites));

  // Also when the disk refuses a change while the queue is full.
  runTask(store_->setProtectedDataAvailable(true));
  {
    // Code 10 at BEGIN IMMEDIATE defers every write even though protected data is available, so
    // the queue fills the same way.
    ScopedFaultHook hook(failSteps("BEGIN IMMEDIATE", 10));
    for (std::size_t i = 0; i < ChatStore::maxBufferedWrites; ++i) ASSERT_EQ(runTask(finalize(i)), Outcome::deferred);
    EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->deleteAll("local")),
              ChatStoreError(ChatStoreError::Kind::writeQueueFull));
  }
  // Once the hook is removed, the replay empties the queue again.
  runTask(store_->setProtectedDataAvailable(true));
  EXPECT_EQ(buffered(), 0);
}

TEST_F(ChatStoreTest, DeletionsRemoveTheirRowsAndTruncateTheLog) {
  append({userDraft("a1"), replyDraft("a2")}, conversationDraft("A", "t", "bot-1"));
  append({userDraft("b1")}, conversationDraft("B", "t", "bot-2"));
  append({userDraft("c1")}, conversationDraft("C", "t", "bot-2"));
  append({userDraft("x1")}, conversationDraft("X", "t", "bot-2", "account-1"));

  runTask(store_->deleteMessage("A", "a1"));
  // a2 belongs to A, so deleting it under B matches no row.
  runTask(store_->deleteMessage("B", "a2")); // wrong conversation: nothing
  EXPECT_EQ(messageIDs("A"), (std::vector<std::string>{"a2"}));
  // An empty WAL after a deletion shows the deletion ended with a truncating checkpoint.
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);

  // Deletion by scope and bot: B and C (local, bot-2) go, while X (bot-2 but account-1) stays.
  runTask(store_->deleteConversations("local", "bot-2"));
  EXPECT_FALSE(runTask(store_->conversation("B")));
  EXPECT_FALSE(runTask(store_->conversation("C")));
  EXPECT_TRUE(messageIDs("C").empty());
  EXPECT_TRUE(runTask(store_->conversation("X")));

  // deleteAll is limited to its scope: A's messages go, X's remain.
  runTask(store_->deleteAll("local"));
  EXPECT_TRUE(runTask(store_->conversations("local", 10)).empty());
  EXPECT_TRUE(messageIDs("A").empty());
  EXPECT_EQ(messageIDs("X"), (std::vector<std::string>{"x1"}));

  // Deleting by id alone reaches X in the other scope.
  runTask(store_->deleteConversation("X"));
  EXPECT_TRUE(messageIDs("X").empty());
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);
}

TEST_F(ChatStoreTest, DiscardingInterruptedRepliesCheckpointsOnlyWhenSomethingWent) {
  append({userDraft("m1"), replyDraft("m2", "", StoredMessageStatus::complete)}, conversationDraft("c1"));
  std::atomic<int> checkpoints{0};
  // The hook only counts prepared checkpoint statements. Returning 0 injects no failure.
  ScopedFaultHook hook([&](SQLiteDB::FaultPoint point, std::string_view sql) {
    if (point == SQLiteDB::FaultPoint::prepare && sql.find("wal_checkpoint") != std::string_view::npos) ++checkpoints;
    return 0;
  });
  // m2 is complete, though its body is empty, so nothing counts as interrupted: no rows go and no
  // checkpoint runs.
  runTask(store_->discardInterruptedReplies());
  EXPECT_EQ(checkpoints.load(), 0);
  EXPECT_EQ(messageIDs("c1").size(), 2u);

  append({replyDraft("m3"), replyDraft("m4")}, conversationDraft("c1"));
  append({replyDraft("p1")}, conversationDraft("c2", "t", "bot-1", "account-1"));
  // Pending replies are removed in every scope (m3 and m4 in local, p1 in account-1) with a single
  // checkpoint for the whole call.
  runTask(store_->discardInterruptedReplies());
  EXPECT_EQ(checkpoints.load(), 1);
  EXPECT_EQ(messageIDs("c1"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(messageIDs("c2").empty());
}

TEST_F(ChatStoreTest, DeletionUnderAReaderIsCommittedButReportsTheBusyLog) {
  append({userDraft("m1")}, conversationDraft("c1"));
  SQLiteDB reader(file());
  // An open read transaction on a second connection keeps the log from being truncated.
  reader.execute("BEGIN");
  ASSERT_EQ(reader.integer("SELECT COUNT(*) FROM message"), 1);
  // The checkpoint waits for the reader through SQLite's busy timeout (5 s), then gives up.
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->deleteConversation("c1")),
            ChatStoreError(ChatStoreError::Kind::checkpointBusy));
  reader.execute("COMMIT");
  EXPECT_FALSE(runTask(store_->conversation("c1")));
  EXPECT_TRUE(messageIDs("c1").empty());
  // The busy checkpoint leaves nothing queued for a retry.
  EXPECT_EQ(buffered(), 0);
}

TEST_F(ChatStoreTest, LegacyImportRunsOncePerSource) {
  const std::vector<LegacyConversation> legacy = {
      {"L1", "bot-1", "First", {userDraft("l1"), replyDraft("l2", "hi", StoredMessageStatus::complete)}},
      {"L-empty", "bot-1", "Nothing", {}},
      {"L2", "bot-2", "Second", {userDraft("l3")}},
  };
  runTask(store_->setProtectedDataAvailable(false)); // the import does not wait
  EXPECT_FALSE(runTask(store_->legacyMigrationCompleted("mac-threads-build13")));
  // imported(2, 3): L-empty is skipped, giving 2 conversations (L1, L2) and 3 messages (l1, l2,
  // l3).
  EXPECT_EQ(runTask(store_->importLegacy("mac-threads-build13", "local", legacy)), LegacyImportOutcome::imported(2, 3));
  EXPECT_TRUE(runTask(store_->legacyMigrationCompleted("mac-threads-build13")));
  // The source is recorded as done, so a second run reports alreadyCompleted.
  EXPECT_EQ(runTask(store_->importLegacy("mac-threads-build13", "local", legacy)),
            LegacyImportOutcome::alreadyCompleted());

  const auto conversations = runTask(store_->conversations("local", 10));
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_EQ(conversations[0].id, "L1");
  EXPECT_EQ(conversations[0].createdAt, clock_->now());
  // L1 gets now and L2 gets now − 1ms although L2 is third in the list, so the skipped empty entry
  // takes no millisecond step.
  EXPECT_EQ(conversations[1].updatedAt, clock_->now() - 1ms);
  EXPECT_FALSE(runTask(store_->conversation("L-empty")));
  EXPECT_EQ(messageIDs("L1"), (std::vector<std::string>{"l1", "l2"}));

  // An id that exists already fails the whole import; a later attempt starts afresh.
  EXPECT_EQ(chatErrorOf<SQLiteFailure>(store_->importLegacy("other", "local", {{"L9", "b", "t", {userDraft("l9")}},
                                                                                  {"L1", "b", "t", {userDraft("l10")}}})),
            SQLiteFailure(19, "execute"));
  // L9 came before the conflicting L1 yet is rolled back with it, so the import is one
  // transaction.
  EXPECT_FALSE(runTask(store_->conversation("L9")));
  EXPECT_FALSE(runTask(store_->legacyMigrationCompleted("other")));
  // The retry without the duplicate imports 1 conversation with 1 message.
  EXPECT_EQ(runTask(store_->importLegacy("other", "local", {{"L9", "b", "t", {userDraft("l9")}}})),
            LegacyImportOutcome::imported(1, 1));
}

TEST_F(ChatStoreTest, UnreadableRowsFailTheRead) {
  append({userDraft("m1")}, conversationDraft("c1"));
  {
    // A second connection turns off check constraints to store a role the store has no value for.
    // Closing it at the end of the block makes the row visible to the store.
    SQLiteDB other(file());
    other.executeScript("PRAGMA ignore_check_constraints = ON;");
    other.execute("INSERT INTO message VALUES ('m2', 'c1', 1, 'system', 'x', 'complete', NULL)");
  }
  // One unmappable row fails the whole read as invalidDatabase instead of being skipped.
  EXPECT_EQ(chatErrorOf<LedgerError>(store_->messages("c1")), LedgerError(LedgerError::Kind::invalidDatabase));
}

TEST_F(ChatStoreTest, UnwritableStorageOpensReadOnlyAndNamesTheCause) {
  append({userDraft("m1"), replyDraft("m2", "answer", StoredMessageStatus::complete)}, conversationDraft("c1"));
  // The store is closed so the files can be snapshotted before any read-only open.
  store_.reset();
  auto contents = [this] {
    std::map<std::string, QByteArray> files;
    for (const auto &entry : std::filesystem::directory_iterator(file().parent_path())) {
      QFile one(QString::fromStdString(entry.path().string()));
      // Files that cannot be read are recorded as "?", so they still take part in the comparison.
      files[entry.path().filename().string()] = one.open(QIODevice::ReadOnly) ? one.readAll() : QByteArray("?");
    }
    return files;
  };
  const auto before = contents();

  struct Case {
    const char *name;
    int code; // what the storage reports while the store opens for writing
    const char *message;
  };
  const Case cases[] = {
      {"full disk", 13, "The disk is full."},
      {"read-only storage", 8, "The storage folder is read-only."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChatStore> store;
    {
      ScopedFaultHook unwritable([&c](SQLiteDB::FaultPoint point, std::string_view) {
        return point == SQLiteDB::FaultPoint::exec ? c.code : 0;
      });
      // The hook fails every exec only while the store opens. Later writes therefore fail because
      // the store opened read-only, not because of the hook.
      store = open();
    }
    // Reads work.
    EXPECT_EQ(runTask(store->conversations("local", 10)).size(), 1u);
    EXPECT_EQ(runTask(store->messages("c1")).size(), 2u);
    // Every write fails naming the cause; none waits for later.
    const std::vector<std::function<QCoro::Task<Outcome>()>> writes = {
        [&] { return store->append({userDraft("m3")}, conversationDraft("c1")); },
        [&] { return store->finalize("c1", "m2", "changed", StoredMessageStatus::complete, std::nullopt); },
        [&] { return store->deleteConversation("c1"); },
        [&] { return store->discardInterruptedReplies(); },
    };
    for (const auto &write : writes) {
      // Each kind of write fails at once with the code seen at open and its user-facing message.
      const auto error = chatErrorOf<SQLiteFailure>(write());
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->code(), c.code);
      EXPECT_EQ(error->userMessage().toStdString(), c.message);
    }
    // Nothing is deferred in read-only mode, unlike the codes that defer in a writable store.
    EXPECT_EQ(runTask(store->bufferedWriteCount()), 0);
    // Even an empty import fails, although an empty append elsewhere counts as applied.
    EXPECT_TRUE(chatErrorOf<SQLiteFailure>(store->importLegacy("s", "local", {})).has_value());
    store.reset();
    // Compared after closing, so any write made on close would also show.
    EXPECT_EQ(contents(), before) << "a read-only store changed the files";
  }
}

/// Run as the unprivileged user that owns `file`, a ledger beside it and their folder, all made
/// read-only for it: reads work, every write is refused at once, and the folder stays read-only.
/// Exits 0 when all holds, else names what did not.
[[noreturn]] void checkAsReadOnlyOwner(const std::filesystem::path &file, uid_t uid, gid_t gid) {
  // std::_Exit ends the child at once without running exit handlers or destructors.
  auto failWith = [](const std::string &why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(1);
  };
  // Supplementary groups and the group id are dropped before the user id, since a non-root process
  // can no longer change them.
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) failWith("cannot drop privileges");
  auto clock = std::make_shared<ManualClock>();
  try {
    auto store = runTask(ChatStore::open(file, clock));
    if (runTask(store->messages("c1")).size() != 2) failWith("the stored messages were not read");
    // A second append checks that the first refusal left no queued change that would defer or
    // alter the next one.
    for (int i = 0; i < 2; ++i) {
      try {
        const auto outcome = runTask(store->append({userDraft("late" + std::to_string(i))}, conversationDraft("c1")));
        failWith("an append was acknowledged as " + std::to_string(static_cast<int>(outcome)));
      } catch (const SQLiteFailure &failure) {
        if (failure.userMessage() != QStringLiteral("The storage folder is read-only.")) {
          failWith("an append failed naming " + failure.userMessage().toStdString());
        }
      }
    }
    if (runTask(store->bufferedWriteCount()) != 0) failWith("a write waits for later");
    store.reset();
    // Reopening and reading again shows nothing reached the disk.
    store = runTask(ChatStore::open(file, clock));
    if (runTask(store->messages("c1")).size() != 2) failWith("the messages changed");

    auto ledger = runTask(SQLiteLedgerStore::open(file.parent_path() / "ledger.sqlite", clock));
    // 5 is the cap the parent wrote before handing the folder over.
    if (runTask(ledger->monthlyCapIfSet()) != std::optional<std::int64_t>(5)) failWith("the ledger was not read");
    try {
      runTask(ledger->setMonthlyCap(7));
      failWith("a ledger write was acknowledged");
    } catch (const SQLiteFailure &failure) {
      if (failure.userMessage() != QStringLiteral("The storage folder is read-only.")) {
        failWith("a ledger write failed naming " + failure.userMessage().toStdString());
      }
    }
    ledger.reset();
    struct stat folder {};
    // 0500 is the mode the parent set, so any other value means an open widened it.
    if (::stat(file.parent_path().c_str(), &folder) != 0 || (folder.st_mode & 07777) != 0500) {
      failWith("the folder's permissions changed");
    }
  } catch (const std::exception &error) {
    failWith(std::string("unexpected failure: ") + error.what());
  }
  // This text is what EXPECT_EXIT matches on the child's stderr.
  std::fprintf(stderr, "every write refused\n");
  std::_Exit(0);
}

TEST(ChatStoreUnprivileged, AFolderTheUserMayOnlyReadStaysSoAndRefusesEveryWriteAtOnce) {
  // Changing file owners and switching to another user both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const passwd *nobody = ::getpwnam("nobody");
  // A "nobody" with uid 0 would still have root's powers, so the test is skipped.
  if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;

  // The death-test child runs this test again from the start: it finds the folder prepared by the
  // parent through the environment instead of preparing its own.
  constexpr const char *kPrepared = "CORVANE_TEST_READONLY_CHATS";
  std::filesystem::path base;
  // The re-run child finds the variable and reuses the parent's folder.
  if (const char *prepared = std::getenv(kPrepared)) {
    base = prepared;
  } else {
    // Under /tmp, passable by everyone: the test's own temporary folders are private to root.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-readonly-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base = pattern;
    // 0711 lets the other user pass through the base folder without listing it.
    std::filesystem::permissions(base, std::filesystem::perms(0711));
    {
      auto clock = std::make_shared<ManualClock>();
      auto store = runTask(ChatStore::open(base / "Chats" / "chats.sqlite", clock));
      runTask(store->append({userDraft("m1"), replyDraft("m2", "answer", StoredMessageStatus::complete)},
                            conversationDraft("c1")));
      auto ledger = runTask(SQLiteLedgerStore::open(base / "Chats" / "ledger.sqlite", clock));
      runTask(ledger->setMonthlyCap(5));
    }
    // Each database file goes to the other user with mode 0400.
    for (const auto &entry : std::filesystem::directory_iterator(base / "Chats")) {
      ASSERT_EQ(::chown(entry.path().c_str(), uid, gid), 0);
      std::filesystem::permissions(entry.path(), std::filesystem::perms(0400));
    }
    ASSERT_EQ(::chown((base / "Chats").c_str(), uid, gid), 0);
    // At 0500 the owner can read and enter the folder but cannot create or remove files in it.
    std::filesystem::permissions(base / "Chats", std::filesystem::perms(0500));
    ::setenv(kPrepared, base.c_str(), 1);
  }
  // The threadsafe style re-executes the test binary for the child, which is why the prepared
  // folder is passed through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(checkAsReadOnlyOwner(base / "Chats" / "chats.sqlite", uid, gid), ::testing::ExitedWithCode(0),
              "every write refused");
  ::unsetenv(kPrepared);
  std::error_code ignored;
  // Removal errors are ignored so cleanup cannot fail the test.
  std::filesystem::remove_all(base, ignored);
}

TEST_F(ChatStoreTest, DestroyRemovesTheFilesAndClosesTheStore) {
  append({userDraft("m1")}, conversationDraft("c1"));
  runTask(store_->setProtectedDataAvailable(false));
  // One change is left held so destroy has a queue to discard.
  append({userDraft("m2")}, conversationDraft("c1"));
  runTask(store_->destroy());
  for (const auto &path : ChatStore::databaseFiles(file())) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  // destroy drops the held change instead of replaying it.
  EXPECT_EQ(buffered(), 0);

  const ChatStoreError closed(ChatStoreError::Kind::closed);
  // After destroy, reads, writes and the migration calls all fail as closed.
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->conversations("local", 10)), closed);
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->messages("c1")), closed);
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->append({userDraft("m3")}, conversationDraft("c1"))), closed);
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->importLegacy("s", "local", {})), closed);
  EXPECT_EQ(chatErrorOf<ChatStoreError>(store_->legacyMigrationCompleted("s")), closed);
  // An empty append still reports applied after destroy, and the next line shows it did not
  // recreate the file.
  EXPECT_EQ(append({}, conversationDraft("c1")), Outcome::applied);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

} // namespace
} // namespace corvane
