// The router chat screen end to end, in the whole main window in this process (offscreen): real
// SQLite files in a private storage folder, the private test keyring, the real engine over the
// real transport, and a scripted server on 127.0.0.1 added as the user's custom endpoint. The
// user picks its model with Ctrl+K, asks, reads the streamed answer and its verified receipt, then
// stops a second answer that stalls half-way with Ctrl+.
#include "../shell/EndToEndWindow.h"

#include "Corvane/Design/MacTheme.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

class ChatEndToEnd : public EndToEndWindow {
protected:
  void SetUp() override {
    EndToEndWindow::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(e.server.isListening());
  }

  /// The named item once it exists and is visible.
  QQuickItem *shown(QQuickItem *root, const QString &name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = find(root, name);
      return item && item->isVisible();
    });
    return item;
  }
  QQuickItem *shown(const QString &name) { return shown(window_->contentItem(), name); }

  /// How many items under `root` are named `name`.
  static int count(QQuickItem *root, const QString &name) {
    int found = root->objectName() == name ? 1 : 0;
    for (QQuickItem *child : root->childItems()) found += count(child, name);
    return found;
  }

  /// The transcript's turn at `index`, scrolled into view.
  QQuickItem *turn(int index) {
    QQuickItem *list = shown(QStringLiteral("chat.transcript"));
    if (!list) return nullptr;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1 /* Contain */));
    return shown(list, QStringLiteral("chat.turn.%1").arg(index));
  }

  /// Types `text` into the item that has the keyboard.
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
  }

  /// Types `prompt` into the composer and presses Return.
  void ask(const QString &prompt) {
    QQuickItem *editor = shown(QStringLiteral("chat.composer"));
    ASSERT_TRUE(editor);
    click(editor);
    type(prompt);
    ASSERT_EQ(editor->property("text").toString(), prompt);
    QTest::keyClick(window_, Qt::Key_Return);
  }

  /// Whether the receipt column shows the receipt `id`, signed and verified.
  bool columnShows(const QString &id) {
    settle();
    QQuickItem *column = find(QStringLiteral("receipt.column"));
    QQuickItem *title = column ? find(column, QStringLiteral("receipt.title")) : nullptr;
    QQuickItem *signature = column ? find(column, QStringLiteral("receipt.signature")) : nullptr;
    return title && signature && title->isVisible() &&
           title->property("text").toString() == QStringLiteral("RECEIPT ") + id.right(4).toUpper() &&
           signature->property("verified").toBool();
  }
};

} // namespace

TEST_F(ChatEndToEnd, PickTheEndpointAskReadTheReceiptAndStopAStalledReply) {
  EndToEndWorkspace::addEndpoint(workspace(), e.server);

  // The chip opens the picker and Ctrl+K keeps that one open; it lists the endpoint's model once
  // the engine has asked the endpoint.
  click(shown(QStringLiteral("chat.models")));
  ASSERT_TRUE(shown(QStringLiteral("models.picker")));
  QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(count(window_->contentItem(), QStringLiteral("models.picker")), 1);
  // The search field has the keyboard; the model index lists many more rows.
  QQuickItem *search = shown(QStringLiteral("models.search"));
  ASSERT_TRUE(search && search->hasActiveFocus());
  type(QStringLiteral("served"));
  QQuickItem *row = shown(QStringLiteral("models.row.custom:") + QString::fromUtf8(EndToEndWorkspace::servedModel));
  ASSERT_TRUE(row) << "the endpoint's model is not in the picker";
  click(row);
  ASSERT_TRUE(waitUntil([&] { return !workspace().showAllModels(); }));
  ASSERT_TRUE(workspace().modelChoice());
  EXPECT_EQ(workspace().modelChoice()->model, EndToEndWorkspace::servedModel);

  // The answer streams into its card and ends with a verified receipt in the pill and the column.
  ask(QStringLiteral("What is a ledger?"));
  ASSERT_TRUE(waitUntil([&] { return workspace().turns().size() == 2 && !workspace().hasSendTask(); },
                        std::chrono::seconds(30)));
  QQuickItem *answer = turn(1);
  ASSERT_TRUE(answer);
  QQuickItem *text = shown(answer, QStringLiteral("chat.reply.text"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(waitUntil([&] { return text->property("text").toString() == QStringLiteral("Hello, ledger."); }));
  const MacChatTurn first = workspace().turns().back();
  ASSERT_TRUE(first.receipt && first.receiptID);
  EXPECT_TRUE(first.receipt->isVerified);
  QQuickItem *pill = shown(answer, QStringLiteral("receipt.pill"));
  ASSERT_TRUE(pill);
  EXPECT_TRUE(pill->property("selected").toBool());
  EXPECT_TRUE(waitUntil([&] { return columnShows(*first.receiptID); }));
  EXPECT_EQ(e.chatRequests(), 1);
  screenshot(QStringLiteral("chat-end-to-end-answer"));

  // A second answer stalls after its first words; Ctrl+. stops it.
  e.stallNext = true;
  ask(QStringLiteral("And a hash chain?"));
  ASSERT_TRUE(waitUntil(
      [&] { return workspace().turns().size() == 4 && workspace().turns().back().text == QStringLiteral("Hello"); },
      std::chrono::seconds(30)));
  QQuickItem *stalled = turn(3);
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(waitUntil([&] {
    settle();
    QQuickItem *card = find(stalled, QStringLiteral("chat.reply.text"));
    return card && card->property("text").toString() == QStringLiteral("Hello");
  })) << "the streamed words are not in the card";
  ASSERT_EQ(e.held.size(), 1u);

  QTest::keyClick(window_, Qt::Key_Period, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !workspace().hasSendTask(); }, std::chrono::seconds(30)));
  const MacChatTurn second = workspace().turns().back();
  EXPECT_TRUE(second.stopped);
  EXPECT_EQ(second.text, QStringLiteral("Hello"));
  ASSERT_TRUE(second.receipt && second.receiptID) << "the stopped reply has no receipt";
  EXPECT_FALSE(second.receipt->succeeded);
  stalled = turn(3);
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(shown(stalled, QStringLiteral("chat.reply.stopped"))) << "no Stopped mark";
  QQuickItem *stoppedPill = shown(stalled, QStringLiteral("receipt.pill"));
  ASSERT_TRUE(stoppedPill);
  EXPECT_TRUE(stoppedPill->property("selected").toBool());
  EXPECT_TRUE(waitUntil([&] { return columnShows(*second.receiptID); }));
  QQuickItem *column = find(QStringLiteral("receipt.column"));
  ASSERT_TRUE(column);
  QQuickItem *outcome = find(column, QStringLiteral("outcome"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->property("text").toString(), QStringLiteral("cancelled"));
  EXPECT_TRUE(waitUntil([&] { return e.held.front()->isConnectionClosed(); })) << "the upstream request is still open";
  screenshot(QStringLiteral("chat-end-to-end-stopped"));

  // The ledger holds both receipts, the stopped one cancelled.
  const auto chain = runTask(workspace().ledger()->chain());
  ASSERT_EQ(chain.receipts.size(), 2u);
  EXPECT_EQ(chain.receipts[1].id, second.receiptID->toStdString());
  EXPECT_EQ(chain.receipts[1].status, ReceiptV2::Status::cancelled);
}

TEST_F(ChatEndToEnd, AReplyCutByTheServerKeepsItsWordsWithTheFailureUnderThem) {
  EndToEndWorkspace::addEndpoint(workspace(), e.server);
  workspace().setModelChoice(
      MacModelChoice{std::string(rawValue(ProviderID::custom)), EndToEndWorkspace::servedModel});

  e.cutNext = true;
  ask(QStringLiteral("What is a ledger?"));
  EndToEndWorkspace::waitForEnd(workspace());
  ASSERT_EQ(workspace().turns().size(), 2);
  const MacChatTurn reply = workspace().turns().back();
  const QString sentence = QStringLiteral("The response stopped. You can continue with another model.");
  EXPECT_TRUE(reply.failed);
  EXPECT_EQ(reply.text, QStringLiteral("Hello"));
  EXPECT_EQ(reply.failureText, sentence);
  ASSERT_TRUE(reply.receiptID) << "the cut reply has no receipt row";

  QQuickItem *card = turn(1);
  ASSERT_TRUE(card);
  QQuickItem *text = shown(card, QStringLiteral("chat.reply.text"));
  QQuickItem *failure = shown(card, QStringLiteral("chat.reply.failure"));
  ASSERT_TRUE(text && failure);
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("Hello"));
  EXPECT_EQ(failure->property("text").toString(), sentence);
  EXPECT_EQ(failure->property("color").value<QColor>(), MacTheme(nullptr).danger());
  EXPECT_GE(failure->mapToScene({0, 0}).y(), text->mapToScene({0, text->height()}).y()) << "the sentence is not under the text";
  screenshot(QStringLiteral("chat-end-to-end-cut"));

  // History holds the words and the sentence.
  const std::string conversation = workspace().conversationIDs().at(workspace().activeBotID().toStdString());
  const auto stored = runTask(workspace().chatStore()->messages(conversation));
  ASSERT_EQ(stored.size(), 2u);
  const std::optional<MacChatTurn> restored = workspace().turn(stored[1]);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->text, QStringLiteral("Hello"));
  EXPECT_EQ(restored->failureText, sentence);
  EXPECT_TRUE(restored->failed);
}

// A fast typist on another screen: Ctrl+1, Ctrl+K, a few letters and Return, none waiting for the
// window, while the custom endpoint that the next prompt would go to lists its models slowly or
// refuses the listing. Before that, the picker was closed; or it was left open when Ctrl+3 left the
// chat; or the workspace still asks for it while the chat is not shown (a window closed with its
// picker open). The keys act in the order typed: the letters are a search in the picker, nothing
// is sent, and Escape closes the picker.
TEST_F(ChatEndToEnd, KeysTypedRightAfterCtrlKAreThePickersSearch) {
  EndToEndWorkspace::addEndpoint(workspace(), e.server);
  workspace().setModelChoice(
      MacModelChoice{std::string(rawValue(ProviderID::custom)), EndToEndWorkspace::servedModel});
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> listings;
  bool refuse = false;
  e.server.setHandler([&](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    if (!exchange->request().target.endsWith("/models")) {
      exchange->respond(500);
    } else if (refuse) {
      exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
    } else {
      listings.push_back(std::move(exchange)); // a slow listing: answered once the test is over
    }
  });

  enum class Before { closed, leftOpen, stillAsked };
  struct Case {
    const char *name;
    Before before;
    bool refuse;
  };
  const Case cases[] = {
      {"closed, slow listing", Before::closed, false},
      {"closed, refused listing", Before::closed, true},
      {"left open by Ctrl+3, slow listing", Before::leftOpen, false},
      {"left open by Ctrl+3, refused listing", Before::leftOpen, true},
      {"still asked for, slow listing", Before::stillAsked, false},
      {"still asked for, refused listing", Before::stillAsked, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    refuse = c.refuse;
    if (c.before == Before::leftOpen) {
      shell.app->nav().openChat();
      QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
      ASSERT_TRUE(shown(QStringLiteral("models.search")));
      QTest::keyClick(window_, Qt::Key_3, Qt::ControlModifier);
    } else {
      shell.app->nav().open(MacSection::receipts);
    }
    ASSERT_TRUE(shown(QStringLiteral("receipts.page")));
    if (c.before == Before::stillAsked) workspace().setShowAllModels(true);
    const int requests = e.server.requestCount();

    QTest::keyClick(window_, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
    for (const char letter : {'o', 'l', 'l'}) QTest::keyClick(window_, letter);
    QTest::keyClick(window_, Qt::Key_Return);

    EXPECT_TRUE(workspace().showAllModels());
    QQuickItem *search = shown(QStringLiteral("models.search"));
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->hasActiveFocus());
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("oll"));
    QQuickItem *composer = find(QStringLiteral("chat.composer"));
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->property("text").toString(), QString());
    if (c.before == Before::leftOpen && !c.refuse) screenshot(QStringLiteral("chat-picker-typed-after-ctrl-k"));
    // The endpoint is asked for its models, and for nothing else.
    ASSERT_TRUE(waitUntil([&] { return e.server.requestCount() > requests; })) << "the models were not listed";
    settle();
    EXPECT_EQ(e.chatRequests(), 0) << "the letters were sent as a prompt";
    EXPECT_FALSE(workspace().hasSendTask());
    EXPECT_TRUE(workspace().turns().isEmpty());

    QTest::keyClick(window_, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !workspace().showAllModels(); })) << "Escape left the picker open";
    EXPECT_TRUE(gone(QStringLiteral("models.picker")));
    EXPECT_TRUE(composer->hasActiveFocus());
  }
  for (const auto &held : listings) held->respond(200, {{"Content-Type", "application/json"}}, R"({"data":[]})");
  settle();
  EXPECT_EQ(e.chatRequests(), 0);
}
