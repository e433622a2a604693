/*
 * Drives MacRouterWorkspaceModel's send path against the harness's fake engine. Each test submits
 * a prompt and waits until the engine holds a stream. It then feeds deltas or an end event into
 * h.engine->last(), and waits for the send task and history work to settle before checking turns,
 * receipts and stored messages. The helpers start and finishSend bracket every send so that no
 * assertion races the model's asynchronous tasks. The remaining tests cover request building, the
 * eight-turn history window, receipt checks against the current signer, row-level change signals
 * and destroying the model mid-send.
 */
#include "WorkspaceFixture.h"

#include "Workspace/EphemeralReceiptSigner.h"

#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

namespace {

// Converting to std::string lets EXPECT_EQ compare against plain literals and print both sides on
// failure.
std::string textOf(const MacChatTurn &turn) { return turn.text.toStdString(); }

// Sends `prompt` and waits until the engine has been asked.
void start(WorkspaceHarness &h, const char *prompt = "What is a ledger?") {
  // An ASSERT_* inside a void helper returns only from the helper, so the calling test keeps
  // running after a failure here.
  ASSERT_TRUE(h.model->submit(QString::fromUtf8(prompt)));
  // The fake engine records one stream per request, so once the list is non-empty the send task
  // has reached the engine and last() refers to this send.
  ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }));
}

void finishSend(WorkspaceHarness &h) {
  // The send task is awaited first and historyIdle second, so the chat store is read only after
  // the history writes queued by the send have run.
  ASSERT_TRUE(waitUntil([&] { return !h.model->hasSendTask(); }));
  runTask(h.model->historyIdle());
}

TEST(WorkspaceSend, EveryEndOfAReplyShowsAndIsStoredAsItsStatus) {
  // The six ways a reply can end: a done event, an error event after some text, the engine stream
  // finishing without any end event (with or without text), and the user stopping the reply (with
  // or without text).
  enum class End { done, errorAfterDeltas, silentWithText, silentEmpty, stopWithText, stopEmpty };
  struct Case {
    const char *name;
    std::vector<std::string> deltas;
    End end;
    std::string text;
    std::string failure; // the sentence shown under text that arrived before an error
    bool failed;
    bool stopped;
    // Only the done and error events deliver a receipt, so only those two cases expect one on the
    // reply.
    bool receipt;
    StoredMessageStatus status;
  };
  // Traced cases: with no deltas and a silent finish, the reply shows the unavailable sentence and
  // is stored as failed. A stop before any text shows "Stopped." and counts as failed, not
  // stopped. A stop after "abc" keeps "abc", sets stopped and is stored as stopped.
  const std::vector<Case> cases = {
      {"done", {"Hel", "lo"}, End::done, "Hello", "", false, false, true, StoredMessageStatus::complete},
      {"error after deltas", {"part"}, End::errorAfterDeltas, "part", "Corvane Free", true, false, true,
       StoredMessageStatus::failed},
      {"silent end with text", {"abc"}, End::silentWithText, "abc", "", false, false, false, StoredMessageStatus::complete},
      {"silent end without text", {}, End::silentEmpty, "Corvane Free is temporarily unavailable.", "", true, false, false,
       StoredMessageStatus::failed},
      {"stopped after text", {"abc"}, End::stopWithText, "abc", "", false, true, false, StoredMessageStatus::stopped},
      {"stopped before text", {}, End::stopEmpty, "Stopped.", "", true, false, false, StoredMessageStatus::failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case keeps the expected two turns and the single stored conversation
    // true for every case.
    WorkspaceHarness h;
    auto &model = h.ready();
    start(h);
    EXPECT_TRUE(model.isSending());
    for (const auto &piece : c.deltas) h.engine->last().yield(ChatEvent::delta(piece));
    // Waits until the last turn's text equals all deltas joined, e.g. "Hel" + "lo" gives "Hello".
    // With no deltas the target is empty, which the user turn never matches, so passing also
    // proves the reply row exists.
    ASSERT_TRUE(waitUntil([&] { return textOf(model.turns().back()) == [&] {
      std::string all;
      for (const auto &piece : c.deltas) all += piece;
      return all;
    }(); }));
    // Signed before the end event so that its id can be compared with selectedReceiptID
    // afterwards; the silent and stop cases never send it.
    const ReceiptV2 receipt = h.signedReceipt();
    switch (c.end) {
    case End::done: h.engine->last().yield(ChatEvent::done(receipt)); break;
    case End::errorAfterDeltas:
      h.engine->last().yield(ChatEvent::error(receipt, "The kilo upstream refused the request."));
      break;
    case End::silentWithText:
    case End::silentEmpty: h.engine->last().finish(); break;
    case End::stopWithText:
    // The stop comes from the model side; the check further down expects the engine to see its
    // stream dropped.
    case End::stopEmpty: model.stopReply(); break;
    }
    finishSend(h);
    ASSERT_EQ(model.turns().size(), 2);
    const MacChatTurn &user = model.turns().front();
    const MacChatTurn &reply = model.turns().back();
    EXPECT_TRUE(user.isUser);
    EXPECT_EQ(textOf(user), "What is a ledger?");
    // For the error case the reply text is only the streamed "part", while the failure sentence is
    // kept apart in failureText.
    EXPECT_EQ(textOf(reply), c.text);
    EXPECT_EQ(reply.failureText.toStdString(), c.failure);
    EXPECT_FALSE(reply.isStreaming);
    EXPECT_EQ(reply.failed, c.failed);
    EXPECT_EQ(reply.stopped, c.stopped);
    EXPECT_EQ(reply.receipt.has_value(), c.receipt);
    EXPECT_EQ(reply.receiptID.has_value(), c.receipt);
    // Only cases that carry a receipt check that it verifies, that it becomes the selected receipt
    // and that promptText maps it back to the prompt that produced it.
    if (c.receipt) {
      EXPECT_TRUE(reply.receipt->isVerified);
      EXPECT_EQ(model.selectedReceiptID(), QString::fromStdString(receipt.id));
      EXPECT_EQ(model.promptText(*reply.receipt), std::optional<std::string>("What is a ledger?"));
    }
    if (c.end == End::stopWithText || c.end == End::stopEmpty) {
      EXPECT_TRUE(h.engine->lastDropped());
    }
    EXPECT_FALSE(model.isSending());
    EXPECT_FALSE(model.streamingConversationID());

    // at() throws if the send stored no conversation under the "auto" bot.
    const std::string conversation = model.conversationIDs().at("auto");
    const auto stored = runTask(model.chatStore()->messages(conversation));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].body, "What is a ledger?");
    // The stored body joins text and failure with a blank line, e.g. "part" + "\n\n" + "Corvane
    // Free"; every other case stores the text alone.
    EXPECT_EQ(stored[1].body, c.failure.empty() ? c.text : c.text + "\n\n" + c.failure);
    EXPECT_EQ(stored[1].status, c.status);
    // Read back from history, the reply looks as it did.
    const std::optional<MacChatTurn> restored = model.turn(stored[1]);
    ASSERT_TRUE(restored);
    // Restoring must split the stored body back apart, so "part\n\nCorvane Free" gives text "part"
    // and the failure sentence again.
    EXPECT_EQ(textOf(*restored), c.text);
    EXPECT_EQ(restored->failureText.toStdString(), c.failure);
    EXPECT_EQ(restored->failed, c.failed);
    EXPECT_EQ(stored[1].receiptID.has_value(), c.receipt);
    ASSERT_EQ(model.recents().size(), 1u);
    EXPECT_EQ(model.recents().front().title, "What is a ledger?");
  }
}

TEST(WorkspaceSend, OneSendAtATimeAndBlankPromptsAddNothing) {
  WorkspaceHarness h;
  auto &model = h.ready();
  start(h);
  // A second submit while a reply streams returns false and never reaches the engine, so it still
  // holds one request.
  EXPECT_FALSE(model.submit(QStringLiteral("second")));
  EXPECT_EQ(h.engine->requests.size(), 1u);
  h.engine->last().yield(ChatEvent::done(h.signedReceipt()));
  finishSend(h);

  // A whitespace-only prompt is accepted by submit, yet its task ends without adding a turn or a
  // request, leaving 2 turns and 1 request.
  ASSERT_TRUE(model.submit(QStringLiteral("  \n\t ")));
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
  EXPECT_EQ(model.turns().size(), 2);
  EXPECT_EQ(h.engine->requests.size(), 1u);
  EXPECT_FALSE(model.isSending());
}

TEST(WorkspaceSend, WithoutAnEngineTheNoticeSaysNotReady) {
  WorkspaceHarness h;
  h.grantConsent();
  auto environment = h.environment();
  // The factory yields a null engine, and the model is built directly rather than through the
  // harness so that this environment is the one it uses.
  environment.engineFactory = [](CorvaneEngine::Dependencies) { return std::shared_ptr<WorkspaceEngine>(); };
  MacRouterWorkspaceModel model(h.storage, h.secrets, false, false, h.settings, nullptr, environment);
  // send is awaited directly; with no engine it ends at once with the notice and adds no turns.
  runTask(model.send(QStringLiteral("hello")));
  EXPECT_EQ(model.notice(), QStringLiteral("Corvane is not ready yet."));
  EXPECT_TRUE(model.turns().isEmpty());
  EXPECT_FALSE(model.isSending());
}

TEST(WorkspaceSend, MissingConsentOpensThePromptInsteadOfSending) {
  WorkspaceHarness h;
  auto &model = h.make();
  EXPECT_TRUE(model.routeMayUseFreeCloud());
  EXPECT_FALSE(model.hasFreeCloudConsent());
  // Without consent submit returns false, keeps the prompt for the consent prompt and starts no
  // send task.
  EXPECT_FALSE(model.submit(QStringLiteral("hello")));
  EXPECT_TRUE(model.consentPromptPresented());
  EXPECT_EQ(model.pendingConsentPrompt(), QStringLiteral("hello"));
  EXPECT_FALSE(model.hasSendTask());
  // A manual model or offline mode never reaches the free pool.
  QSignalSpy spy(&model, &MacRouterWorkspaceModel::routeMayUseFreeCloudChanged);
  model.setModelChoice(MacModelChoice{"openai", "gpt-4o-mini"});
  EXPECT_FALSE(model.routeMayUseFreeCloud());
  // Exactly one change signal: picking a manual model is the only step so far that flips the
  // value.
  EXPECT_EQ(spy.count(), 1);
  model.setModelChoice(std::nullopt);
  model.setOfflineMode(true);
  EXPECT_FALSE(model.routeMayUseFreeCloud());
  // Orchestration does not reopen the free pool while offline; turning offline off afterwards,
  // with no manual model, makes it true again.
  model.setSmartOrchestrate(true);
  EXPECT_FALSE(model.routeMayUseFreeCloud());
  model.setOfflineMode(false);
  EXPECT_TRUE(model.routeMayUseFreeCloud());
}

TEST(WorkspaceSend, OrchestrateSendsTheTrimmedGoal) {
  WorkspaceHarness h;
  auto &model = h.ready();
  model.setSmartOrchestrate(true);
  start(h, "  plan a trip \n");
  // Orchestration hands the engine a goal instead of a chat request, with the surrounding spaces
  // and newline trimmed away.
  ASSERT_EQ(h.engine->goals.size(), 1u);
  EXPECT_EQ(h.engine->goals.front(), "plan a trip");
  EXPECT_TRUE(h.engine->requests.empty());
  h.engine->last().yield(ChatEvent::done(h.signedReceipt()));
  finishSend(h);
}

TEST(WorkspaceSend, ChatRequestRows) {
  WorkspaceHarness h;
  auto &model = h.make();
  const std::vector<ChatMessage> history = {{ChatMessage::Role::user, "a"}, {ChatMessage::Role::assistant, "b"}};

  // Two history messages plus the new prompt give three, the last being user "c". The defaults
  // here are autoSave mode, 1024 max tokens, not private and no JSON schema.
  ChatRequest plain = model.makeChatRequest(history, "c");
  EXPECT_EQ(plain.mode, RouteMode::autoSave);
  EXPECT_FALSE(plain.manualModel);
  ASSERT_EQ(plain.messages.size(), 3u);
  EXPECT_EQ(plain.messages.back(), (ChatMessage{ChatMessage::Role::user, "c"}));
  EXPECT_EQ(plain.maxTokens, 1024);
  EXPECT_FALSE(plain.isPrivate);
  EXPECT_FALSE(plain.jsonSchema);

  model.setRouteMode(RouteMode::fast);
  model.setPrivateOnly(true);
  ChatRequest fast = model.makeChatRequest({}, "c");
  EXPECT_EQ(fast.mode, RouteMode::fast);
  EXPECT_TRUE(fast.isPrivate);

  model.setPrivateOnly(false);
  model.setModelChoice(MacModelChoice{"openai", "gpt-4o-mini"});
  // Picking a model switches the mode to manual, replacing the fast mode set earlier.
  ChatRequest manual = model.makeChatRequest({}, "c");
  EXPECT_EQ(manual.mode, RouteMode::manual);
  EXPECT_EQ(manual.manualModel, (ManualModel{"openai", "gpt-4o-mini"}));

  // Offline wins over a picked model and is always private.
  model.setOfflineMode(true);
  ChatRequest offline = model.makeChatRequest({}, "c");
  EXPECT_EQ(offline.mode, RouteMode::offline);
  EXPECT_FALSE(offline.manualModel);
  EXPECT_TRUE(offline.isPrivate);
}

TEST(WorkspaceSend, ModelHistoryKeepsTheLastEightFinishedTurns) {
  QList<MacChatTurn> turns;
  for (int i = 0; i < 10; ++i) {
    MacChatTurn turn;
    turn.id = QUuid::createUuid();
    turn.isUser = i % 2 == 0;
    turn.text = QString::number(i);
    turns.append(turn);
  }
  MacChatTurn failed{QUuid::createUuid(), false, QStringLiteral("f"), {}, false, true, {}, false, {}};
  MacChatTurn stopped{QUuid::createUuid(), false, QStringLiteral("s"), {}, false, false, {}, true, {}};
  MacChatTurn streaming{QUuid::createUuid(), false, QStringLiteral("t"), {}, true, false, {}, false, {}};
  MacChatTurn empty{QUuid::createUuid(), false, QString(), {}, false, false, {}, false, {}};
  turns.append({failed, stopped, streaming, empty});
  // 14 turns go in. The failed, stopped, streaming and empty replies are dropped, leaving
  // "0".."9". Of those, only the last eight are kept, so the history runs from user "2" to
  // assistant "9".
  const auto history = MacRouterWorkspaceModel::modelHistory(turns);
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history.front(), (ChatMessage{ChatMessage::Role::user, "2"}));
  EXPECT_EQ(history.back(), (ChatMessage{ChatMessage::Role::assistant, "9"}));
}

TEST(WorkspaceSend, OnlyReceiptsOfTheCurrentSignerVerify) {
  WorkspaceHarness h;
  auto &model = h.make();
  EXPECT_FALSE(model.isVerified(fullReceipt())); // no signer yet
  runTask(model.bootstrap());
  // After bootstrap the model verifies against the same signer the harness uses for signedReceipt.
  EXPECT_TRUE(model.isVerified(h.signedReceipt()));
  // Signed soundly, but by another key under another kid.
  const EphemeralReceiptSigner earlier;
  EXPECT_FALSE(model.isVerified(ReceiptVerifier::sign(fullReceipt(), earlier)));
  ReceiptV2 tampered = h.signedReceipt();
  // Changing one signed field by a single millisecond is enough to break the signature.
  tampered.latencyMS += 1;
  EXPECT_FALSE(model.isVerified(tampered));
}

TEST(WorkspaceSend, ADeltaChangesOnlyTheReplyRow) {
  WorkspaceHarness h;
  auto &model = h.ready();
  start(h);
  // The spies show how the turn list reports a delta: in place, without a reset or a row
  // insertion.
  QSignalSpy changed(model.turnList(), &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model.turnList(), &QAbstractItemModel::modelReset);
  QSignalSpy inserted(model.turnList(), &QAbstractItemModel::rowsInserted);
  h.engine->last().yield(ChatEvent::delta("piece"));
  ASSERT_TRUE(changed.wait(5000));
  ASSERT_EQ(changed.count(), 1);
  // Both ends of the changed range are row 1, the reply, so the user row at row 0 is left alone.
  EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
  EXPECT_TRUE(changed.at(0).at(2).value<QList<int>>().contains(MacTurnListModel::TextRole));
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(model.turnList()->data(model.turnList()->index(1), MacTurnListModel::TextRole).toString(),
            QStringLiteral("piece"));
  h.engine->last().finish();
  finishSend(h);
}

TEST(WorkspaceSend, DestroyingTheModelWhileItsTasksAreSuspendedIsSafe) {
  WorkspaceHarness h;
  h.ready();
  start(h);
  h.engine->last().yield(ChatEvent::delta("half"));
  // The history append of the send is still queued on the store when the model goes.
  const std::weak_ptr<ChatStore> store = h.model->chatStore();
  // The model goes away while its send is suspended on the stream; the engine must then see the
  // stream dropped, and a later yield must not reach the destroyed model.
  h.model.reset();
  EXPECT_TRUE(h.engine->lastDropped());
  h.engine->last().yield(ChatEvent::delta("more"));
  // The queued write still finishes (or is skipped) and lets go of the store.
  EXPECT_TRUE(waitUntil([&] { return store.expired(); }));
}

} // namespace
