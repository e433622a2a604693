// Each router bot's conversation: the bot switch, new chats, resuming and deleting stored
// conversations, and restoring every bot's conversation at start, over a real chat database.
#include "HistoryFixture.h"
#include "../connections/ConnectionsFixture.h"

#include "SQLite/SQLiteDB.h"

#include <QSignalSpy>

#include <condition_variable>
#include <functional>
#include <mutex>

using namespace corvane;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

const QString groq = QStringLiteral("bot.groq");
const QString nvidia = QStringLiteral("bot.nvidia");

fs::path botsFile(const HistoryHarness &h) { return h.storage / "mac-bots.json"; }

void startReply(HistoryHarness &h, const char *prompt) {
  const std::size_t before = h.engine->streams.size();
  ASSERT_TRUE(h.model->submit(QString::fromUtf8(prompt)));
  ASSERT_TRUE(waitUntil([&] { return h.engine->streams.size() > before; }));
}

void endReply(HistoryHarness &h, const char *text) {
  h.engine->last().yield(ChatEvent::delta(text));
  h.engine->last().finish();
  ASSERT_TRUE(waitUntil([&] { return !h.model->hasSendTask(); }));
  runTask(h.model->historyIdle());
}

std::vector<std::string> texts(const QList<MacChatTurn> &turns) {
  std::vector<std::string> result;
  for (const auto &turn : turns) result.push_back(turn.text.toStdString());
  return result;
}

bool readsAConversationByID(std::string_view sql) {
  return sql.starts_with("SELECT id, scope_id, bot_id") && sql.ends_with(" WHERE id = ?");
}
bool readsTheRecents(std::string_view sql) {
  return sql.starts_with("SELECT id, scope_id, bot_id") && sql.find(" WHERE scope_id = ? ORDER BY ") != std::string_view::npos;
}
// The clean-up of interrupted replies, which the chat store runs as it opens.
bool discardsInterruptedReplies(std::string_view sql) { return sql.starts_with("DELETE FROM message WHERE status"); }

// Holds the chat store's worker at its first statement that `matches` (by default a read of a
// conversation by id) until released, so what the test does meanwhile happens while that
// statement is under way.
class HeldConversationRead {
public:
  explicit HeldConversationRead(bool (*matches)(std::string_view) = readsAConversationByID)
      : state_(std::make_shared<State>()) {
    SQLiteDB::setFaultHook([state = state_, matches](SQLiteDB::FaultPoint point, std::string_view sql) {
      if (point != SQLiteDB::FaultPoint::prepare || !matches(sql)) return 0;
      std::unique_lock lock(state->mutex);
      if (std::exchange(state->reached, true)) return 0;
      state->changed.notify_all();
      state->changed.wait(lock, [&state] { return state->released; });
      return 0;
    });
  }
  ~HeldConversationRead() {
    release();
    SQLiteDB::setFaultHook({});
  }
  HeldConversationRead(const HeldConversationRead &) = delete;
  HeldConversationRead &operator=(const HeldConversationRead &) = delete;

  /// Whether the worker came to the read (waiting up to ten seconds for it).
  bool reached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10), [this] { return state_->reached; });
  }
  /// Whether the worker has come to the read, without waiting.
  bool reachedNow() {
    std::lock_guard lock(state_->mutex);
    return state_->reached;
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// A workspace with groq and nvidia bots and three stored conversations: "A" (automatic bot, 2
// pairs), "G" (groq, 1 pair), "X" (a bot that no longer exists, 1 pair).
struct Stored : HistoryHarness {
  Stored() {
    addAccount(ProviderID::groq);
    addAccount(ProviderID::nvidia);
    auto chats = openChats();
    storeConversation(*chats, "A", "auto", 2);
    storeConversation(*chats, "G", "bot.groq", 1);
    storeConversation(*chats, "X", "bot.gone", 1);
  }
};

TEST(HistoryConversations, NewChatAndTheBotSwitchWriteOnlyWhenSomethingChanges) {
  Stored h;
  auto &model = h.started();
  ASSERT_EQ(model.bots().size(), 3u);
  // Whatever bootstrap wrote goes, so any later write shows.
  fs::remove(botsFile(h));
  model.newChat();
  EXPECT_FALSE(fs::exists(botsFile(h))) << "no conversation id, no bot state written";
  model.selectBot(QStringLiteral("auto"));
  model.startNewSession(QStringLiteral("bot.unknown"));
  EXPECT_FALSE(fs::exists(botsFile(h)));
  EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));

  startReply(h, "hello");
  endReply(h, "hi");
  model.setModelChoice(MacModelChoice{"groq", "llama"});
  QSignalSpy choice(&model, &MacRouterWorkspaceModel::modelChoiceChanged);
  model.selectBot(groq);
  EXPECT_EQ(model.activeBotID(), groq);
  EXPECT_FALSE(model.modelChoice());
  EXPECT_EQ(choice.count(), 1);
  EXPECT_TRUE(model.turns().isEmpty());
  EXPECT_EQ(MacBotStateStore(botsFile(h)).load().activeBotID, "bot.groq");
  model.selectBot(QStringLiteral("auto"));
  EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"hello", "hi"}));

  // A new session on groq leaves the automatic bot's conversation parked and its id kept.
  const std::string autoID = model.conversationIDs().at("auto");
  model.startNewSession(groq);
  EXPECT_EQ(model.activeBotID(), groq);
  EXPECT_EQ(model.conversationIDs().at("auto"), autoID);
  model.selectBot(QStringLiteral("auto"));
  model.newChat();
  EXPECT_TRUE(model.turns().isEmpty());
  EXPECT_FALSE(model.conversationIDs().count("auto"));
  EXPECT_FALSE(MacBotStateStore(botsFile(h)).load().conversations->count("auto"));
}

TEST(HistoryConversations, ResumeRows) {
  {
    SCOPED_TRACE("the conversation the active bot is on: nothing at all");
    Stored h;
    MacBotStateStore(botsFile(h)).save(MacBotState{"auto", {}, std::map<std::string, std::string>{{"auto", "A"}}, {}});
    auto &model = h.started();
    ASSERT_EQ(model.turns().size(), 4);
    const auto written = fs::last_write_time(botsFile(h));
    QSignalSpy recents(model.recentList(), &QAbstractItemModel::dataChanged);
    runTask(model.resumeConversation("A"));
    runTask(model.historyIdle());
    EXPECT_EQ(fs::last_write_time(botsFile(h)), written);
    EXPECT_EQ(recents.count(), 0);
  }
  {
    SCOPED_TRACE("a conversation whose bot is gone shows under auto");
    Stored h;
    auto &model = h.started();
    model.selectBot(groq);
    runTask(model.resumeConversation("X"));
    EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
    EXPECT_EQ(model.conversationIDs().at("auto"), "X");
    EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"question 0", "answer 0"}));
    EXPECT_EQ(MacBotStateStore(botsFile(h)).load().conversations->at("auto"), "X");
  }
  {
    SCOPED_TRACE("another bot's conversation: switch, automatic choice, old transcript parked");
    Stored h;
    auto &model = h.started();
    startReply(h, "mine");
    endReply(h, "reply");
    model.setModelChoice(MacModelChoice{"openai", "gpt"});
    runTask(model.resumeConversation("G"));
    EXPECT_EQ(model.activeBotID(), groq);
    EXPECT_FALSE(model.modelChoice());
    EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"question 0", "answer 0"}));
    model.selectBot(QStringLiteral("auto"));
    EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"mine", "reply"}));
  }
  {
    SCOPED_TRACE("taken from the bot that held it");
    Stored h;
    MacBotStateStore(botsFile(h)).save(
        MacBotState{"bot.nvidia", {}, std::map<std::string, std::string>{{"bot.groq", "A"}}, {}});
    auto &model = h.started();
    ASSERT_EQ(model.conversationIDs().at("bot.groq"), "A");
    runTask(model.resumeConversation("A"));
    EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
    EXPECT_EQ(model.conversationIDs().at("auto"), "A");
    EXPECT_FALSE(model.conversationIDs().count("bot.groq"));
    model.selectBot(groq);
    EXPECT_TRUE(model.turns().isEmpty()) << "its parked copy went with the id";
  }
  {
    SCOPED_TRACE("a write queued just before is in what is loaded; the streaming one is cancelled");
    Stored h;
    MacBotStateStore(botsFile(h)).save(MacBotState{"auto", {}, std::map<std::string, std::string>{{"auto", "A"}}, {}});
    auto &model = h.started();
    startReply(h, "streaming prompt");
    h.engine->last().yield(ChatEvent::delta("partial"));
    ASSERT_TRUE(waitUntil([&] { return model.turns().back().text == QStringLiteral("partial"); }));
    model.selectBot(groq);
    // Resumed straight away: the pending append of the prompt was queued before.
    runTask(model.resumeConversation("A"));
    EXPECT_TRUE(waitUntil([&] { return h.engine->lastDropped(); }));
    ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
    EXPECT_EQ(model.activeBotID(), QStringLiteral("auto"));
    const auto shown = texts(model.turns());
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[4], "streaming prompt");
  }
}

TEST(HistoryConversations, DeletingVisibleParkedAllAndTheStreamingOne) {
  Stored h;
  MacBotStateStore(botsFile(h))
      .save(MacBotState{"auto", {}, std::map<std::string, std::string>{{"auto", "A"}, {"bot.groq", "G"}},
                        std::map<std::string, std::string>{{"A", "G"}, {"G", "A"}}});
  auto &model = h.started();
  ASSERT_EQ(model.recents().size(), 3u);
  ASSERT_EQ(model.turns().size(), 4);

  model.deleteConversation(QStringLiteral("G"));
  EXPECT_EQ(model.recents().size(), 2u) << "gone from the list before the write";
  EXPECT_TRUE(model.sessionLinks().empty());
  EXPECT_FALSE(model.conversationIDs().count("bot.groq"));
  EXPECT_EQ(model.turns().size(), 4);
  runTask(model.historyIdle());
  EXPECT_FALSE(runTask(model.chatStore()->conversation("G")));

  model.deleteConversation(QStringLiteral("A"));
  EXPECT_TRUE(model.turns().isEmpty());
  runTask(model.historyIdle());
  ASSERT_EQ(model.recents().size(), 1u);

  // The streaming conversation: the cancelled reply's final write does not bring it back.
  startReply(h, "doomed");
  h.engine->last().yield(ChatEvent::delta("half"));
  ASSERT_TRUE(waitUntil([&] { return model.turns().back().text == QStringLiteral("half"); }));
  const std::string doomed = model.conversationIDs().at("auto");
  model.deleteConversation(QString::fromStdString(doomed));
  EXPECT_TRUE(waitUntil([&] { return h.engine->lastDropped(); }));
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
  runTask(model.historyIdle());
  EXPECT_FALSE(runTask(model.chatStore()->conversation(doomed)));
  EXPECT_TRUE(runTask(model.chatStore()->messages(doomed)).empty());
  EXPECT_EQ(model.recents().size(), 1u);
  EXPECT_TRUE(model.turns().isEmpty());
}

TEST(HistoryConversations, DeleteAllTakesOnlyTheCurrentScopeAndKeepsLinks) {
  Stored h;
  storeConversation(*h.openChats(), "OTHER", "auto", 1, "account-7");
  MacBotStateStore(botsFile(h))
      .save(MacBotState{"auto", {}, std::map<std::string, std::string>{{"auto", "A"}},
                        std::map<std::string, std::string>{{"A", "G"}, {"G", "A"}}});
  auto &model = h.started();
  model.deleteAllConversations();
  EXPECT_TRUE(model.turns().isEmpty());
  EXPECT_TRUE(model.conversationIDs().empty());
  EXPECT_EQ(model.sessionLinks().size(), 2u);
  runTask(model.historyIdle());
  EXPECT_TRUE(model.recents().empty());
  EXPECT_TRUE(runTask(model.chatStore()->conversation("OTHER")));
  EXPECT_FALSE(runTask(model.chatStore()->conversation("A")));
}

TEST(HistoryConversations, AFailedDeletionShowsTheHistoryNotice) {
  Stored h;
  auto &model = h.started();
  runTask(model.chatStore()->destroy());
  model.deleteConversation(QStringLiteral("A"));
  EXPECT_EQ(model.recents().size(), 2u);
  runTask(model.historyIdle());
  EXPECT_EQ(model.notice(), QString::fromUtf8(MacRouterWorkspaceModel::historyNotice));
}

TEST(HistoryConversations, AReplyStreamingWhileItsBotIsParkedEndsInItsOwnTranscript) {
  Stored h;
  auto &model = h.started();
  startReply(h, "for auto");
  h.engine->last().yield(ChatEvent::delta("one "));
  ASSERT_TRUE(waitUntil([&] { return model.turns().back().text == QStringLiteral("one "); }));
  model.selectBot(groq);
  EXPECT_TRUE(model.turns().isEmpty());
  endReply(h, "two");
  EXPECT_TRUE(model.turns().isEmpty());
  model.selectBot(QStringLiteral("auto"));
  ASSERT_EQ(model.turns().size(), 2);
  EXPECT_EQ(model.turns().back().text, QStringLiteral("one two"));
  EXPECT_FALSE(model.turns().back().isStreaming);
  const auto stored = runTask(model.chatStore()->messages(model.conversationIDs().at("auto")));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].body, "one two");
  EXPECT_EQ(stored[1].status, StoredMessageStatus::complete);
}

TEST(HistoryConversations, RestoreKeepsOnlyConversationsThatResolve) {
  Stored h;
  {
    auto chats = h.openChats();
    const std::string only = newUUID();
    runTask(chats->append({MessageDraft{only, StoredMessageRole::user, "gone", StoredMessageStatus::complete, {}}},
                          ConversationDraft{"EMPTY", "local", "bot.nvidia", "nothing"}));
    runTask(chats->deleteMessage("EMPTY", only));
    storeConversation(*chats, "FOREIGN", "bot.nvidia", 1, "account-7");
  }
  MacBotStateStore(botsFile(h))
      .save(MacBotState{"bot.groq", {}, std::map<std::string, std::string>{{"bot.groq", "G"}, {"auto", "A"},
                                                                            {"bot.nvidia", "FOREIGN"}, {"x", "MISSING"},
                                                                            {"y", "EMPTY"}},
                        {}});
  auto &model = h.started();
  EXPECT_EQ(model.conversationIDs(), (std::map<std::string, std::string>{{"auto", "A"}, {"bot.groq", "G"}}));
  EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"question 0", "answer 0"}));
  EXPECT_EQ(MacBotStateStore(botsFile(h)).load().conversations->size(), 2u);
  // Turns loaded from the database are never written again.
  model.selectBot(QStringLiteral("auto"));
  runTask(model.historyIdle());
  EXPECT_EQ(runTask(model.chatStore()->messages("G")).size(), 2u);
  EXPECT_EQ(model.turns().size(), 4);
  EXPECT_EQ(model.receiptPrompts().at("rcpt_A_1"), "question 1");

  // A transcript the user already started is never replaced, though what is stored of it
  // (without the reply still streaming) differs.
  model.newChat();
  startReply(h, "fresh");
  h.engine->last().yield(ChatEvent::delta("streaming"));
  ASSERT_TRUE(waitUntil([&] { return model.turns().back().text == QStringLiteral("streaming"); }));
  runTask(model.historyIdle());
  runTask(model.restoreThreads());
  EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"fresh", "streaming"}));
  endReply(h, "");
}

TEST(HistoryConversations, APromptSentWhileRestoringKeepsItsConversationAndItsReplyEnds) {
  // The window takes prompts as soon as the workspace is ready, while the stored conversations
  // are still being read. The bot's conversation id was chosen but nothing of it is stored yet.
  // Whichever came first, the read or the prompt, the exchange is shown finished in the bot's
  // conversation and that conversation holds it.
  for (const bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "the read ends before the prompt" : "the prompt comes while the read waits");
    Stored h;
    auto &model = h.started();
    model.selectBot(QStringLiteral("auto"));
    model.newChat();
    MacWorkspaceTestAccess::setConversationIDs(model, {{"auto", "OPENED-BY-THE-PROMPT"}, {"bot.groq", "G"}});
    if (readFirst) {
      runTask(model.restoreThreads());
      // Read and found empty, the chosen id goes: the prompt opens a conversation of its own.
      EXPECT_FALSE(model.conversationIDs().count("auto"));
      startReply(h, "hello");
    } else {
      HeldConversationRead held;
      auto restoring = model.restoreThreads();
      ASSERT_TRUE(held.reached());
      startReply(h, "hello");
      held.release();
      runTask(std::move(restoring));
      // Read before the prompt's write, the conversation is not stored yet, but the prompt chose it.
      EXPECT_EQ(model.conversationIDs().at("auto"), "OPENED-BY-THE-PROMPT");
    }
    EXPECT_EQ(model.conversationIDs().at("bot.groq"), "G");
    endReply(h, "hi");
    EXPECT_EQ(texts(model.turns()), (std::vector<std::string>{"hello", "hi"}));
    EXPECT_FALSE(model.turns().back().isStreaming) << "the reply is shown finished";
    std::vector<std::string> stored;
    for (const auto &message : runTask(model.chatStore()->messages(model.conversationIDs().at("auto")))) {
      stored.push_back(message.body);
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"hello", "hi"}));
  }
}

// Bootstraps `h`'s workspace (consent given) with the chat store's worker held at the first
// statement that `matches`: `meanwhile` runs while it is held, `released` once it goes on; then
// the start-up and the history writes are let finish.
void bootstrapHeldAt(HistoryHarness &h, bool (*matches)(std::string_view), const std::function<void()> &meanwhile,
                     const std::function<void()> &released) {
  h.grantConsent();
  std::optional<QCoro::Task<void>> starting;
  {
    HeldConversationRead held(matches);
    starting.emplace(h.model->bootstrap());
    ASSERT_TRUE(waitUntil([&] { return held.reachedNow(); }));
    meanwhile();
    held.release();
    released();
    runTask(std::move(*starting));
  }
  runTask(h.model->historyIdle());
}

// History turned off while the start-up read of the recent conversations is under way: that
// read brings nothing back, and the chat database is gone.
TEST(HistoryConversations, HistoryTurnedOffDuringTheStartUpReadStaysEmpty) {
  Stored h;
  auto &model = h.build();
  bootstrapHeldAt(h, readsTheRecents, [&model] { model.setKeepChatHistory(false); }, [] {});
  EXPECT_TRUE(model.recents().empty());
  EXPECT_FALSE(model.chatStore());
  for (const auto &file : ChatStore::databaseFiles(h.storage / "Chats" / "chats.sqlite")) {
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
}

// A prompt sent as soon as the workspace is ready, while the chat store is still opening, is
// written once the store is open, not dropped for want of one.
TEST(HistoryConversations, APromptSentWhileTheStoreOpensIsSaved) {
  HistoryHarness h;
  auto &model = h.build();
  bootstrapHeldAt(
      h, discardsInterruptedReplies,
      [&] {
        ASSERT_TRUE(model.isReady());
        startReply(h, "hello");
      },
      [&] { endReply(h, "hi"); });
  ASSERT_TRUE(model.chatStore());
  std::vector<std::string> stored;
  for (const auto &message : runTask(model.chatStore()->messages(model.conversationIDs().at("auto")))) {
    stored.push_back(message.body);
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"hello", "hi"}));
  EXPECT_EQ(model.recents().size(), 1u);
}

TEST(HistoryConversations, TheLatestResumeOrSendWins) {
  // Two resumes made back to back, in either order: the later one is what shows.
  for (const auto &[earlier, later] : {std::pair{"A", "G"}, std::pair{"G", "A"}}) {
    Stored h;
    auto &model = h.started();
    auto first = model.resumeConversation(earlier);
    auto second = model.resumeConversation(later);
    runTask(std::move(second));
    runTask(std::move(first));
    runTask(model.historyIdle());
    EXPECT_EQ(model.conversationIDs().at(model.activeBotID().toStdString()), later) << earlier;
    EXPECT_EQ(model.turns().size(), std::string(later) == "A" ? 4 : 2) << earlier;
  }
  // A prompt sent right after a resume: whether the resume's reading ended before the prompt or
  // not, the transcript ends with the exchange and is what its conversation holds.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Stored h;
    auto &model = h.started();
    auto resuming = model.resumeConversation("A");
    startReply(h, "fresh");
    runTask(std::move(resuming));
    endReply(h, "reply");
    const auto shown = texts(model.turns());
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(shown.end() - 2, shown.end()), (std::vector<std::string>{"fresh", "reply"}));
    std::vector<std::string> stored;
    for (const auto &message : runTask(model.chatStore()->messages(model.conversationIDs().at("auto")))) {
      stored.push_back(message.body);
    }
    EXPECT_EQ(stored, shown);
  }
}

TEST(HistoryConversations, SessionsPerBot) {
  Stored h;
  auto &model = h.started();
  MacSessionListModel *sessions = model.sessions(groq);
  EXPECT_EQ(sessions, model.sessions(groq));
  ASSERT_EQ(sessions->count(), 1);
  EXPECT_EQ(sessions->conversations().front().id, "G");
  EXPECT_EQ(model.sessionsFor("auto").size(), 1u);
  EXPECT_EQ(model.sessions(nvidia)->count(), 0);
  model.deleteConversation(QStringLiteral("G"));
  EXPECT_EQ(sessions->count(), 0);
  // The deletion's write must end before the store goes, or its task outlives the test.
  runTask(model.historyIdle());
}

} // namespace
