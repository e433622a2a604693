// The agent conversation screen in a window over a real agent-conversation model: a long
// conversation, shown again and scrolled near its end by the wheel, comes to rest.
#include "../conversations/ConversationHarness.h"
#include "../design/GuiFixture.h"

#include <QQuickItem>
#include <QTest>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;

namespace {

class AgentTranscriptWindow : public corvane::testing::GuiFixture {
protected:
  ConversationHarness h;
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

} // namespace
