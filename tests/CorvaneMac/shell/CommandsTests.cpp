// The application's commands over the real models: the workspace on a scripted engine, the agent
// model with bots whose calls wait until they are stopped.
#include "ShellHarness.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QCoro::Task<void> sendGoal(AppModel *model, QUuid conversation) {
  auto sending = model->send("Plan the launch", conversation, false);
  co_await sending;
}

// Returns a reference into model.bots(), matched on display name. It throws with the missing name,
// so a roster without that bot fails the test with a readable reason instead of reading an empty
// profile.
const BotProfile &botNamed(const AppModel &model, const std::string &name) {
  for (const auto &bot : model.bots()) {
    if (bot.displayName() == name) return bot;
  }
  throw std::runtime_error("no bot named " + name);
}

} // namespace

TEST(ShellCommands, StopWithNothingRunningLatchesTheControllerAndRecordsTheStop) {
  ShellHarness harness;
  auto &app = harness.ready();
  ASSERT_FALSE(app.model().stoppedAt());
  app.commands().stop();
  // The stop is polled for with waitUntil instead of being checked at once, and it must also leave
  // no notice behind.
  ASSERT_TRUE(waitUntil([&] { return app.model().stoppedAt().has_value(); }));
  EXPECT_EQ(app.model().runController()->state().kind, RunState::Kind::stopped);
  EXPECT_EQ(app.model().notice(), std::nullopt);
}

TEST(ShellCommands, StopEndsTheReplyAsStoppedAndStopsTheAgentRun) {
  ShellHarness harness;
  // An unfulfilled gate makes every transport call wait, so the agent run stays active until the
  // stop ends it.
  harness.transport->gate = OneShot<void>();
  auto &app = harness.ready();
  auto &workspace = app.workspace();
  auto &model = app.model();

  ASSERT_TRUE(workspace.submit(QStringLiteral("Hello")));
  ASSERT_TRUE(waitUntil([&] { return harness.engine->streams.size() == 1; }));
  harness.engine->last().yield(ChatEvent::delta("Partial"));
  const auto conversation =
      model.startConversation(botNamed(model, "Claude Bot").id(), {botNamed(model, "Codex Bot").id()});
  ASSERT_TRUE(conversation);
  sendGoal(&model, *conversation);
  // Waiting for a transport call as well as runActive makes sure the stop meets a call in flight,
  // not a run that is still starting.
  ASSERT_TRUE(waitUntil([&] { return model.runActive() && harness.transport->calls > 0; }));

  app.commands().stop();
  // A single stop has to end both the workspace's send and the agent run.
  ASSERT_TRUE(waitUntil([&] { return !workspace.hasSendTask() && !model.runActive(); }));
  EXPECT_TRUE(harness.engine->lastDropped());
  const auto &reply = workspace.turns().back();
  EXPECT_TRUE(reply.stopped);
  EXPECT_EQ(reply.text, QStringLiteral("Partial"));
  EXPECT_TRUE(model.stoppedAt().has_value());
}

TEST(ShellCommands, ModelPickerBeforeBootstrapOpensThePickerWithoutARefresh) {
  ShellHarness harness;
  // make() skips the bootstrap, so engineBuilds staying 0 and the spy counting no signals show
  // that the picker opened without a refresh.
  auto &app = harness.make();
  app.nav().open(MacSection::receipts);
  QSignalSpy connected(&app.workspace(), &MacRouterWorkspaceModel::connectedModelsChanged);
  app.commands().openModelPicker();
  EXPECT_EQ(app.nav().section(), MacSection::chat);
  EXPECT_EQ(app.nav().chatPage(), MacChatPage::chat);
  EXPECT_TRUE(app.workspace().showAllModels());
  // Queued work runs before the counts are read, so a deferred refresh would still be seen.
  drainEvents();
  EXPECT_EQ(connected.count(), 0);
  EXPECT_EQ(harness.engineBuilds, 0);
}

TEST(ShellCommands, MenuCommandsChangeTheSharedModels) {
  ShellHarness harness;
  auto &app = harness.make();
  auto &commands = app.commands();
  auto &nav = app.nav();

  nav.setChatPage(MacChatPage::botFailover);
  commands.go(QStringLiteral("chat"));
  EXPECT_EQ(nav.chatPage(), MacChatPage::chat) << "Go > Chat leaves the failover page";
  nav.setChatPage(MacChatPage::botFailover);
  commands.go(QStringLiteral("keys"));
  EXPECT_EQ(nav.section(), MacSection::keys);
  EXPECT_EQ(nav.chatPage(), MacChatPage::chat) << "Go > Connections resets the chat page";
  commands.openSettings();
  EXPECT_EQ(nav.section(), MacSection::settings);
  commands.runSetupAssistant();
  EXPECT_TRUE(nav.showSetup());
  commands.newCoordinatorConversation();
  // The second call keeps the sheet shown, so the command does not toggle it.
  commands.newCoordinatorConversation();
  EXPECT_TRUE(app.model().showNewConversation()) << "the sheet stays shown";

  commands.finishSetup();
  EXPECT_FALSE(nav.showSetup());
  EXPECT_EQ(app.settings()->boolValue(QStringLiteral("ai.corvane.mac.setup.seen")), true);
  // Finishing setup again leaves the flag true, so the command can be repeated.
  commands.finishSetup();
  EXPECT_EQ(app.settings()->boolValue(QStringLiteral("ai.corvane.mac.setup.seen")), true);

  // goItems is static and lists the four Go entries in order: index 1 is titled Connections and
  // index 3 has the shortcut Ctrl+4.
  const auto items = MacShellCommands::goItems();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[1].toMap()[QStringLiteral("title")], QStringLiteral("Connections"));
  EXPECT_EQ(items[3].toMap()[QStringLiteral("shortcut")], QStringLiteral("Ctrl+4"));
}

TEST(ShellCommands, NewChatCancelsTheRunningSendAndOpensTheChatPage) {
  ShellHarness harness;
  auto &app = harness.ready();
  auto &workspace = app.workspace();
  ASSERT_TRUE(workspace.submit(QStringLiteral("Hello")));
  ASSERT_TRUE(waitUntil([&] { return harness.engine->streams.size() == 1; }));
  app.nav().open(MacSection::receipts);

  app.commands().newChat();
  EXPECT_EQ(app.nav().section(), MacSection::chat);
  EXPECT_EQ(app.nav().chatPage(), MacChatPage::chat);
  ASSERT_TRUE(waitUntil([&] { return !workspace.hasSendTask(); }));
  EXPECT_TRUE(harness.engine->lastDropped());
  EXPECT_TRUE(workspace.turns().isEmpty());
}
