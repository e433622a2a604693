// The agent conversation screen in a whole main window (offscreen) over the real composition
// root: a roster file with two Ollama bots, the real run controller, approval store and bot
// transports, and a fake Ollama server on 127.0.0.1:11434 that plans, works and synthesises.
#include "../shell/ShellHarness.h"

#include "FakeOllamaServer.h"
#include "UUIDText.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <set>

Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char *kPlan =
    R"({"goal":"g","subtasks":[{"id":"t1","title":"One","spec":"Do one","acceptance":["ok"],"est_output_tokens":100,)"
    R"("requires_private":false,"depends_on":[]}],"synthesis_instructions":"Combine"})";
constexpr const char *kFinal = R"({"final_text":"The combined answer","checks":[{"subtask_id":"t1","met":[true]}]})";

QQuickItem *findItem(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findItem(child, name)) return found;
  }
  return nullptr;
}

std::string sha256Hex(const std::string &text) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : hash) {
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
  }
  return out;
}

class AgentChatWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ollama.isListening()) << "port 11434 is taken";
    ollama.setChatHandler([this](const std::shared_ptr<ScriptedHttpServer::Exchange> &exchange) {
      const QByteArray body = exchange->request().body;
      std::string reply = "worker output";
      if (body.contains("synthesis_instructions (string)")) {
        reply = kPlan;
      } else if (body.contains("final_text (the combined answer")) {
        reply = kFinal;
      } else if (body.contains("Approved goal")) {
        reply = "The approved reply";
      } else if (stallWorkers) {
        stalled = exchange;
        exchange->sendHead(200, {{"Content-Type", "application/x-ndjson"}});
        return;
      }
      exchange->sendHead(200, {{"Content-Type", "application/x-ndjson"}});
      exchange->sendChunk(FakeOllamaServer::contentLine(reply) + '\n');
      exchange->sendChunk(FakeOllamaServer::contentLine("", true) + '\n');
      exchange->endChunks();
    });

    // A real roster file with two Ollama bots, written before the models are built.
    harness.environment();
    {
      auto registry = std::make_shared<BotRegistry>(harness.rosterFile());
      const QUrl endpoint(QStringLiteral("http://127.0.0.1:11434"));
      planner = runTask(registry->add(BotProfile(QUuid::createUuid(), "Planner", BotKind::ollama("llama3.2", endpoint), {}))).id();
      helper = runTask(registry->add(BotProfile(QUuid::createUuid(), "Helper", BotKind::ollama("llama3.2", endpoint), {}))).id();
    }
    if (QQuickStyle::name().isEmpty()) MacDesign::prepareApplication();
    auto environment = harness.environment();
    environment.transportFactory = BotTransportFactories::standard();
    harness.app = std::make_unique<CorvaneMacApp>(std::move(environment));
    auto &app = *harness.app;
    QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings.append(error.toString());
    });
    runTask(app.model().loadRoster());
    app.model().startEventPump();
    window = app.openWindow();
    ASSERT_NE(window, nullptr) << app.loadError().toStdString();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    app.nav().open(MacSection::agents);
    conversation = *app.model().startConversation(planner, {helper});
    QObject::connect(&app.model(), &AppModel::activeRunChanged, [this] {
      if (const auto &run = harness.app->model().activeRun()) {
        for (const auto &pill : run->pills) pillTexts.insert(pill.workerName + " " + std::string(EnumTraits<SubtaskStatus>::rawValues[static_cast<std::size_t>(pill.status)]));
      }
    });
  }

  void TearDown() override { EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString(); }

  QQuickItem *item(const QString &name) {
    QQuickItem *found = nullptr;
    waitUntil([&] { return (found = findItem(window->contentItem(), name)) != nullptr; }, 30s);
    return found;
  }
  void click(QQuickItem *target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  void type(const QString &text) {
    QQuickItem *field = item(QStringLiteral("agents.composer.field"));
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
  std::vector<ChatTurn> turns() const { return harness.app->model().conversation(conversation)->turns; }
  QQuickItem *turnItem(int index) {
    QQuickItem *list = item(QStringLiteral("agents.transcript"));
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4 /* ListView.Contain */));
    return item(QStringLiteral("agents.turn.%1").arg(index));
  }

  FakeOllamaServer ollama;
  ShellHarness harness;
  QUuid planner;
  QUuid helper;
  QUuid conversation;
  QQuickWindow *window = nullptr;
  QStringList warnings;
  bool stallWorkers = false;
  std::shared_ptr<ScriptedHttpServer::Exchange> stalled;
  std::set<std::string> pillTexts;
};

} // namespace

TEST_F(AgentChatWindow, AGoalRunsThroughTheBotsAndItsAnswerIsInspected) {
  ASSERT_NE(window, nullptr);
  type(QStringLiteral("Plan the launch"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return turns().size() == 2 && !harness.app->model().runActive(); }, 20s));
  const auto all = turns();
  EXPECT_EQ(all[0].body, ChatTurn::Body(ChatTurn::User{"Plan the launch"}));
  ASSERT_TRUE(std::holds_alternative<ChatTurn::Answer>(all[1].body)) << all[1].body.index();
  EXPECT_EQ(window->title(), QStringLiteral("Plan the launch"));
  EXPECT_TRUE(pillTexts.count("Helper done")) << "the worker's pill reported";

  click(item(QStringLiteral("agents.turn.chatProperties")));
  EXPECT_TRUE(harness.app->model().inspectorPresented());
  QQuickItem *bot = item(QStringLiteral("inspector.bot"));
  ASSERT_NE(bot, nullptr);
  EXPECT_EQ(findItem(bot, QStringLiteral("value"))->property("text").toString(), QStringLiteral("Planner"));
  EXPECT_TRUE(findItem(item(QStringLiteral("inspector.planning")), QStringLiteral("value"))
                  ->property("text").toString().endsWith(QStringLiteral(" ms")));
  QQuickItem *worker = item(QStringLiteral("inspector.worker.0"));
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(findItem(worker, QStringLiteral("inspector.worker.name"))->property("text").toString(), QStringLiteral("Helper"));
  EXPECT_EQ(findItem(worker, QStringLiteral("inspector.worker.status"))->property("text").toString(), QStringLiteral("Done"));
  EXPECT_TRUE(findItem(worker, QStringLiteral("inspector.worker.latency"))->property("text").toString().endsWith(QStringLiteral(" ms")));
}

TEST_F(AgentChatWindow, AnApprovedGoalRunsOnceWithTheDigestShown) {
  ASSERT_NE(window, nullptr);
  click(item(QStringLiteral("agents.composer.requireApproval")));
  type(QStringLiteral("Approved goal"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return turns().size() == 1; }, 5s));
  QQuickItem *card = turnItem(0);
  ASSERT_NE(card, nullptr);
  const std::string canonical = R"({"arguments":{"prompt":"Approved goal"},"targetBotID":")" + uuidText(planner) +
                                R"(","tool":"bot.complete"})";
  EXPECT_EQ(findItem(card, QStringLiteral("approval.digest"))->property("text").toString().toStdString(), sha256Hex(canonical));
  EXPECT_EQ(ollama.chatRequests().size(), 0u) << "nothing runs before the grant";

  click(findItem(card, QStringLiteral("approval.grant")));
  ASSERT_TRUE(waitUntil([&] { return turns().size() == 2; }, 10s));
  EXPECT_EQ(turns()[1].body, ChatTurn::Body(ChatTurn::Reply{"The approved reply", "Planner"}));
  QQuickItem *outcome = findItem(turnItem(0), QStringLiteral("approval.outcome.text"));
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->property("text").toString(), QStringLiteral("Granted and run. The grant is used up."));
  EXPECT_EQ(ollama.chatRequests().size(), 1u);
  EXPECT_FALSE(harness.app->model().runActive()) << "an approved action sets no run";
}

TEST_F(AgentChatWindow, StopAllEndsAStalledRunAndClosesTheServersConnection) {
  ASSERT_NE(window, nullptr);
  stallWorkers = true;
  type(QStringLiteral("Stall"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return stalled != nullptr; }, 10s));
  ASSERT_TRUE(waitUntil([&] { return pillTexts.count("Helper running") > 0; }, 5s));
  QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !harness.app->model().runActive(); }, 10s));
  EXPECT_TRUE(pillTexts.count("Helper cancelled")) << "the pill turned to stopped";
  const auto all = turns();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ChatTurn::Stopped>(all[1].body));
  QQuickItem *banner = item(QStringLiteral("agents.banner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_TRUE(banner->isVisible());
  QQuickItem *stoppedText = findItem(turnItem(1), QStringLiteral("agents.turn.stopped.text"));
  ASSERT_NE(stoppedText, nullptr);
  EXPECT_TRUE(stoppedText->property("text").toString().startsWith(QStringLiteral("Stopped at ")));
  EXPECT_TRUE(waitUntil([&] { return stalled->isConnectionClosed(); }, 5s)) << "the worker's call was cut";
}
