// The chat screen's own state: which receipt and prompt the receipt column shows, what Return
// does, when Send may run, and when the transcript follows its last turn; the rules as tables and
// the state over a real workspace with a scripted engine. Then the transcript's view state: how a
// long text is cut into rows (never inside a character, the same cuts however the text arrived,
// code blocks read as code in every piece), how the rows follow the turn list (a streamed piece
// changes the last row only), when the list follows its end and when it stops, and the whole-turn
// copy.
#include "../workspace/WorkspaceFixture.h"

#include "Corvane/App/Chat/ChatScreenState.h"
#include "Corvane/App/TranscriptFollow.h"
#include "Corvane/App/TranscriptKeys.h"
#include "Corvane/App/Chat/TranscriptRows.h"
#include "Design/MarkdownBlocks.h"

#include <QClipboard>
#include <QGuiApplication>

#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

MacChatTurn user(const char *text) {
  MacChatTurn turn;
  turn.id = QUuid::createUuid();
  turn.isUser = true;
  turn.text = QString::fromUtf8(text);
  return turn;
}

MacChatTurn reply(const char *text, const char *receiptID = nullptr) {
  MacChatTurn turn;
  turn.id = QUuid::createUuid();
  turn.text = QString::fromUtf8(text);
  if (receiptID) {
    MacReceiptDisplay receipt;
    receipt.id = QString::fromUtf8(receiptID);
    turn.receipt = receipt;
    turn.receiptID = receipt.id;
  }
  return turn;
}

std::optional<QString> text(const char *value) {
  return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

} // namespace

TEST(ChatScreenRules, ReceiptColumnShowsTheSelectedReceiptElseTheNewestWithItsPrompt) {
  const QList<MacChatTurn> exchange = {user("first question"), reply("one", "rcpt_A"), user("second question"),
                                       reply("two", "rcpt_B")};
  const QList<MacChatTurn> twoRepliesInARow = {user("only question"), reply("one", "rcpt_A"), reply("two", "rcpt_B")};
  const QList<MacChatTurn> receiptFirst = {reply("restored", "rcpt_A"), user("later question"), reply("streaming")};
  const QList<MacChatTurn> noReceipts = {user("question"), reply("")};
  struct Case {
    const char *name;
    QList<MacChatTurn> turns;
    const char *selected;
    const char *recorded;
    const char *receipt;
    const char *caption;
  };
  const std::vector<Case> cases = {
      {"selected id present", exchange, "rcpt_A", nullptr, "rcpt_A", "first question"},
      {"nothing selected: newest", exchange, nullptr, nullptr, "rcpt_B", "second question"},
      {"id of another conversation: newest", exchange, "rcpt_ELSEWHERE", nullptr, "rcpt_B", "second question"},
      {"no receipt in the transcript", noReceipts, "rcpt_A", nullptr, nullptr, nullptr},
      {"empty transcript", {}, nullptr, nullptr, nullptr, nullptr},
      {"two replies in a row: the first", twoRepliesInARow, "rcpt_A", nullptr, "rcpt_A", "only question"},
      {"two replies in a row: the second", twoRepliesInARow, "rcpt_B", nullptr, "rcpt_B", "only question"},
      {"receipt on the first turn without a prompt", receiptFirst, nullptr, nullptr, "rcpt_A", nullptr},
      {"a recorded prompt wins", receiptFirst, nullptr, "as recorded", "rcpt_A", "as recorded"},
      {"an empty recorded prompt does not", exchange, "rcpt_A", "", "rcpt_A", "first question"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = ChatScreenState::receiptToShow(c.turns, text(c.selected));
    ASSERT_EQ(shown.has_value(), c.receipt != nullptr);
    if (!shown) continue;
    EXPECT_EQ(shown->id, QString::fromUtf8(c.receipt));
    const auto recorded = c.recorded ? std::optional<std::string>(c.recorded) : std::nullopt;
    EXPECT_EQ(ChatScreenState::captionFor(c.turns, *shown, recorded), text(c.caption));
  }
}

TEST(ChatScreenRules, ReturnSendsOrBreaksTheLineForEveryModifierSet) {
  // Ctrl stands for Command, Alt for Option, Meta for Control.
  using M = Qt::KeyboardModifier;
  const auto lineBreak = MacReturnAction::lineBreak;
  const auto send = MacReturnAction::sendAttempt;
  struct Case {
    const char *name;
    Qt::KeyboardModifiers held;
    MacReturnAction withEnter;
    MacReturnAction withoutEnter;
  };
  const std::vector<Case> cases = {
      {"none", {}, send, lineBreak},
      {"Shift", M::ShiftModifier, lineBreak, lineBreak},
      {"Ctrl", M::ControlModifier, send, send},
      {"Alt", M::AltModifier, send, lineBreak},
      {"Meta", M::MetaModifier, send, lineBreak},
      {"Shift-Ctrl", M::ShiftModifier | M::ControlModifier, lineBreak, send},
      {"Shift-Alt", M::ShiftModifier | M::AltModifier, lineBreak, lineBreak},
      {"Shift-Meta", M::ShiftModifier | M::MetaModifier, lineBreak, lineBreak},
      {"Ctrl-Alt", M::ControlModifier | M::AltModifier, send, send},
      {"Ctrl-Meta", M::ControlModifier | M::MetaModifier, send, send},
      {"Alt-Meta", M::AltModifier | M::MetaModifier, send, lineBreak},
      {"all four", M::ShiftModifier | M::ControlModifier | M::AltModifier | M::MetaModifier, lineBreak, send},
      {"keypad Enter", M::KeypadModifier, send, lineBreak},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChatScreenState::returnAction(true, c.held), c.withEnter);
    EXPECT_EQ(ChatScreenState::returnAction(false, c.held), c.withoutEnter);
  }
}

namespace {

// The screen state over a bootstrapped workspace.
struct Screen {
  WorkspaceHarness h;
  MacRouterWorkspaceModel *workspace = nullptr;
  ChatScreenState state;

  explicit Screen(bool consent = true) {
    if (consent) {
      workspace = &h.ready();
    } else {
      workspace = &h.make();
      runTask(workspace->bootstrap());
    }
    state.setWorkspace(workspace);
  }

  bool press(Qt::KeyboardModifiers held) { return state.pressReturn(int(held.toInt())); }
};

} // namespace

TEST(ChatScreenState, ReturnLeavesALineBreakToTheEditorAndSendsNothing) {
  struct Case {
    const char *name;
    bool sendWithEnter;
    Qt::KeyboardModifiers held;
  };
  const std::vector<Case> cases = {
      {"Shift with send-with-Enter on", true, Qt::ShiftModifier},
      {"Shift and Alt with send-with-Enter on", true, Qt::ShiftModifier | Qt::AltModifier},
      {"nothing held, send-with-Enter off", false, {}},
      {"Alt held, send-with-Enter off", false, Qt::AltModifier},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.workspace->setSendWithEnter(c.sendWithEnter);
    s.state.setDraft(QStringLiteral("hello world"));
    QSignalSpy draft(&s.state, &ChatScreenState::draftChanged);
    EXPECT_TRUE(s.press(c.held));
    // The editor makes the break; the draft is not set anew from here.
    EXPECT_EQ(draft.count(), 0);
    EXPECT_EQ(s.state.draft(), QStringLiteral("hello world"));
    EXPECT_TRUE(s.h.engine->requests.empty());
  }
}

TEST(ChatScreenState, ASendAttemptNeedsTextAndNoRunningReply) {
  Screen s;
  QSignalSpy canSend(&s.state, &ChatScreenState::canSendChanged);
  // Blank: nothing happens, not even a line break.
  s.state.setDraft(QStringLiteral(" \n\t "));
  EXPECT_FALSE(s.state.canSend());
  EXPECT_FALSE(s.press({}));
  EXPECT_EQ(s.state.draft(), QStringLiteral(" \n\t "));
  EXPECT_FALSE(s.workspace->isSending());

  s.state.setDraft(QStringLiteral("  What is a ledger?  "));
  EXPECT_TRUE(s.state.canSend());
  EXPECT_FALSE(s.press({}));
  EXPECT_EQ(s.state.draft(), QString());
  ASSERT_TRUE(waitUntil([&] { return !s.h.engine->streams.empty(); }));
  EXPECT_TRUE(s.workspace->isSending());

  // While the reply streams Return does nothing at all, and Send is off whatever is typed.
  s.state.setDraft(QStringLiteral("next"));
  EXPECT_FALSE(s.state.canSend());
  EXPECT_FALSE(s.press(Qt::ControlModifier));
  EXPECT_EQ(s.state.draft(), QStringLiteral("next"));
  EXPECT_FALSE(s.state.send());

  s.h.engine->last().yield(ChatEvent::done(s.h.signedReceipt()));
  ASSERT_TRUE(waitUntil([&] { return !s.workspace->isSending(); }));
  EXPECT_TRUE(s.state.canSend());
  EXPECT_GE(canSend.count(), 3);
  EXPECT_EQ(s.h.engine->requests.size(), 1u);
}

TEST(ChatScreenState, APromptTheWorkspaceRefusesStaysInTheEditorAsTyped) {
  // Without consent to the free pool the workspace raises the consent sheet instead of sending.
  Screen s(/*consent=*/false);
  s.state.setDraft(QStringLiteral("  keep me  "));
  EXPECT_FALSE(s.state.send());
  EXPECT_EQ(s.state.draft(), QStringLiteral("  keep me  "));
  EXPECT_TRUE(s.workspace->consentPromptPresented());
  EXPECT_EQ(s.workspace->pendingConsentPrompt(), std::optional<QString>(QStringLiteral("  keep me  ")));
}

TEST(ChatScreenState, ALargePasteSendsWhole) {
  Screen s;
  QString pasted(1 << 20, QLatin1Char('a'));
  pasted[4096] = QLatin1Char('\n');
  s.state.setDraft(pasted);
  ASSERT_TRUE(s.state.send());
  ASSERT_TRUE(waitUntil([&] { return !s.h.engine->requests.empty(); }));
  EXPECT_EQ(s.workspace->turns().front().text.size(), pasted.size());
  EXPECT_EQ(s.h.engine->requests.front().messages.back().content.size(), std::size_t(pasted.size()));
}

TEST(ChatScreenState, SelectionFollowsReceiptsPicksAndRecordedPrompts) {
  Screen s;
  QSignalSpy moved(&s.state, &ChatScreenState::selectedReceiptChanged);
  EXPECT_FALSE(s.state.selectedReceipt());
  EXPECT_FALSE(s.state.selectedReceiptValue().isValid());

  s.state.setDraft(QStringLiteral("first"));
  ASSERT_TRUE(s.state.send());
  ASSERT_TRUE(waitUntil([&] { return !s.h.engine->streams.empty(); }));
  for (int i = 0; i < 50; ++i) s.h.engine->last().yield(ChatEvent::delta("piece "));
  ASSERT_TRUE(waitUntil([&] { return s.workspace->turns().back().text.size() == 300; }));
  EXPECT_EQ(moved.count(), 0); // streamed text moves nothing
  s.h.engine->last().yield(ChatEvent::done(s.h.signedReceipt("rcpt_01JFIRST0000000000000000")));
  ASSERT_TRUE(waitUntil([&] { return s.state.selectedReceipt().has_value(); }));
  EXPECT_EQ(s.state.selectedReceiptKey(), QStringLiteral("rcpt_01JFIRST0000000000000000"));
  EXPECT_EQ(s.state.selectedPromptCaption(), std::optional<QString>(QStringLiteral("first")));
  ASSERT_TRUE(waitUntil([&] { return !s.workspace->isSending(); }));

  s.state.setDraft(QStringLiteral("second"));
  ASSERT_TRUE(s.state.send());
  ASSERT_TRUE(waitUntil([&] { return s.h.engine->streams.size() == 2; }));
  s.h.engine->last().yield(ChatEvent::done(s.h.signedReceipt("rcpt_01JSECOND000000000000000")));
  ASSERT_TRUE(waitUntil([&] { return s.state.selectedReceiptKey() == QStringLiteral("rcpt_01JSECOND000000000000000"); }));

  // A pill's click selects the older receipt; the column follows with its prompt.
  s.state.selectReceipt(QStringLiteral("rcpt_01JFIRST0000000000000000"));
  EXPECT_EQ(s.workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("rcpt_01JFIRST0000000000000000")));
  EXPECT_EQ(s.state.selectedReceiptKey(), QStringLiteral("rcpt_01JFIRST0000000000000000"));
  EXPECT_EQ(s.state.selectedPromptCaption(), std::optional<QString>(QStringLiteral("first")));
  const auto selected = s.state.selectedReceiptValue().value<MacReceiptDisplay>();
  EXPECT_TRUE(selected.isVerified);

  // An id that no turn carries shows the newest receipt and is left as it is.
  s.state.selectReceipt(QStringLiteral("rcpt_ELSEWHERE"));
  EXPECT_EQ(s.state.selectedReceiptKey(), QStringLiteral("rcpt_01JSECOND000000000000000"));
  EXPECT_EQ(s.workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("rcpt_ELSEWHERE")));

  // The screen going away leaves the selection to the workspace.
  s.state.setWorkspace(nullptr);
  EXPECT_FALSE(s.state.selectedReceipt());
}

TEST(ChatScreenState, FollowsTheLastTurnsTextAndWhatShowsUnderIt) {
  Screen s;
  QSignalSpy follow(&s.state, &ChatScreenState::followRequested);
  MacTurnListModel &turns = *s.workspace->turnList();
  turns.append(user("question"));
  EXPECT_EQ(follow.count(), 1);
  MacChatTurn answer = reply("");
  turns.append(answer);
  EXPECT_EQ(follow.count(), 2);
  // A new last turn with the same text as the one before it: no jump until its text changes.
  MacChatTurn next = reply("");
  turns.append(next);
  EXPECT_EQ(follow.count(), 2);
  turns.appendText(next.id, QStringLiteral("Hel"));
  turns.appendText(next.id, QStringLiteral("lo"));
  EXPECT_EQ(follow.count(), 4);
  // Changes to earlier turns or to the selection do not follow.
  turns.appendText(answer.id, QStringLiteral("late"));
  s.workspace->setSelectedReceiptID(QStringLiteral("rcpt_X"));
  EXPECT_EQ(follow.count(), 4);
  // What shows under the last reply's text lengthens its row: each change follows once.
  next.text = QStringLiteral("Hello");
  const std::vector<std::pair<const char *, std::function<void(MacChatTurn &)>>> ends = {
      {"streaming starts", [](MacChatTurn &t) { t.isStreaming = true; }},
      {"the receipt arrives",
       [](MacChatTurn &t) {
         MacReceiptDisplay receipt;
         receipt.id = QStringLiteral("rcpt_END");
         t.receipt = receipt;
       }},
      {"the stop mark", [](MacChatTurn &t) { t.stopped = true; }},
      {"the failure sentence", [](MacChatTurn &t) { t.failureText = QStringLiteral("The response stopped."); }},
  };
  int expected = 4;
  for (const auto &[name, change] : ends) {
    change(next);
    turns.replace(next);
    EXPECT_EQ(follow.count(), ++expected) << name;
  }
  turns.setTurns({});
  EXPECT_EQ(follow.count(), expected + 1);

  // A screen built over a transcript scrolls nothing at first.
  ChatScreenState fresh;
  QSignalSpy freshFollow(&fresh, &ChatScreenState::followRequested);
  turns.append(user("again"));
  fresh.setWorkspace(s.workspace);
  EXPECT_EQ(freshFollow.count(), 0);
}

namespace {

// An engine that knows one connected model and answers only when released.
class SlowModelsEngine final : public WorkspaceEngine {
public:
  AsyncStream<ChatEvent> chat(ChatRequest) override { return AsyncStream<ChatEvent>::make().first; }
  AsyncStream<ChatEvent> orchestrate(std::string) override { return AsyncStream<ChatEvent>::make().first; }
  QCoro::Task<QuotaLogic::Tank> tank() override { co_return QuotaLogic::Tank{}; }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override {
    co_await gate;
    ConnectedModel model;
    model.provider = ProviderID::groq;
    model.liveID = "llama-3.3-70b-versatile";
    co_return std::vector<ConnectedModel>{model};
  }
  void setManifest(FreeRouteManifest) override {}
  void setIndex(std::vector<ModelIndexEntry>) override {}

  OneShot<void> gate;
};

// A bootstrapped workspace with consent given over the slow engine.
struct SlowWorkspace {
  WorkspaceHarness h;
  std::shared_ptr<SlowModelsEngine> engine = std::make_shared<SlowModelsEngine>();
  MacRouterWorkspaceModel *workspace = nullptr;

  SlowWorkspace() {
    h.grantConsent();
    MacWorkspaceEnvironment environment = h.environment();
    environment.engineFactory = [slow = engine](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
      return slow;
    };
    h.model = std::make_unique<MacRouterWorkspaceModel>(h.storage, h.secrets, false, false, h.settings, nullptr,
                                                        environment);
    workspace = h.model.get();
    runTask(workspace->bootstrap());
  }
};

} // namespace

TEST(ChatScreenState, OpeningThePickerRefreshesTheModelsEvenWhenTheScreenGoes) {
  SlowWorkspace slow;
  auto &engine = slow.engine;
  MacRouterWorkspaceModel &workspace = *slow.workspace;

  auto state = std::make_unique<ChatScreenState>();
  state->setWorkspace(&workspace);
  state->openModels();
  EXPECT_TRUE(workspace.showAllModels());
  state.reset();
  engine->gate.setValue();
  ASSERT_TRUE(waitUntil([&] { return workspace.connectedModels().size() == 1; }));
  EXPECT_EQ(workspace.connectedModels().front().liveID, "llama-3.3-70b-versatile");
}

// The picker shows only once the screen has appeared, and leaving the chat page (another section,
// the failover page) lowers the workspace's flag with the screen; moves that keep the chat page
// shown leave it up.
TEST(ChatScreenState, ThePickerShowsOnceTheScreenAppearedAndGoesWithTheChatPage) {
  SlowWorkspace slow;
  MacRouterWorkspaceModel &workspace = *slow.workspace;
  struct Case {
    const char *name;
    std::function<void(MacNavigation &)> move;
    bool stillAsked;
  };
  const Case cases[] = {
      {"another section", [](MacNavigation &nav) { nav.open(MacSection::receipts); }, false},
      {"the failover page", [](MacNavigation &nav) { nav.setChatPage(MacChatPage::botFailover); }, false},
      {"the chat again", [](MacNavigation &nav) { nav.openChat(); }, true},
      {"the set-up card over the chat", [](MacNavigation &nav) { nav.setShowSetup(true); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MacNavigation nav;
    workspace.setShowAllModels(true);
    ChatScreenState state;
    state.setWorkspace(&workspace);
    state.setNav(&nav);
    EXPECT_FALSE(state.pickerShown()) << "shown before the screen appeared";
    QSignalSpy shown(&state, &ChatScreenState::pickerShownChanged);
    state.appear();
    EXPECT_TRUE(state.pickerShown());
    c.move(nav);
    EXPECT_EQ(workspace.showAllModels(), c.stillAsked);
    EXPECT_EQ(state.pickerShown(), c.stillAsked);
    EXPECT_EQ(shown.count(), c.stillAsked ? 1 : 2);
  }
}

TEST(ChatScreenState, StopEndsTheReplyEvenWhenTheEngineNeverReports) {
  SlowWorkspace slow;
  MacRouterWorkspaceModel &workspace = *slow.workspace;

  ChatScreenState state;
  state.setWorkspace(&workspace);
  state.setDraft(QStringLiteral("Hello"));
  ASSERT_TRUE(state.send());
  ASSERT_TRUE(waitUntil([&] { return workspace.isSending(); }));
  state.stop();
  // The engine's stream stays open and silent: the reply waits a moment for a receipt, then ends.
  ASSERT_TRUE(waitUntil([&] { return !workspace.hasSendTask(); }));
  const MacChatTurn reply = workspace.turns().back();
  EXPECT_EQ(reply.text, QStringLiteral("Stopped."));
  EXPECT_TRUE(reply.failed);
  EXPECT_FALSE(reply.receipt);
  EXPECT_FALSE(workspace.isSending());
  runTask(workspace.historyIdle());
}

namespace {

// Sends `prompt` through the screen and ends the reply with a receipt.
void exchange(Screen &s, const char *prompt) {
  const std::size_t before = s.h.engine->streams.size();
  s.state.setDraft(QString::fromUtf8(prompt));
  ASSERT_TRUE(s.state.send());
  ASSERT_TRUE(waitUntil([&] { return s.h.engine->streams.size() == before + 1; }));
  s.h.engine->last().yield(ChatEvent::done(s.h.signedReceipt("rcpt_" + std::to_string(before))));
  ASSERT_TRUE(waitUntil([&] { return !s.workspace->hasSendTask(); }));
  runTask(s.workspace->historyIdle());
}

} // namespace

TEST(ChatScreenState, AllowEmptiesTheDraftOnlyWhileItHoldsThePromptSent) {
  struct Case {
    const char *name;
    const char *typedMeanwhile;
    const char *draftAfter;
  };
  const std::vector<Case> cases = {
      {"unchanged draft", nullptr, ""},
      {"text typed while the consent was recorded", "Send me, and more", "Send me, and more"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(/*consent=*/false);
    s.state.setDraft(QStringLiteral("Send me"));
    EXPECT_FALSE(s.state.send());
    ASSERT_TRUE(s.workspace->consentPromptPresented());
    s.state.allowConsent();
    if (c.typedMeanwhile) s.state.setDraft(QString::fromUtf8(c.typedMeanwhile));
    ASSERT_TRUE(waitUntil([&] { return !s.h.engine->streams.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return s.workspace->hasFreeCloudConsent() && !s.workspace->consentPromptPresented(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(s.state.draft(), QString::fromUtf8(c.draftAfter));
    EXPECT_EQ(s.workspace->turns().front().text, QStringLiteral("Send me"));
  }
}

TEST(ChatScreenState, AnAllowRefusedByARunningSendClosesTheSheetAndKeepsTheDraft) {
  Screen s;
  exchange(s, "First");
  s.state.setDraft(QStringLiteral("Running"));
  ASSERT_TRUE(s.state.send());
  ASSERT_TRUE(waitUntil([&] { return s.h.engine->streams.size() == 2; }));
  s.state.setDraft(QStringLiteral("Waiting"));
  s.workspace->presentConsent(QStringLiteral("Waiting"));
  s.state.allowConsent();
  ASSERT_TRUE(waitUntil([&] { return !s.workspace->consentPromptPresented(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(s.state.draft(), QStringLiteral("Waiting"));
  EXPECT_FALSE(s.workspace->pendingConsentPrompt());
  EXPECT_EQ(s.h.engine->streams.size(), 2u);
}

TEST(ChatScreenState, DecliningKeepsTheDraftAndRecordsNothing) {
  Screen s(/*consent=*/false);
  s.state.setDraft(QStringLiteral("Keep me"));
  EXPECT_FALSE(s.state.send());
  s.state.declineConsent();
  EXPECT_FALSE(s.workspace->consentPromptPresented());
  EXPECT_FALSE(s.workspace->pendingConsentPrompt());
  EXPECT_EQ(s.state.draft(), QStringLiteral("Keep me"));
  EXPECT_FALSE(s.workspace->hasFreeCloudConsent());
  EXPECT_FALSE(s.state.consentPlanName());
  EXPECT_FALSE(s.state.consentPlanNameValue().isValid());
}

TEST(ChatScreenState, ControlBarTextsComeFromTheActiveBotAndTheSessions) {
  Screen s;
  EXPECT_EQ(s.state.failoverTitle(), QStringLiteral("Corvane Auto · Failover"));
  // No stored conversation for the active bot yet: no menu, whatever else exists.
  EXPECT_FALSE(s.state.showsLinkMenu());
  EXPECT_EQ(s.state.linkedSessionTitle(), QString());

  // A conversation of a bot that is gone by the time it is linked, then thirteen more of the
  // automatic bot.
  s.workspace->setBots({MacBot::auto_(), MacBot::bot(ProviderID::groq)});
  s.workspace->selectBot(QStringLiteral("bot.groq"));
  EXPECT_EQ(s.state.failoverTitle(), QStringLiteral("Groq Bot · Failover"));
  exchange(s, "Groq topic");
  const std::string groqConversation = s.workspace->activeConversationID().value();
  s.workspace->selectBot(QStringLiteral("auto"));
  for (int i = 0; i < 14; ++i) {
    s.workspace->newChat();
    exchange(s, ("Topic " + std::to_string(i)).c_str());
  }
  ASSERT_TRUE(s.workspace->activeConversationID());
  ASSERT_EQ(s.workspace->linkableSessions().size(), 14u);
  EXPECT_TRUE(s.state.showsLinkMenu());
  const QVariantList menu = s.state.linkMenuSessions();
  ASSERT_EQ(menu.size(), ChatScreenState::linkMenuLimit);
  EXPECT_EQ(menu.front().toMap().value(QStringLiteral("id")).toString().toStdString(),
            s.workspace->linkableSessions().front().id);

  s.workspace->setBots({MacBot::auto_()});
  s.state.linkSession(QString::fromStdString(groqConversation));
  EXPECT_FALSE(s.state.showsLinkMenu());
  EXPECT_EQ(s.state.linkedSessionTitle(), QStringLiteral("Session / Groq topic"));
  EXPECT_TRUE(s.state.canSendToLinkedSession(QStringLiteral("an answer")));
  EXPECT_FALSE(s.state.canSendToLinkedSession(QString()));

  s.state.unlinkSession();
  EXPECT_EQ(s.state.linkedSessionTitle(), QString());
  EXPECT_TRUE(s.state.showsLinkMenu());
  EXPECT_FALSE(s.state.canSendToLinkedSession(QStringLiteral("an answer")));
}

// MARK: - The transcript's rows and follow

namespace {

constexpr qsizetype pieceLimit = TurnPieces::limit;

QString repeatedText(const QString &unit, qsizetype size) {
  QString text;
  while (text.size() < size) text += unit;
  return text;
}

/// The pieces' starts after the first.
std::vector<qsizetype> pieceCuts(const TurnPieces &pieces) {
  std::vector<qsizetype> at;
  for (std::size_t i = 1; i < pieces.pieces().size(); ++i) at.push_back(pieces.pieces()[i].start);
  return at;
}

/// Checks that the cuts of `text` keep every character whole and every piece within the limit.
void expectWholeCharacters(const QString &text, const TurnPieces &pieces) {
  qsizetype previous = 0;
  for (const qsizetype at : pieceCuts(pieces)) {
    ASSERT_GT(at, previous);
    ASSERT_LT(at, text.size());
    EXPECT_LE(at - previous, pieceLimit);
    EXPECT_FALSE(text[at].isLowSurrogate()) << "a surrogate pair cut at " << at;
    EXPECT_NE(text[at].category(), QChar::Mark_NonSpacing) << "a combining mark parted from its base at " << at;
    EXPECT_NE(text[at], QChar(0x200D)) << "a joiner parted at " << at;
    EXPECT_NE(text[at - 1], QChar(0x200D)) << "a joined emoji parted at " << at;
    // Inside a run of backticks only after whole threes, so the fences stay where they were.
    qsizetype run = at;
    while (run > 0 && text[run - 1] == u'`') --run;
    if (run < at && text[at] == u'`') {
      EXPECT_EQ((at - run) % 3, 0) << "a fence parted at " << at;
    }
    previous = at;
  }
  EXPECT_LE(text.size() - previous, pieceLimit);
}

MacChatTurn madeTurn(bool isUser, const QString &text) {
  MacChatTurn made;
  made.id = QUuid::createUuid();
  made.isUser = isUser;
  made.text = text;
  return made;
}

} // namespace

TEST(TranscriptPieces, LongTextsAreCutAtTheBestBoundaryNearTheLimitAndNeverInsideACharacter) {
  const QString words = repeatedText(QStringLiteral("ledger receipt chain "), 20000);
  const QString paragraphs = repeatedText(QStringLiteral("A paragraph of the reply that runs on for a while.\n\n"), 20000);
  const QString lines = repeatedText(QStringLiteral("a line of a pasted log\n"), 20000);
  // A blank line is taken over a line end that comes after it.
  const QString blankThenLines = repeatedText(QStringLiteral("A paragraph.\n\nThen lines\nof a list\nand more\n"), 20000);
  // Runs without a space: each character here is two or more UTF-16 units.
  const QString accents = repeatedText(QStringLiteral("e\u0301"), 20000);
  const QString family = repeatedText(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 20000);
  const QString flags = repeatedText(QStringLiteral("\U0001F1EB\U0001F1F7"), 20000);
  // A space with a combining mark on it is one character: no cut after the space.
  const QString markedSpaces = repeatedText(QStringLiteral("ab \u0301"), 20000);
  const QString backticks = repeatedText(QStringLiteral("`"), 20000);
  struct Case {
    const char *name;
    QString text;
    /// What comes just before every cut; empty for any character.
    QString before;
  };
  const std::vector<Case> cases = {
      {"words", words, QStringLiteral(" ")},
      {"paragraphs", paragraphs, QStringLiteral("\n\n")},
      {"lines", lines, QStringLiteral("\n")},
      {"blank line then lines", blankThenLines, QStringLiteral("A paragraph.\n\n")},
      {"accents", accents, QStringLiteral("\u0301")},
      {"family emoji", family, QStringLiteral("\U0001F467")},
      {"flags", flags, QString()},
      {"marked spaces", markedSpaces, QString()},
      {"backticks", backticks, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TurnPieces pieces;
    pieces.cut(c.text);
    ASSERT_GT(pieces.count(), c.text.size() / pieceLimit);
    expectWholeCharacters(c.text, pieces);
    for (const qsizetype at : pieceCuts(pieces)) {
      if (!c.before.isEmpty()) {
        EXPECT_TRUE(QStringView(c.text).left(at).endsWith(c.before)) << at;
      }
    }
    // Shown one after another the pieces give the text back.
    QString joined;
    for (qsizetype i = 0; i < pieces.count(); ++i) joined += pieces.shown(c.text, i);
    EXPECT_EQ(joined, c.text);
  }
  // Flags pair up: a cut falls between two flags, never inside one.
  TurnPieces flagPieces;
  flagPieces.cut(flags);
  for (const qsizetype at : pieceCuts(flagPieces)) EXPECT_EQ(at % 4, 0);

  // A short text is one piece, shown as it is.
  TurnPieces shortText;
  shortText.cut(QStringLiteral("Hello"));
  EXPECT_EQ(shortText.count(), 1);
  EXPECT_EQ(shortText.shown(QStringLiteral("Hello"), 0), QStringLiteral("Hello"));
  TurnPieces atLimit;
  atLimit.cut(repeatedText(QStringLiteral("x"), pieceLimit));
  EXPECT_EQ(atLimit.count(), 1);

  // One character longer than a piece is cut after it, once it has ended.
  const QString zalgo = QStringLiteral("a") + repeatedText(QStringLiteral("\u0301"), pieceLimit + 500);
  TurnPieces longCharacter;
  longCharacter.cut(zalgo);
  EXPECT_EQ(longCharacter.count(), 1);
  longCharacter.extend(zalgo + QStringLiteral(" and the rest"));
  EXPECT_EQ(pieceCuts(longCharacter), std::vector<qsizetype>{zalgo.size()});
}

TEST(TranscriptPieces, AGrowingTextKeepsItsCutsWhateverTheSizeOfItsDeltas) {
  const QString words =
      repeatedText(QStringLiteral("Words of a streamed reply\n\nwith e\u0301 and \U0001F600 in it "), 40000);
  // Long numbered lists and code blocks, which pieces follow across their cuts.
  QString blocks;
  for (int item = 1; blocks.size() < 40000; ++item) {
    blocks += QStringLiteral("%1. a step of a long plan\n").arg(item);
    if (item % 150 == 0)
      blocks += QStringLiteral("\n```js\n") + repeatedText(QStringLiteral("let a = 1;\n"), 4000) +
                QStringLiteral("```\n");
  }
  for (const QString &text : {words, blocks}) {
    TurnPieces whole(true);
    whole.cut(text);
    for (const qsizetype delta : {1, 7, 640, 5000}) {
      SCOPED_TRACE(delta);
      TurnPieces grown(true);
      qsizetype firstChanged = 0;
      for (qsizetype size = 0; size < text.size(); size += delta) {
        const qsizetype before = grown.count();
        firstChanged = grown.extend(QStringView(text).left(std::min(size + delta, text.size())));
        // Only the last piece may change; the ones before it stand.
        EXPECT_EQ(firstChanged, before - 1);
      }
      EXPECT_EQ(grown.pieces(), whole.pieces());
    }
  }
  TurnPieces plan(true);
  plan.cut(blocks);
  const auto &cut = plan.pieces();
  EXPECT_TRUE(std::any_of(cut.begin(), cut.end(), [](const auto &piece) { return piece.listBefore > 0; }));
  EXPECT_TRUE(
      std::any_of(cut.begin(), cut.end(), [](const auto &piece) { return piece.codeLanguage.has_value(); }));
}

TEST(TranscriptPieces, ACodeBlockCutIntoPiecesReadsAsCodeInEachOfThem) {
  QString code;
  for (int line = 0; code.size() < 3 * pieceLimit; ++line) code += QStringLiteral("    total += row[%1]  # sum\n").arg(line);
  const QString reply = QStringLiteral("Here is the code:\n\n```python\n") + code +
                        QStringLiteral("```\n\nAnd after it ``` a fence in prose opens another.\n\n") +
                        repeatedText(QStringLiteral("more code "), 2 * pieceLimit);
  TurnPieces pieces(true);
  pieces.cut(reply);
  ASSERT_GE(pieces.count(), 5);
  QString shownCode;
  for (qsizetype i = 0; i < pieces.count(); ++i) {
    const std::vector<MarkdownBlocks::Block> blocks = MarkdownBlocks::parse(pieces.shown(reply, i));
    for (const auto &block : blocks) {
      if (block.kind == MarkdownBlocks::Kind::code && block.language == QStringLiteral("python")) {
        shownCode += block.code + u'\n';
      }
    }
  }
  // The code block's pieces all read as Python code and hold every line of it.
  EXPECT_EQ(shownCode.count(QStringLiteral("total += row[")), code.count(QStringLiteral("total += row[")));
  // The fence in prose opened another block, whose language is its line's rest.
  const auto &last = pieces.pieces().back();
  ASSERT_TRUE(last.codeLanguage.has_value());
  EXPECT_EQ(*last.codeLanguage, QStringLiteral("a fence in prose opens another."));
  // A prompt is plain text: no fence is followed.
  TurnPieces prompt(false);
  prompt.cut(reply);
  for (const auto &piece : prompt.pieces()) EXPECT_FALSE(piece.codeLanguage.has_value());
}

TEST(TranscriptRowsModel, RowsFollowTheTurnsAndAStreamedPieceChangesTheLastRowOnly) {
  MacTurnListModel turns;
  const QString longPrompt = repeatedText(QStringLiteral("pasted words "), 10 * pieceLimit);
  turns.setTurns({madeTurn(true, QStringLiteral("Hi")), madeTurn(false, QStringLiteral("Hello")), madeTurn(true, longPrompt)});
  TranscriptRows rows;
  rows.setTurns(&turns);
  TurnPieces promptPieces;
  promptPieces.cut(longPrompt);
  const int promptRows = int(promptPieces.count());
  ASSERT_GT(promptRows, 10);
  ASSERT_EQ(rows.rowCount(), 2 + promptRows);
  const auto value = [&](int row, int role) { return rows.data(rows.index(row), role); };
  EXPECT_EQ(value(1, TranscriptRows::PieceRole).toString(), QStringLiteral("Hello"));
  EXPECT_EQ(value(2, TranscriptRows::TurnIndexRole).toInt(), 2);
  EXPECT_EQ(value(3, TranscriptRows::PartRole).toInt(), 1);
  EXPECT_TRUE(value(2, TranscriptRows::FirstPartRole).toBool());
  EXPECT_FALSE(value(2, TranscriptRows::LastPartRole).toBool());
  EXPECT_TRUE(value(rows.rowCount() - 1, TranscriptRows::LastPartRole).toBool());
  // The turn's own roles are the turn's, its text whole.
  EXPECT_EQ(value(3, MacTurnListModel::TextRole).toString(), longPrompt);
  EXPECT_TRUE(value(3, MacTurnListModel::IsUserRole).toBool());
  EXPECT_EQ(rows.roleNames().value(TranscriptRows::PieceRole), QByteArray("piece"));

  // A streaming reply below it.
  MacChatTurn reply = madeTurn(false, QString());
  reply.isStreaming = true;
  turns.append(reply);
  int replyRow = rows.rowCount() - 1;
  EXPECT_EQ(rows.turnOf(replyRow), 3);
  EXPECT_EQ(rows.firstRow(3), replyRow);

  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  const QString piece = QStringLiteral("streamed words ");
  QString streamed;
  while (streamed.size() < 3 * pieceLimit) {
    const int before = rows.rowCount();
    changed.clear();
    inserted.clear();
    turns.appendText(reply.id, piece);
    streamed += piece;
    // The last row, and when the piece ended it, one row more.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), before - 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), before - 1);
    EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(TranscriptRows::PieceRole));
    EXPECT_EQ(inserted.count(), rows.rowCount() - before);
  }
  EXPECT_GT(rows.rowCount() - replyRow, 2);
  QString shown;
  for (int row = replyRow; row < rows.rowCount(); ++row) shown += value(row, TranscriptRows::PieceRole).toString();
  EXPECT_EQ(shown, streamed);

  // The reply ends: its flags reach every row of it; a text replaced whole is cut anew.
  reply.text = QStringLiteral("Short in the end.");
  reply.isStreaming = false;
  changed.clear();
  QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
  ASSERT_TRUE(turns.replace(reply));
  EXPECT_EQ(rows.rowCount(), replyRow + 1);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(value(replyRow, TranscriptRows::PieceRole).toString(), reply.text);
  EXPECT_FALSE(value(replyRow, MacTurnListModel::IsStreamingRole).toBool());

  // Turns removed and the list replaced.
  turns.setTurns({madeTurn(true, longPrompt)});
  EXPECT_EQ(rows.rowCount(), promptRows);
  turns.setTurns({});
  EXPECT_EQ(rows.rowCount(), 0);
  EXPECT_EQ(rows.turnOf(0), -1);
}

TEST(TranscriptRowsModel, APieceSaysWhereACodeBlockOrANumberedListGoesOnAcrossItsCuts) {
  // Code of about three pieces, with blank lines, indentation and tabs, and a trailing blank line.
  QString code;
  for (int line = 0; code.size() < 2 * pieceLimit + pieceLimit / 2; ++line) {
    code +=
        line % 7 == 6 ? QStringLiteral("\n") : QStringLiteral("    \ttotal += row[%1]  # sum\n").arg(line);
  }
  code += u'\n';
  const QString longCode = QStringLiteral("Here it is:\n\n```python \n") + code +
                           QStringLiteral("\n```\n\nAnd a short one: ```\nx = 1\n```\n");
  // Lists written with the numbers they should show; a blank line starts a new one.
  const auto numbered = [](int count, const QString &words) {
    QString items;
    for (int item = 1; item <= count; ++item)
      items += QStringLiteral("%1. %2 %1\n").arg(item).arg(words);
    return items;
  };
  const QString lists = QStringLiteral("Steps:\n\n") +
                        numbered(200, QStringLiteral("do the step of the plan numbered")) +
                        QStringLiteral("\nA paragraph between.\n\n") + numbered(60, QStringLiteral("then"));
  // A blank line whose two line ends fall on either side of a cut.
  QString straddled = numbered(100, QStringLiteral("item"));
  straddled.chop(1);
  straddled += QString(pieceLimit - 1 - straddled.size(), u'x') + QStringLiteral("\n\n") +
               numbered(80, QStringLiteral("again"));
  const QString plain =
      repeatedText(QStringLiteral("plain words of a long answer, no fences. "), 3 * pieceLimit);
  struct Case {
    const char *name;
    QString text;
    /// The pieces, and for each whether it begins and ends inside the long code block; without
    /// them, at least two pieces and no code across a cut.
    std::vector<bool> codeAbove;
    std::vector<bool> codeBelow;
  };
  const std::vector<Case> cases = {
      {"a fence across three pieces that ends mid piece", longCode, {false, true, true}, {true, true, false}},
      {"lists", lists, {}, {}},
      {"a blank line at the cut", straddled, {}, {}},
      {"no fences", plain, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MacTurnListModel turns;
    turns.setTurns({madeTurn(true, QStringLiteral("Show me")), madeTurn(false, c.text)});
    TranscriptRows rows;
    rows.setTurns(&turns);
    const int first = rows.firstRow(1);
    const int pieces = rows.rowCount() - first;
    if (c.codeAbove.empty()) {
      ASSERT_GE(pieces, 2);
    } else {
      ASSERT_EQ(pieces, int(c.codeAbove.size()));
    }
    for (int part = 0; part < pieces; ++part) {
      SCOPED_TRACE(part);
      const QModelIndex row = rows.index(first + part);
      const bool above = !c.codeAbove.empty() && c.codeAbove[std::size_t(part)];
      const bool below = !c.codeBelow.empty() && c.codeBelow[std::size_t(part)];
      EXPECT_EQ(row.data(TranscriptRows::CodeAboveRole).toBool(), above);
      EXPECT_EQ(row.data(TranscriptRows::CodeBelowRole).toBool(), below);
      // Across a cut the long block's code comes back whole, exactly as written; elsewhere none.
      EXPECT_EQ(rows.continuedCode(first + part, false), above ? code : QString());
      EXPECT_EQ(rows.continuedCode(first + part, true), below ? code : QString());
      // A piece that begins with a numbered item counts on to the number written there.
      const QString shown = row.data(TranscriptRows::PieceRole).toString();
      const QStringView firstLine = MarkdownBlocks::trimmed(shown).split(u'\n').front();
      const int written = MarkdownBlocks::numberedMarkerLength(firstLine) > 0
                              ? firstLine.left(firstLine.indexOf(u'.')).toInt()
                              : 1;
      EXPECT_EQ(row.data(TranscriptRows::ListStartRole).toInt(), written - 1) << firstLine.toString().toStdString();
    }
    EXPECT_EQ(rows.continuedCode(first - 1, true), QString());
    EXPECT_EQ(rows.roleNames().value(TranscriptRows::ListStartRole), QByteArray("listStart"));
  }
}

TEST(TranscriptFollowRule, AFollowTakesAFewFramesAtMostAndEndsWhenTheUserScrolls) {
  TranscriptFollow follow;
  // Nothing asked: no frame.
  EXPECT_FALSE(follow.pending());
  EXPECT_FALSE(follow.takeFrame());

  // Positioning that keeps changing the estimated content height gets a bounded number of frames.
  follow.request();
  int frames = 0;
  while (follow.pending() && frames < 100) {
    EXPECT_TRUE(follow.takeFrame());
    ++frames;
    follow.contentChanged();
  }
  EXPECT_EQ(frames, TranscriptFollow::frameLimit);
  EXPECT_FALSE(follow.pending());
  // The list stays pinned: a new text or a new height follows again; its own changes do not.
  follow.contentChanged();
  EXPECT_FALSE(follow.pending());
  follow.resized();
  EXPECT_TRUE(follow.pending());
  EXPECT_TRUE(follow.takeFrame());
  EXPECT_FALSE(follow.pending());

  // Positioning that changes nothing settles at the next frame; later changes of the content
  // (the user scrolling to rows of estimated height) start nothing.
  follow.request();
  EXPECT_TRUE(follow.takeFrame());
  EXPECT_GT(follow.framesLeft(), 0);
  EXPECT_FALSE(follow.takeFrame());
  EXPECT_EQ(follow.framesLeft(), 0);
  follow.contentChanged();
  EXPECT_FALSE(follow.pending());

  // The user scrolls: a pending follow is dropped, heights change nothing, a new text follows.
  follow.request();
  follow.release();
  EXPECT_FALSE(follow.pending());
  EXPECT_FALSE(follow.pinned());
  follow.resized();
  follow.contentChanged();
  EXPECT_FALSE(follow.takeFrame());
  follow.request();
  EXPECT_TRUE(follow.pinned());
  EXPECT_TRUE(follow.takeFrame());
}

TEST(TranscriptKeysRule, KeysMoveTheListFromTheScreenOrFromInsideIt) {
  using Move = TranscriptKeys::Move;
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    Move elsewhere;  // the focus elsewhere on the screen (the composer, a button)
    Move inView;     // the focus on the list or inside it
  } cases[] = {
      {Qt::Key_PageUp, none, Move::PageUp, Move::PageUp},
      {Qt::Key_PageDown, none, Move::PageDown, Move::PageDown},
      {Qt::Key_PageDown, Qt::KeypadModifier, Move::PageDown, Move::PageDown},
      {Qt::Key_Home, ctrl, Move::First, Move::First},
      {Qt::Key_End, ctrl, Move::Last, Move::Last},
      // The caret's keys stay the composer's.
      {Qt::Key_Home, none, Move::None, Move::First},
      {Qt::Key_End, none, Move::None, Move::Last},
      {Qt::Key_Up, none, Move::None, Move::LineUp},
      {Qt::Key_Down, none, Move::None, Move::LineDown},
      // Selections and other chords are left alone.
      {Qt::Key_PageUp, shift, Move::None, Move::None},
      {Qt::Key_End, ctrl | shift, Move::None, Move::None},
      {Qt::Key_Down, ctrl, Move::None, Move::None},
      {Qt::Key_Left, none, Move::None, Move::None},
      {Qt::Key_Space, none, Move::None, Move::None},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << std::hex << c.key << " modifiers " << c.modifiers.toInt());
    EXPECT_EQ(TranscriptKeys::moveFor(c.key, c.modifiers, false), c.elsewhere);
    EXPECT_EQ(TranscriptKeys::moveFor(c.key, c.modifiers, true), c.inView);
  }
}

TEST(TranscriptKeysRule, APageIsTheViewLessALineAndMovesStayInsideTheContent) {
  using Move = TranscriptKeys::Move;
  // Content whose top stands at -24 (the list's top margin) and whose last top is 2000; a view
  // 600 high.
  const struct {
    Move move;
    qreal from;
    qreal to;
  } cases[] = {
      {Move::PageDown, 0, 560},    {Move::PageUp, 1000, 440},   {Move::LineDown, 100, 140},
      {Move::LineUp, 100, 60},     {Move::PageDown, 1800, 2000}, {Move::PageUp, 200, -24},
      {Move::LineUp, -24, -24},    {Move::LineDown, 2000, 2000}, {Move::First, 900, -24},
      {Move::Last, 900, 2000},     {Move::None, 900, 900},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "move " << int(c.move) << " from " << c.from);
    EXPECT_EQ(TranscriptKeys::scrolled(c.move, c.from, -24, 2000, 600), c.to);
  }
  // A view taller than its content stays at its top; a tiny view still moves by a line.
  EXPECT_EQ(TranscriptKeys::scrolled(Move::PageDown, -24, -24, -100, 600), -24);
  EXPECT_EQ(TranscriptKeys::scrolled(Move::PageDown, 0, -24, 2000, 30), TranscriptKeys::lineStep);
}

TEST(TranscriptWholeTurn, SelectAllThenCopyGivesTheTurnsTextExactly) {
  WorkspaceHarness harness;
  MacRouterWorkspaceModel &workspace = harness.ready();
  // Characters a text view's own copy would change: no-break spaces, line and paragraph
  // separators, CR LF.
  const QString prompt = repeatedText(QStringLiteral("a\u00A0b\u2028c\u2029d\r\ne\U0001F600 "), 50000);
  workspace.turnList()->setTurns({madeTurn(true, prompt), madeTurn(false, QStringLiteral("ok"))});
  ChatScreenState screen;
  screen.setWorkspace(&workspace);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  EXPECT_FALSE(screen.copyWholeTurn());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  screen.selectWholeTurn(0);
  EXPECT_EQ(screen.wholeTurnSelected(), 0);
  EXPECT_TRUE(screen.copyWholeTurn());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), prompt);

  // A turn that is not there selects nothing; a new transcript ends the selection.
  screen.selectWholeTurn(5);
  EXPECT_EQ(screen.wholeTurnSelected(), -1);
  screen.selectWholeTurn(1);
  workspace.turnList()->setTurns({madeTurn(true, QStringLiteral("other"))});
  EXPECT_EQ(screen.wholeTurnSelected(), -1);
  // The screen's rows are the workspace's turns.
  EXPECT_EQ(screen.rows()->rowCount(), 1);
}
