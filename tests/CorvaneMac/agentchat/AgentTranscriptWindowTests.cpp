// The agent conversation screen in a window over a real agent-conversation model: a long
// conversation, shown again and scrolled near its end by the wheel, comes to rest; approval cards
// still waiting above a long reply keep the window answering while the wheel runs over them.
#include "../conversations/ConversationHarness.h"
#include "../design/GuiFixture.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fstream>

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

  ASSERT_TRUE(loadWindow(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/agentchat/AgentConversationWindow.qml"),
                         {{QStringLiteral("model"), QVariant::fromValue(&model)}}));
  window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  QQuickItem *list = find(QStringLiteral("agents.transcript"));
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

} // namespace
