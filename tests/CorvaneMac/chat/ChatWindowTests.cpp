// The router chat screen in a window over a real workspace with a scripted engine: screenshots of
// its main states, the model picker and the consent sheet, a large paste sent with Return, the
// window at rest once the transcript has followed a long prompt, a megabyte paragraph shown in
// pieces and copied whole, and a long code block and list that read as one across the pieces.
#include "../connections/ConnectionsFixture.h"
#include "../design/GuiFixture.h"

#include "Corvane/App/Chat/TranscriptRows.h"
#include "Crypto/ReceiptVerifier.h"
#include "Shell/MacNavigation.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <functional>
#include <string_view>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

class ChatWindow : public corvane::testing::GuiFixture {
protected:
  WorkspaceHarness h;
  MacNavigation nav;
  MacRouterWorkspaceModel *workspace = nullptr;

  /// `before` runs once the workspace is ready, before the window is made.
  QQuickWindow *open(bool consent = true, const std::function<void()> &before = {}) {
    if (consent) {
      workspace = &h.ready();
    } else {
      workspace = &h.make();
      runTask(workspace->bootstrap());
    }
    if (before) before();
    return loadWindow(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/chat/ChatWindow.qml"),
                      {{QStringLiteral("nav"), QVariant::fromValue(&nav)},
                       {QStringLiteral("workspace"), QVariant::fromValue(workspace)}});
  }

  // Sends `prompt`, streams `answer` and ends it with `receipt`.
  void exchange(const QString &prompt, const std::vector<std::string> &answer, const ReceiptV2 &receipt) {
    const std::size_t before = h.engine->streams.size();
    ASSERT_TRUE(workspace->submit(prompt));
    ASSERT_TRUE(waitUntil([&] { return h.engine->streams.size() == before + 1; }));
    for (const auto &piece : answer) h.engine->last().yield(ChatEvent::delta(piece));
    h.engine->last().yield(ChatEvent::done(receipt));
    ASSERT_TRUE(waitUntil([&] { return !workspace->hasSendTask(); }));
    runTask(workspace->historyIdle());
    settle();
  }

  // Puts `prompt` in the composer as a paste would, sends it with Return and
  // answers it with a short reply and a receipt.
  void sendFromComposer(const QString &prompt) {
    QQuickItem *editor = find(QStringLiteral("chat.composer"));
    ASSERT_TRUE(editor);
    editor->setProperty("text", prompt);
    editor->forceActiveFocus();
    settle();
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }, std::chrono::seconds(120)));
    h.engine->last().yield(ChatEvent::delta("A short answer to a long question."));
    h.engine->last().yield(ChatEvent::done(h.signedReceipt()));
    ASSERT_TRUE(waitUntil([&] { return !workspace->hasSendTask(); }));
    runTask(workspace->historyIdle());
  }

  // Lets the scene draw what changed: pending events, polish and a short pause for timers.
  void rest() {
    QTest::qWait(50);
    settle();
  }

  /// The item that owns the transcript's follow.
  QQuickItem *transcript() {
    QQuickItem *list = find(QStringLiteral("chat.transcript"));
    return list ? list->parentItem() : nullptr;
  }

  /// Waits until the transcript's follow is over, nothing in the window moves any more and the
  /// frames that caused are drawn. False when that does not happen within the deadline.
  bool followSettled() {
    QQuickItem *owner = transcript();
    return owner && waitUntil([&] { return !owner->property("following").toBool(); }, std::chrono::seconds(30)) &&
           waitForRest();
  }

  /// Whether the bottom of the transcript's last row is the bottom of its view.
  bool showsEnd() {
    QQuickItem *list = find(QStringLiteral("chat.transcript"));
    if (!list) return false;
    const int last = list->property("count").toInt() - 1;
    QQuickItem *row = nullptr;
    for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems()) {
      if (item->property("index").toInt() == last && item->objectName().startsWith(QStringLiteral("chat.turn.")))
        row = item;
    }
    return row && std::abs(row->mapToItem(list, QPointF(0, row->height())).y() - list->height()) < 2;
  }
};

ReceiptV2 withPool(ReceiptV2 receipt, PoolSource pool, ProviderID provider, std::int64_t latency, const char *cost) {
  receipt.poolSource = pool;
  receipt.provider = provider;
  receipt.latencyMS = latency;
  receipt.providerCostUSD = std::string(cost);
  return receipt;
}

} // namespace

TEST_F(ChatWindow, ScreenshotsOfTheMainStates) {
  ASSERT_TRUE(open());
  rest();
  ASSERT_TRUE(find(QStringLiteral("chat.empty.title")));
  screenshot(QStringLiteral("chat-empty"));

  exchange(QStringLiteral("How does the router pick a model?"),
           {"It tries each candidate **in order** and keeps the first answer:\n\n",
            "1. your plans\n2. your keys\n3. the free pool\n\n", "Every attempt lands in the receipt's `trace`."},
           h.signedReceipt("rcpt_01JSHOT1000000000000000000"));
  ReceiptV2 failedOver = withPool(fullReceipt("rcpt_01JSHOT2000000000000000000"), PoolSource::byokFree, ProviderID::groq,
                                  1250, "0");
  failedOver.kind = ReceiptV2::Kind::single;
  failedOver.parentID = std::nullopt;
  failedOver.children = std::nullopt;
  exchange(QStringLiteral("And when one is rate-limited? <b>literally</b>"),
           {"Then the next candidate answers, and the reply says so."},
           ReceiptVerifier::sign(failedOver, *workspace->signer()));
  rest();
  ASSERT_TRUE(find(QStringLiteral("chat.reply.failover")));
  screenshot(QStringLiteral("chat-turns"));
}

TEST_F(ChatWindow, ScreenshotsOfThePickerAndTheConsentSheet) {
  using Access = MacWorkspaceTestAccess;
  ASSERT_TRUE(open(/*consent=*/false));
  workspace->setConnectedModels({connectedModel(ProviderID::openrouter, "qwen/qwen3"),
                                 connectedModel(ProviderID::groq, "llama-3.3-70b-versatile")});
  Access::setIndex(*workspace, {indexEntry("anthropic/claude-sonnet", "Claude Sonnet")});
  Access::setLocalEngines(*workspace, {{"apple", "Apple FoundationModels", "", "Instant", true}});
  Access::setPlanStatuses(*workspace, {{MacPlan::copilot, MacPlanState::connected}});
  workspace->setShowAllModels(true);
  rest();
  QQuickItem *picker = find(QStringLiteral("models.picker"));
  ASSERT_TRUE(picker && picker->isVisible());
  ASSERT_TRUE(find(picker, QStringLiteral("models.group.plans")));
  screenshot(QStringLiteral("chat-picker"));

  workspace->setShowAllModels(false);
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  ASSERT_TRUE(editor);
  editor->setProperty("text", QStringLiteral("Summarise this contract for me"));
  editor->forceActiveFocus();
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return workspace->consentPromptPresented(); }));
  rest();
  ASSERT_TRUE(find(QStringLiteral("consent.sheet")));
  screenshot(QStringLiteral("chat-consent"));
  workspace->declineFreeCloudConsent();
}

TEST_F(ChatWindow, AMegabytePasteSendsWithoutAHang) {
  ASSERT_TRUE(open());
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  ASSERT_TRUE(editor);
  QString pasted;
  pasted.reserve(1 << 20);
  while (pasted.size() < (1 << 20)) pasted += QStringLiteral("A line of pasted log output, 0123456789.\n");
  pasted.truncate(1 << 20);
  QElapsedTimer timer;
  timer.start();
  editor->setProperty("text", pasted);
  settle();
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }, std::chrono::seconds(120)));
  rest();
  // Generous for a sanitised build on a busy machine: this catches a hang, not a slow frame.
  EXPECT_LT(timer.elapsed(), 120000);
  EXPECT_EQ(editor->property("text").toString(), QString());
  EXPECT_EQ(h.engine->requests.front().messages.back().content.size(),
            std::size_t(pasted.trimmed().toUtf8().size()));
  h.engine->last().yield(ChatEvent::done(h.signedReceipt()));
  ASSERT_TRUE(waitUntil([&] { return !workspace->hasSendTask(); }));
  runTask(workspace->historyIdle());
}

TEST_F(ChatWindow, TheWindowRestsOnceTheTranscriptHasFollowedALongPrompt) {
  ASSERT_TRUE(open());
  // 100 KB in one paragraph, as pasted.
  QString prompt;
  while (prompt.size() < 100 * 1024) prompt += QStringLiteral("words of a long pasted paragraph ");
  ASSERT_NO_FATAL_FAILURE(sendFromComposer(prompt));

  // The reply has ended: the transcript shows its end, then the window draws nothing more.
  ASSERT_TRUE(followSettled()) << "the window keeps drawing after the reply ended";
  EXPECT_EQ(framesIn(2000), 0);
  EXPECT_TRUE(showsEnd());

  // Another section, then Chat again: the screen is made anew on the newest turn, and rests.
  window()->setProperty("shown", false);
  settle();
  window()->setProperty("shown", true);
  ASSERT_TRUE(followSettled()) << "the window keeps drawing after Chat was shown again";
  EXPECT_EQ(framesIn(2000), 0);
  EXPECT_TRUE(showsEnd());
}

TEST_F(ChatWindow, OneWheelStepOverAMegabyteChatComesToRest) {
  ASSERT_TRUE(open());
  QString pasted;
  while (pasted.size() < (1 << 20)) pasted += QStringLiteral("A line of pasted log output, 0123456789.\n");
  ASSERT_NO_FATAL_FAILURE(sendFromComposer(pasted));
  ASSERT_TRUE(followSettled());

  // Another section and back: the screen opens on the newest turn.
  window()->setProperty("shown", false);
  settle();
  window()->setProperty("shown", true);
  ASSERT_TRUE(followSettled());
  QQuickItem *list = find(QStringLiteral("chat.transcript"));
  ASSERT_TRUE(list);

  // A step up, then one down: each comes to rest, and the window then draws nothing.
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    const qreal before = list->property("contentY").toReal();
    wheelStep(list, up);
    ASSERT_TRUE(followSettled()) << "the transcript keeps moving after one wheel step";
    EXPECT_EQ(framesIn(2000), 0);
    EXPECT_NE(list->property("contentY").toReal(), before);
  }
}

namespace {

/// Exchanges of a few paragraphs each, many screens tall.
QList<MacChatTurn> manyExchanges(int count) {
  QList<MacChatTurn> turns;
  for (int i = 0; i < count; ++i) {
    MacChatTurn prompt;
    prompt.id = QUuid::createUuid();
    prompt.isUser = true;
    prompt.text = QStringLiteral("Question %1: how does the router choose?").arg(i);
    MacChatTurn answer;
    answer.id = QUuid::createUuid();
    answer.text = QStringLiteral("It tries each candidate in order.\n\nThe first answer wins.\n\nAnswer %1 ends here.").arg(i);
    turns << prompt << answer;
  }
  return turns;
}

} // namespace

TEST_F(ChatWindow, TheTranscriptScrollsByKeysFromTheComposerAndWhenItHasTheFocus) {
  ASSERT_TRUE(open(true, [&] { workspace->turnList()->setTurns(manyExchanges(40)); }));
  ASSERT_TRUE(followSettled());
  QQuickItem *list = find(QStringLiteral("chat.transcript"));
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  QQuickItem *mark = find(QStringLiteral("chat.transcript.focusMark"));
  ASSERT_TRUE(list && editor && mark);
  window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  editor->forceActiveFocus();
  for (const char key : std::string_view("draft")) QTest::keyClick(window(), key);
  ASSERT_TRUE(showsEnd());
  const auto top = [&] { return list->property("contentY").toReal(); };
  const auto page = [&] { return list->height() - 40; };
  // The first row stands at the top of the view, below the list's margin.
  const auto showsFirst = [&] {
    QQuickItem *first = find(list, QStringLiteral("chat.turn.0"));
    return first && std::abs(first->mapToItem(list, QPointF(0, 0)).y() - 24) < 1;
  };

  // From the composer: the keys move the transcript, the composer keeps the focus and its text.
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *what;
    std::function<bool(qreal before)> moved;
  };
  const std::vector<Step> fromComposer = {
      {Qt::Key_PageUp, Qt::NoModifier, "a page up", [&](qreal before) { return std::abs(before - page() - top()) < 1; }},
      {Qt::Key_PageUp, Qt::NoModifier, "another", [&](qreal before) { return std::abs(before - page() - top()) < 1; }},
      {Qt::Key_PageDown, Qt::NoModifier, "a page down", [&](qreal before) { return std::abs(before + page() - top()) < 1; }},
      {Qt::Key_Home, Qt::ControlModifier, "the first turn", [&](qreal) { return showsFirst(); }},
      {Qt::Key_End, Qt::ControlModifier, "the newest turn", [&](qreal) { return followSettled() && showsEnd(); }},
  };
  // Each key moves the list and leaves the focus where it was.
  const auto pressEach = [&](const std::vector<Step> &steps, QQuickItem *focused) {
    for (const Step &step : steps) {
      SCOPED_TRACE(step.what);
      const qreal before = top();
      QTest::keyClick(window(), step.key, step.modifiers);
      settle();
      EXPECT_TRUE(step.moved(before)) << "at " << top() << " from " << before;
      EXPECT_EQ(window()->activeFocusItem(), focused);
    }
  };
  pressEach(fromComposer, editor);
  EXPECT_EQ(editor->property("text").toString(), QStringLiteral("draft"));
  EXPECT_EQ(editor->property("cursorPosition").toInt(), 5);
  // Ctrl+End follows the end again: a new height keeps it in view.
  const qreal tall = list->height();
  window()->resize(window()->width(), window()->height() - 120);
  ASSERT_TRUE(waitUntil([&] { return list->height() < tall; }));
  EXPECT_TRUE(followSettled() && showsEnd());

  // Tab reaches the list, which shows its focus mark; a click's focus shows none.
  EXPECT_FALSE(mark->isVisible());
  for (int i = 0; i < 40 && window()->activeFocusItem() != list; ++i) QTest::keyClick(window(), Qt::Key_Tab);
  ASSERT_EQ(window()->activeFocusItem(), list);
  EXPECT_TRUE(mark->isVisible());
  const std::vector<Step> inList = {
      {Qt::Key_Up, Qt::NoModifier, "a line up", [&](qreal before) { return std::abs(before - 40 - top()) < 1; }},
      {Qt::Key_Down, Qt::NoModifier, "a line down", [&](qreal before) { return std::abs(before + 40 - top()) < 1; }},
      {Qt::Key_PageUp, Qt::NoModifier, "a page up", [&](qreal before) { return std::abs(before - page() - top()) < 1; }},
      {Qt::Key_Home, Qt::NoModifier, "the first turn", [&](qreal) { return showsFirst(); }},
      {Qt::Key_Down, Qt::NoModifier, "a line down from the top", [&](qreal before) { return std::abs(before + 40 - top()) < 1; }},
      {Qt::Key_End, Qt::NoModifier, "the newest turn", [&](qreal) { return followSettled() && showsEnd(); }},
  };
  pressEach(inList, list);
  // After a pointer press, as a click on a row would give it.
  QTest::mouseClick(window(), Qt::LeftButton, {}, editor->mapToScene(QPointF(4, 4)).toPoint());
  list->forceActiveFocus(Qt::MouseFocusReason);
  settle();
  EXPECT_EQ(window()->activeFocusItem(), list);
  EXPECT_FALSE(mark->isVisible());
  EXPECT_EQ(editor->property("text").toString(), QStringLiteral("draft"));
}

TEST_F(ChatWindow, TabLeavesTheComposerAndAPastedTabStays) {
  ASSERT_TRUE(open());
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  ASSERT_TRUE(editor);
  window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case &tab : {Case{Qt::Key_Tab, Qt::NoModifier}, Case{Qt::Key_Backtab, Qt::ShiftModifier}}) {
    SCOPED_TRACE(tab.key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
    editor->setProperty("text", QString());
    editor->forceActiveFocus();
    QTest::keyClick(window(), Qt::Key_A);
    QTest::keyClick(window(), tab.key, tab.modifiers);
    EXPECT_EQ(editor->property("text").toString(), QStringLiteral("a"));
    QQuickItem *next = window()->activeFocusItem();
    ASSERT_TRUE(next);
    EXPECT_NE(next, editor);
    EXPECT_TRUE(next->activeFocusOnTab());
  }
  // A tab that comes with pasted text is kept.
  QGuiApplication::clipboard()->setText(QStringLiteral("x\ty"));
  editor->setProperty("text", QString());
  editor->forceActiveFocus();
  QTest::keyClick(window(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->property("text").toString(), QStringLiteral("x\ty"));
}

TEST_F(ChatWindow, AMegabyteParagraphIsShownInPiecesScrolledAndCopiedWhole) {
  QString prompt;
  while (prompt.size() < (1 << 20)) prompt += QStringLiteral("a\u00A0prompt paragraph with no line end, \U0001F600 ");
  QString answer;
  while (answer.size() < (1 << 20)) answer += QStringLiteral("a reply paragraph **with** inline `code` and words ");
  MacChatTurn user;
  user.id = QUuid::createUuid();
  user.isUser = true;
  user.text = prompt;
  MacChatTurn reply;
  reply.id = QUuid::createUuid();
  reply.text = answer;
  MacReceiptDisplay receipt;
  receipt.id = QStringLiteral("rcpt_1");
  receipt.poolSource = PoolSource::freeCloud;
  receipt.isFree = true;
  reply.receipt = receipt;
  reply.receiptID = receipt.id;
  ASSERT_TRUE(open(true, [&] { workspace->turnList()->setTurns({user, reply}); }));
  rest();

  QQuickItem *list = find(QStringLiteral("chat.transcript"));
  ASSERT_TRUE(list);
  // Each paragraph is many rows, and only those in and near the view are made.
  EXPECT_GT(list->property("count").toInt(), 2 * (1 << 20) / TurnPieces::limit);
  const auto madeRows = [&] {
    int made = 0;
    for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems())
      made += item->objectName().startsWith(QStringLiteral("chat.turn.")) ? 1 : 0;
    return made;
  };
  EXPECT_LT(madeRows(), 30);
  // It opens on the end of the reply with its receipt.
  ASSERT_TRUE(followSettled());
  ASSERT_TRUE(showsEnd());
  QQuickItem *receiptRow = find(list, QStringLiteral("chat.reply.receipt"));
  ASSERT_TRUE(receiptRow);
  EXPECT_TRUE(receiptRow->isVisible());

  // At the top, the prompt's first piece.
  QMetaObject::invokeMethod(list, "positionViewAtBeginning");
  rest();
  EXPECT_LT(madeRows(), 30);
  QQuickItem *first = find(list, QStringLiteral("chat.turn.0"));
  ASSERT_TRUE(first);
  QQuickItem *text = find(first, QStringLiteral("chat.prompt.text"));
  ASSERT_TRUE(text);
  const QString piece = text->property("text").toString();
  EXPECT_GT(piece.size(), TurnPieces::limit / 2);
  // A text view gives no-break spaces back as spaces.
  EXPECT_TRUE(QString(prompt).replace(QChar(0xA0), u' ').startsWith(piece));

  // Select-all in a piece selects the whole prompt; copying gives it exactly, no-break spaces too.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  // The piece is taller than the view: it is clicked near its top.
  const QPoint near = text->mapToScene(QPointF(20, 10)).toPoint();
  QTest::mouseClick(window(), Qt::LeftButton, {}, near);
  ASSERT_TRUE(text->hasActiveFocus());
  QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(text->property("selectedText").toString().size(), piece.size());
  QTest::keyClick(window(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), prompt);
  QObject *screen = find(QStringLiteral("chat.view"))->property("screen").value<QObject *>();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->property("wholeTurnSelected").toInt(), 0);
  // A click of the user's own ends the whole selection.
  QTest::mouseClick(window(), Qt::LeftButton, {}, near);
  EXPECT_EQ(screen->property("wholeTurnSelected").toInt(), -1);

  // Back at the end, and the turns hold the texts whole.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  rest();
  EXPECT_TRUE(showsEnd());
  EXPECT_LT(madeRows(), 30);
  ASSERT_EQ(workspace->turns().size(), 2);
  EXPECT_EQ(workspace->turns()[0].text, prompt);
  EXPECT_EQ(workspace->turns()[1].text, answer);
}

TEST_F(ChatWindow, ALongCodeBlockCopiesWholeFromEveryPieceAndALongListCountsOn) {
  // Code as a model sends it: indentation, tabs, no-break spaces, trailing spaces, blank lines.
  QString code;
  for (int line = 1; code.size() < 9000; ++line) {
    code +=
        line % 9 == 0
            ? QStringLiteral("\n")
            : QStringLiteral("    result.append(compute(row[%1],\t\"a\u00A0b\"))  # step %1  \n").arg(line);
  }
  code.chop(1);
  QString answer =
      QStringLiteral("Here is the script:\n\n```python\n") + code + QStringLiteral("\n```\n\nThe steps:\n\n");
  for (int item = 1; item <= 200; ++item)
    answer += QStringLiteral("%1. Check ledger entry %1 against its receipt\n").arg(item);
  MacChatTurn user;
  user.id = QUuid::createUuid();
  user.isUser = true;
  user.text = QStringLiteral("Write the script and list the steps");
  MacChatTurn reply;
  reply.id = QUuid::createUuid();
  reply.text = answer;
  ASSERT_TRUE(open(true, [&] { workspace->turnList()->setTurns({user, reply}); }));
  rest();
  QQuickItem *list = find(QStringLiteral("chat.transcript"));
  ASSERT_TRUE(list);
  const int rows = list->property("count").toInt();
  ASSERT_GT(rows, 5);

  int headers = 0;
  int codePieces = 0;
  QStringList markers;
  for (int row = 1; row < rows; ++row) {
    SCOPED_TRACE(row);
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1 /* Beginning */));
    rest();
    QQuickItem *piece =
        find(list, row == 1 ? QStringLiteral("chat.turn.1") : QStringLiteral("chat.turn.1.%1").arg(row - 1));
    ASSERT_TRUE(piece);
    for (QQuickItem *block : findAll(piece, QStringLiteral("codeblock"))) {
      ++codePieces;
      QQuickItem *copy = find(block, QStringLiteral("codeblock.copy"));
      headers += copy && copy->isVisible() ? 1 : 0;
      QGuiApplication::clipboard()->setText(QStringLiteral("before"));
      QMetaObject::invokeMethod(block, "copy");
      EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    }
    for (QQuickItem *marker : findAll(piece, QStringLiteral("markdown.marker")))
      markers << marker->property("text").toString();
    if (row == 2) {
      // Where the first two pieces of the block meet.
      list->setProperty("contentY", list->property("contentY").toReal() - 250);
      rest();
      screenshot(QStringLiteral("chat-code-piece"));
    }
  }
  EXPECT_GE(codePieces, 3);
  EXPECT_EQ(headers, 1);
  QStringList counted;
  for (int item = 1; item <= 200; ++item)
    counted << QStringLiteral("%1.").arg(item);
  EXPECT_EQ(markers, counted);
  // The turn keeps its text whole.
  EXPECT_EQ(workspace->turns()[1].text, answer);
}
