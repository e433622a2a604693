// The keep-history switch, stored messages as turns, and the one-time import of the older
// per-bot thread files, over a real chat database in a temporary folder.
#include "HistoryFixture.h"

#include <fstream>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

// The marker that records a finished legacy import in the chat store; tests write it themselves to
// stand for an earlier import.
constexpr const char *legacyMarker = "mac-threads-build13";

// The same path that openChats opens.
fs::path chatsFile(const HistoryHarness &h) { return h.storage / "Chats" / "chats.sqlite"; }

// One legacy thread file per bot under threads/, named after the bot ID; the temporary stream
// writes the JSON and closes at the end of the statement.
void writeThread(const HistoryHarness &h, const std::string &botID, const std::string &json) {
  fs::create_directories(h.storage / "threads");
  std::ofstream(h.storage / "threads" / (botID + ".json")) << json;
}

// Sends one prompt and lets the reply end with `text`.
void exchange(HistoryHarness &h, const char *prompt, const char *text) {
  // Counting the streams before submitting lets the wait below tell this exchange's stream apart
  // from earlier ones.
  const std::size_t before = h.engine->streams.size();
  ASSERT_TRUE(h.model->submit(QString::fromUtf8(prompt)));
  ASSERT_TRUE(waitUntil([&] { return h.engine->streams.size() > before; }));
  // One delta and then finish, so the stored answer is exactly text.
  h.engine->last().yield(ChatEvent::delta(text));
  h.engine->last().finish();
  // Waiting for the send task to end and then for history to go idle ensures the exchange is
  // written before the test reads the store.
  ASSERT_TRUE(waitUntil([&] { return !h.model->hasSendTask(); }));
  runTask(h.model->historyIdle());
}

TEST(HistorySwitch, OffDeletesTheDatabaseKeepsTheTranscriptAndOnWritesItBackUnderTheKeptID) {
  HistoryHarness h;
  auto &model = h.started();
  exchange(h, "first question", "first answer");
  ASSERT_EQ(model.recents().size(), 1u);
  // The ID the auto bot used; the test checks that it survives switching history off and on again.
  const std::string kept = model.conversationIDs().at("auto");
  // Companions that a crash could leave beside the database go too.
  for (const char *suffix : {"-wal", "-shm", "-journal"}) std::ofstream(chatsFile(h).string() + suffix) << "x";

  // The switch works in the background; historyIdle waits for the deletion before the files are
  // checked.
  model.setKeepChatHistory(false);
  runTask(model.historyIdle());
  // databaseFiles is expected to list the companions written above, so they are checked as well.
  for (const auto &file : ChatStore::databaseFiles(chatsFile(h))) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(model.chatStore());
  EXPECT_TRUE(model.recents().empty());
  // The transcript in memory stays: one question and one answer make two turns.
  EXPECT_EQ(model.turns().size(), 2);
  EXPECT_EQ(model.conversationIDs().at("auto"), kept);
  // Read with a default of true, so a missing key fails the check instead of passing it.
  EXPECT_FALSE(h.settings->boolValue(QStringLiteral("ai.corvane.mac.keepHistory")).value_or(true));
  // The bot state file no longer carries conversation ids.
  EXPECT_FALSE(MacBotStateStore(h.storage / "mac-bots.json").load().conversations);

  // Switching on again rebuilds the database from the kept transcript under the same ID and writes
  // that ID back to the bot state file.
  model.setKeepChatHistory(true);
  runTask(model.historyIdle());
  ASSERT_TRUE(model.chatStore());
  ASSERT_EQ(model.recents().size(), 1u);
  EXPECT_EQ(model.recents().front().id, kept);
  const auto messages = runTask(model.chatStore()->messages(kept));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].body, "first question");
  EXPECT_EQ(messages[1].body, "first answer");
  EXPECT_EQ(MacBotStateStore(h.storage / "mac-bots.json").load().conversations->at("auto"), kept);
}

TEST(HistorySwitch, OnBeforeBootstrapQueuesNothing) {
  HistoryHarness h;
  // History starts off in the settings, so the switch is turned on before any bootstrap has run.
  h.settings->setBool(QStringLiteral("ai.corvane.mac.keepHistory"), false);
  auto &model = h.build();
  model.setKeepChatHistory(true);
  runTask(model.historyIdle());
  // No database file may appear before bootstrap.
  EXPECT_FALSE(fs::exists(chatsFile(h)));
  EXPECT_FALSE(model.chatStore());
  // The bootstrap opens it, as the setting is now on.
  h.grantConsent();
  runTask(model.bootstrap());
  EXPECT_TRUE(model.chatStore());
}

TEST(HistorySwitch, StoredMessagesAsTurns) {
  HistoryHarness h;
  auto &model = h.build();
  // A well-formed uppercase UUID, which turn() keeps as the turn's ID.
  const std::string uuid = "0B5C2F5E-8E8B-4C3A-9D43-3C0B5E7A1F00";
  StoredMessage message{uuid, "c", 1, StoredMessageRole::assistant, "text", StoredMessageStatus::stopped,
                        std::string("rcpt_not_loaded")};
  const auto stopped = model.turn(message);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->id, QUuid::fromString(QString::fromStdString(uuid)));
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->failed);
  EXPECT_FALSE(stopped->isUser);
  EXPECT_EQ(stopped->receiptID, QStringLiteral("rcpt_not_loaded"));
  EXPECT_FALSE(stopped->receipt);

  // A pending message makes no turn.
  message.status = StoredMessageStatus::pending;
  EXPECT_FALSE(model.turn(message));

  // An ID that is not a UUID still gives a turn, with a newly made non-null ID.
  message.id = "not-a-uuid";
  message.status = StoredMessageStatus::failed;
  message.role = StoredMessageRole::user;
  const auto fresh = model.turn(message);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->id.isNull());
  EXPECT_TRUE(fresh->failed);
  EXPECT_TRUE(fresh->isUser);
}

TEST(HistoryLegacyImport, ThreadsBecomeConversationsAndBotsKeepTheirOwnIDs) {
  HistoryHarness h;
  fs::create_directories(h.storage);
  fs::permissions(h.storage, fs::perms::owner_all);
  // auto has a question and an answer carrying a receipt ID, the second bot has one failed
  // greeting, and empty has no messages and must yield no conversation.
  writeThread(h, "auto", R"([{"isUser":true,"text":"old question","failed":false},)"
                         R"({"isUser":false,"text":"old answer","receiptID":"rcpt_old","failed":false}])");
  writeThread(h, "bot.groq", R"([{"isUser":false,"text":"greeting","failed":true}])");
  writeThread(h, "empty", "[]");
  // The saved state maps bot.groq to an ID of its own and has no entry for auto, so only auto
  // takes the imported conversation's ID.
  MacBotStateStore(h.storage / "mac-bots.json").save(MacBotState{"auto", {}, std::map<std::string, std::string>{{"bot.groq", "KEPT"}}, std::nullopt});

  auto &model = h.started();
  EXPECT_TRUE(model.legacyImportCompleted());
  EXPECT_FALSE(model.legacyImportFailed());
  EXPECT_FALSE(model.notice());
  // Two conversations, one each for auto and bot.groq; the empty thread adds none.
  ASSERT_EQ(model.recents().size(), 2u);
  EXPECT_TRUE(std::none_of(model.recents().begin(), model.recents().end(),
                           [](const StoredConversation &c) { return c.botID == "empty"; }));
  // The automatic bot took the imported conversation; groq's id was its own and stays (the
  // restore then drops it, as that conversation does not exist).
  const std::string autoID = model.conversationIDs().at("auto");
  const auto messages = runTask(model.chatStore()->messages(autoID));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].receiptID, std::optional<std::string>("rcpt_old"));
  EXPECT_EQ(model.turns().size(), 2);
  EXPECT_FALSE(model.conversationIDs().count("bot.groq"));
  const auto groq = std::find_if(model.recents().begin(), model.recents().end(),
                                 [](const StoredConversation &c) { return c.botID == "bot.groq"; });
  ASSERT_NE(groq, model.recents().end());
  // The title is the first message's text, even when that message is a failed answer.
  EXPECT_EQ(groq->title, "greeting");
  // The import never deletes the files.
  EXPECT_TRUE(fs::exists(h.storage / "threads" / "auto.json"));
}

TEST(HistoryLegacyImport, MarkerMissingFolderAndUnreadableFiles) {
  {
    // With no threads folder the import still counts as done and records the marker.
    SCOPED_TRACE("no threads folder: nothing to import, completed");
    HistoryHarness h;
    auto &model = h.started();
    EXPECT_TRUE(model.legacyImportCompleted());
    EXPECT_TRUE(runTask(model.chatStore()->legacyMigrationCompleted(legacyMarker)));
  }
  {
    SCOPED_TRACE("marker recorded: no file is read");
    HistoryHarness h;
    // Importing nothing under the marker records it; the unparseable file written next shows that
    // the bootstrap reads nothing.
    runTask(h.openChats()->importLegacy(legacyMarker, "local", {}));
    writeThread(h, "auto", "not json");
    auto &model = h.started();
    EXPECT_TRUE(model.legacyImportCompleted());
    EXPECT_FALSE(model.legacyImportFailed());
    EXPECT_FALSE(model.notice());
    EXPECT_TRUE(fs::exists(h.storage / "threads" / "auto.json"));
  }
  {
    SCOPED_TRACE("one unreadable file fails the whole import and keeps every file");
    HistoryHarness h;
    fs::create_directories(h.storage);
    fs::permissions(h.storage, fs::perms::owner_all);
    writeThread(h, "auto", R"([{"isUser":true,"text":"hi","failed":false}])");
    // This entry lacks the text and failed fields, and the test expects it to fail the whole
    // import.
    writeThread(h, "broken", R"([{"isUser":true}])");
    auto &model = h.started();
    // A failed import adds no conversations, shows the notice and leaves the marker unrecorded, so
    // the next import runs again.
    EXPECT_TRUE(model.legacyImportFailed());
    EXPECT_FALSE(model.legacyImportCompleted());
    EXPECT_EQ(model.notice(), QString::fromUtf8(MacRouterWorkspaceModel::legacyImportNotice));
    EXPECT_TRUE(model.recents().empty());
    EXPECT_FALSE(runTask(model.chatStore()->legacyMigrationCompleted(legacyMarker)));
    // A deletion now must not take files that were never imported.
    model.removeImportedLegacyThreads();
    // With no completed import, the removal is not even kept as pending.
    EXPECT_FALSE(model.legacyRemovalPending());
    EXPECT_TRUE(fs::exists(h.storage / "threads" / "auto.json"));
    EXPECT_TRUE(fs::exists(h.storage / "threads" / "broken.json"));
  }
}

TEST(HistoryLegacyImport, APendingRemovalResolvesAtTheNextImportThatFindsTheMarker) {
  HistoryHarness h;
  // The marker is recorded first, so the import at bootstrap finds it and carries out the
  // remembered removal.
  runTask(h.openChats()->importLegacy(legacyMarker, "local", {}));
  writeThread(h, "auto", R"([{"isUser":true,"text":"hi","failed":false}])");
  auto &model = h.build();
  // Before any store is open, a deletion can only be remembered.
  model.removeImportedLegacyThreads();
  EXPECT_TRUE(model.legacyRemovalPending());
  // Nothing is deleted yet.
  EXPECT_TRUE(fs::exists(h.storage / "threads"));
  h.grantConsent();
  runTask(model.bootstrap());
  EXPECT_FALSE(model.legacyRemovalPending());
  // The bootstrap carried out the pending removal and deleted the whole threads folder.
  EXPECT_FALSE(fs::exists(h.storage / "threads"));

  // Once the import is known done, deleting a conversation removes the folder at once.
  writeThread(h, "auto", "[]");
  // Deleting every conversation also takes the rewritten threads folder.
  model.deleteAllConversations();
  EXPECT_FALSE(fs::exists(h.storage / "threads"));
}

} // namespace
