// The agent conversation screen in a window over a real agent-conversation model: a long
// conversation, shown again and scrolled near its end by the wheel, comes to rest; approval cards
// still waiting above a long reply keep the window answering while the wheel runs over them, and a
// grant leaves the wheel moving the transcript at every step; the page keys, Home and End move it.
#include "../conversations/ConversationHarness.h"
#include "../design/GuiFixture.h"
#include "Corvane/App/TranscriptFollow.h"
#include "Corvane/App/TranscriptKeys.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;

namespace {

std::string longText() {
  std::string text;
  while (text.size() < 20000)
    text += "The coordinator split the goal into pieces, the workers answered each, and this is the combined answer.\n\n";
  return text;
}

/// The process's resident memory in megabytes.
double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class AgentTranscriptWindow : public corvane::testing::GuiFixture {
protected:
  ConversationHarness h;

  /// Presses Ctrl+1 from the event loop, as a key from the window system arrives, and tells
  /// whether the window's shortcut answered within a second.
  bool shortcutAnswers() {
    QSignalSpy answered(window(), SIGNAL(shortcutAnswered()));
    QTimer::singleShot(0, window(), [this] { QTest::keyClick(window(), Qt::Key_1, Qt::ControlModifier); });
    return answered.wait(1000);
  }

  /// The screen in an active window over `model`: its transcript's list, or null.
  QQuickItem *openActive(AppModel &model) {
    if (!loadWindow(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/agentchat/AgentConversationWindow.qml"),
                    {{QStringLiteral("model"), QVariant::fromValue(&model)}}))
      return nullptr;
    window()->requestActivate();
    return QTest::qWaitForWindowActive(window()) ? find(QStringLiteral("agents.transcript")) : nullptr;
  }
};

TEST_F(AgentTranscriptWindow, AWheelStepNearTheEndOfALongConversationComesToRest) {
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  // Eight exchanges with answers of 20 KB, many screens tall.
  std::string answer;
  while (answer.size() < 20000)
    answer += "The coordinator split the goal into pieces, the workers answered each, and this is the combined answer.\n\n";
  for (int i = 0; i < 8; ++i) {
    model.append(ChatTurn::User{"Question " + std::to_string(i) + " about the plan?"}, id);
    DelegationTrace trace;
    trace.finalText = answer;
    model.append(ChatTurn::Answer{answer, trace}, id);
  }
  ASSERT_TRUE(loadWindow(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/agentchat/AgentConversationWindow.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue(&model)}}));
  ASSERT_TRUE(waitForRest());

  // Another section and back: the screen is made anew, then scrolled to the end of the transcript.
  window()->setProperty("shown", false);
  settle();
  window()->setProperty("shown", true);
  QQuickItem *list = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (list = find(QStringLiteral("agents.transcript"))) != nullptr; }));
  ASSERT_EQ(list->property("count").toInt(), 16);
  ASSERT_TRUE(waitForRest());
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  ASSERT_TRUE(waitForRest());
  EXPECT_EQ(framesIn(2000), 0) << "the window keeps drawing at the end of the conversation";

  // Up by wheel steps until one makes the prompt above the last answer: a step that makes or drops
  // rows changes the list's estimate of where the rows far above it stand. The view starts just
  // below the rows the list makes ahead of it, so few steps are needed.
  QQuickItem *lastAnswer = find(list, QStringLiteral("agents.turn.15"));
  ASSERT_TRUE(lastAnswer);
  list->setProperty("contentY", lastAnswer->y() + list->property("cacheBuffer").toReal());
  ASSERT_TRUE(waitForRest());
  ASSERT_FALSE(find(list, QStringLiteral("agents.turn.14")));
  const qreal before = list->property("contentY").toReal();
  for (int steps = 0; !find(list, QStringLiteral("agents.turn.14")) && steps < 40; ++steps) {
    wheelStep(list, true);
    ASSERT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }, std::chrono::seconds(30)));
  }
  ASSERT_TRUE(find(list, QStringLiteral("agents.turn.14")));
  ASSERT_TRUE(waitForRest()) << "the transcript keeps moving after the wheel steps";
  EXPECT_EQ(framesIn(2000), 0) << "the window keeps drawing after a wheel step up";
  EXPECT_LT(list->property("contentY").toReal(), before);

  // One step down, back towards the end.
  const qreal above = list->property("contentY").toReal();
  wheelStep(list, false);
  ASSERT_TRUE(waitForRest()) << "the transcript keeps moving after one wheel step";
  EXPECT_EQ(framesIn(2000), 0) << "the window keeps drawing after a wheel step down";
  EXPECT_GT(list->property("contentY").toReal(), above);
}

// The transcript makes its rows lazily and places each one by the height it has when made: a row
// that changes its height afterwards (a layout placing its parts at its next polish) moves the rows
// around it under the list, which then makes and drops rows again. Every kind of turn, every
// outcome of a card included, has its final height when it is made.
TEST_F(AgentTranscriptWindow, EveryKindOfTurnHasItsFinalHeightWhenMade) {
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  const QUuid coordinator = h.botNamed("Claude Bot").id();
  const std::string name(80, 'N');
  const std::vector<ApprovalTurn::Outcome> outcomes{
      ApprovalTurn::Outcome::pending(), ApprovalTurn::Outcome::granted(), ApprovalTurn::Outcome::executed(),
      ApprovalTurn::Outcome::denied(), ApprovalTurn::Outcome::failed("Refused: the action no longer matches the digest on this card. Nothing ran.")};
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Short and long prompts, and an action without one.
    JSONValue::Object arguments;
    if (i % 2 == 0) arguments["prompt"] = i == 0 ? std::string("Summarise the notes") : longText().substr(0, 900);
    const ProposedAction action{i == 3 ? "files.list" : "bot.complete", coordinator, JSONValue(arguments)};
    model.append(ApprovalTurn{model.approvals()->propose(action), outcomes[i], AppModel::summary(action, name)}, id);
  }
  model.append(ChatTurn::User{"What is in the notes?"}, id);
  DelegationTrace trace;
  trace.finalText = longText();
  model.append(ChatTurn::Answer{trace.finalText, trace}, id);
  model.append(ChatTurn::Reply{longText(), name}, id);
  model.append(ChatTurn::Failure{"No worker bots are available for this conversation."}, id);
  model.append(ChatTurn::Stopped{h.clock->now()}, id);

  QQmlComponent component(engine_.get());
  component.setData(R"(
import QtQuick
import Corvane.App
Column {
    id: root
    required property AppModel model
    property var made: []
    width: 700
    AgentConversationState { id: conversation; model: root.model }
    Repeater {
        model: conversation.turns
        delegate: AgentTurnView {
            width: 700
            appModel: root.model
            screen: conversation
            Component.onCompleted: root.made.push(implicitHeight)
        }
    }
})",
                    QUrl(QStringLiteral("qrc:/test/TurnHeights.qml")));
  std::unique_ptr<QObject> made(component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
  ASSERT_TRUE(made) << component.errorString().toStdString();
  const QVariantList heights = made->property("made").toList();
  createItem("import QtQuick\nItem {}", 760, 900);
  auto *column = qobject_cast<QQuickItem *>(made.get());
  column->setParentItem(window()->contentItem());
  ASSERT_TRUE(waitForRest());
  const int count = static_cast<int>(h.turns(id).size());
  ASSERT_EQ(heights.size(), count);
  for (int i = 0; i < count; ++i) {
    QQuickItem *turn = find(column, QStringLiteral("agents.turn.%1").arg(i));
    ASSERT_TRUE(turn);
    EXPECT_GT(turn->height(), 0);
    EXPECT_EQ(heights[i].toReal(), turn->height()) << "turn " << i << " of kind " << turn->property("kind").toString().toStdString()
                                                   << " changed its height after it was made";
  }
}

TEST_F(AgentTranscriptWindow, WaitingApprovalCardsAboveALongReplyKeepTheWindowAnswering) {
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  // Four prompts sent with "Ask for approval first": three still wait, the last is granted and
  // its bot answers with 20 KB.
  h.transport->reply = longText();
  for (int i = 0; i < 4; ++i) runTask(model.send("Summarise part " + std::to_string(i) + " of the notes", id, true));
  const ApprovalTurn granted = *h.turns(id).back().approval();
  runTask(model.grant(granted.card.id, granted.card.digest));
  ASSERT_EQ(h.turns(id).size(), 5u);
  ASSERT_TRUE(std::holds_alternative<ChatTurn::Reply>(h.turns(id).back().body));

  QQuickItem *list = openActive(model);
  ASSERT_TRUE(list);
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  ASSERT_TRUE(waitForRest());
  ASSERT_TRUE(shortcutAnswers());

  // From the end up past the cards to the top and back down, ten steps at a time as a quick
  // turn of the wheel gives them; the window answers after every turn, while the list still moves.
  // A wheel step's distance depends on how fast the steps come, so each way goes on until its end
  // is reached (at least 150 steps, at most 600).
  const double before = residentMegabytes();
  int steps = 0;
  for (const bool up : {true, false}) {
    const char *end = up ? "atYBeginning" : "atYEnd";
    for (int turn = 0; turn < 60 && (turn < 15 || !list->property(end).toBool()); ++turn) {
      for (int step = 0; step < 10; ++step) wheelStep(list, up);
      steps += 10;
      ASSERT_TRUE(shortcutAnswers()) << "the window stopped answering after " << steps << " wheel steps";
      ASSERT_TRUE(waitForRest()) << "the transcript keeps moving after " << steps << " wheel steps";
    }
    EXPECT_TRUE(list->property(end).toBool()) << "the wheel never reached " << end;
  }
  EXPECT_EQ(framesIn(1000), 0) << "the window keeps drawing after the wheel";
  EXPECT_LT(residentMegabytes() - before, 200.0) << "memory grew while the wheel ran";
}


// Page Up and Page Down move the transcript by a page, Home and End to either end: inside the list
// after a click on a turn, and from the Message field with Ctrl (plain Home and End stay the
// field's). The focus stays where it was.
TEST_F(AgentTranscriptWindow, PageKeysHomeAndEndMoveTheTranscriptFromItAndFromTheMessageField) {
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  // Twenty turns, several screens tall.
  for (int i = 0; i < 10; ++i) {
    model.append(ChatTurn::User{"Question " + std::to_string(i) + " about the plan?"}, id);
    DelegationTrace trace;
    trace.finalText = longText().substr(0, 1500);
    model.append(ChatTurn::Answer{trace.finalText, trace}, id);
  }
  QQuickItem *list = openActive(model);
  QQuickItem *field = find(QStringLiteral("agents.composer.field"));
  ASSERT_TRUE(list && field);
  ASSERT_EQ(list->property("count").toInt(), 20);
  const qreal page = list->height() - TranscriptKeys::lineStep;
  const auto top = [&] { return list->property("contentY").toReal(); };
  const auto pressKey = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window(), key, modifiers);
    settle();
  };

  struct Origin {
    const char *name;
    std::function<void()> focus;
    Qt::KeyboardModifiers ends;
  };
  const Origin origins[] = {
      {"inside the transcript, after a click on a turn",
       [&] { click(find(list, QStringLiteral("agents.bubble.text"))); }, Qt::NoModifier},
      {"from the Message field", [&] { click(field); }, Qt::ControlModifier},
  };
  for (const Origin &origin : origins) {
    SCOPED_TRACE(origin.name);
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    ASSERT_TRUE(waitForRest());
    origin.focus();
    QQuickItem *focused = window()->activeFocusItem();
    ASSERT_TRUE(focused && (focused == field || list->isAncestorOf(focused)));
    const bool inList = focused != field;

    // Down a page at a time until the end, then back up.
    int presses = 0;
    while (!list->property("atYEnd").toBool() && presses < 20) {
      const qreal before = top();
      pressKey(Qt::Key_PageDown);
      ++presses;
      if (!list->property("atYEnd").toBool()) EXPECT_NEAR(top() - before, page, 1) << "Page Down " << presses;
      else EXPECT_GT(top(), before) << "Page Down " << presses;
    }
    EXPECT_TRUE(list->property("atYEnd").toBool()) << "twenty Page Down presses never reached the end";
    EXPECT_GT(presses, 2);
    for (int i = 0; i < 2; ++i) {
      const qreal before = top();
      pressKey(Qt::Key_PageUp);
      EXPECT_NEAR(before - top(), page, 1) << "Page Up " << i;
    }
    pressKey(Qt::Key_Home, origin.ends);
    EXPECT_TRUE(list->property("atYBeginning").toBool()) << "Home left the transcript short of its first turn";
    pressKey(Qt::Key_End, origin.ends);
    ASSERT_TRUE(waitForRest());
    EXPECT_TRUE(list->property("atYEnd").toBool()) << "End left the transcript short of its last turn";
    if (!inList) {
      // In the field, plain Home and End move the caret, not the transcript.
      const qreal before = top();
      pressKey(Qt::Key_Home);
      EXPECT_EQ(top(), before);
      EXPECT_EQ(field->property("text").toString(), QString());
    }
    EXPECT_EQ(window()->activeFocusItem() == field, !inList) << "the keys moved the focus";
  }
}

// Grant on a waiting card, then the wheel at once: every step moves the transcript, while the
// granted action runs and after its 20 KB reply is appended (which brings the end into view).
TEST_F(AgentTranscriptWindow, AfterAGrantEveryWheelStepMovesTheTranscript) {
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  // Three prompts granted and answered with 20 KB each, then three still waiting.
  h.transport->reply = longText();
  for (int i = 0; i < 6; ++i) {
    runTask(model.send("Summarise part " + std::to_string(i) + " of the notes", id, true));
    if (i >= 3) continue;
    const ApprovalTurn waiting = *h.turns(id).back().approval();
    runTask(model.grant(waiting.card.id, waiting.card.digest));
  }
  ASSERT_EQ(h.turns(id).size(), 9u);
  // The granted action's bot answers when the test says so.
  OneShot<void> answer;
  h.transport->gate = answer;

  QQuickItem *list = openActive(model);
  ASSERT_TRUE(list);
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  ASSERT_TRUE(waitForRest());
  QQuickItem *firstWaiting = find(list, QStringLiteral("agents.turn.6"));
  ASSERT_TRUE(firstWaiting);
  QQuickItem *grant = find(firstWaiting, QStringLiteral("approval.grant"));
  scrollIntoView(grant);
  ASSERT_TRUE(waitForRest());

  // A step moves the list in its direction within a few frames, unless the list is at that end.
  const auto stepMoves = [&](bool up) {
    const qreal before = list->property("contentY").toReal();
    wheelStep(list, up);
    return waitUntil([&] {
      const qreal now = list->property("contentY").toReal();
      return up ? now < before : now > before;
    }, std::chrono::seconds(2)) || list->property(up ? "atYBeginning" : "atYEnd").toBool();
  };

  QTest::mouseClick(window(), Qt::LeftButton, {}, grant->mapToScene(QPointF(grant->width() / 2, grant->height() / 2)).toPoint());
  ASSERT_EQ(h.transport->calls, 4);
  // While the action runs: three turns of the wheel up, eight steps each.
  for (int step = 0; step < 24; ++step) ASSERT_TRUE(stepMoves(true)) << "wheel step " << step << " up after the grant";
  EXPECT_EQ(find(firstWaiting, QStringLiteral("approval.outcome.text"))->property("text").toString(),
            QStringLiteral("Granted. Running the exact approved action."));

  // The reply arrives between two turns of the wheel and brings the end into view.
  answer.setValue();
  ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 10; }));
  ASSERT_TRUE(waitForRest());
  EXPECT_TRUE(list->property("atYEnd").toBool());
  for (int step = 0; step < 24; ++step) ASSERT_TRUE(stepMoves(true)) << "wheel step " << step << " up after the reply";
  for (int step = 0; step < 24; ++step) ASSERT_TRUE(stepMoves(false)) << "wheel step " << step << " down after the reply";
  ASSERT_TRUE(waitForRest());
}
} // namespace
