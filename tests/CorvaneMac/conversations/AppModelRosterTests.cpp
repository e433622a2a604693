/*
 * Tests the app model's bot roster and its conversation bookkeeping over a real roster file. It
 * covers first-launch seeding, unreadable files, errors from roster operations, change signals,
 * the rules for starting a conversation, titles and the trace inspector. A second group feeds run
 * events by hand to check how they reshape the active run's worker pills, and how the event pump
 * starts and ends. Every test builds on ConversationHarness, whose item-model testers abort on any
 * bad row signal from the bot, conversation and pill lists.
 */
#include "ConversationHarness.h"
#include "UUIDText.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Display names in roster order, so a single comparison checks both the seeded names and their
// order.
std::vector<std::string> namesOf(const std::vector<BotProfile> &bots) {
  std::vector<std::string> names;
  for (const auto &bot : bots) names.push_back(bot.displayName());
  return names;
}

// Returns true only when the call's task throws RosterError. It returns false if the task
// succeeds, and any other exception propagates and fails the test.
template <typename Call>
bool throwsRosterUnavailable(Call call) {
  try {
    runTask(call());
  } catch (const RosterError &) {
    return true;
  }
  return false;
}

} // namespace

// Two loadRoster tasks exist before either runs. The second must wait for the first rather than
// seed again. The result is exactly three starter bots, the first one as primary coordinator, and
// the roster file on disk.
TEST(AppModelRoster, FirstLaunchSeedsTheStarterBotsOnceEvenWhenRetriedDuringTheLoad) {
  ConversationHarness h;
  AppModel &model = h.make();
  EXPECT_TRUE(model.rosterAvailable());
  // make() alone reports the roster available, yet it lists no bots until loadRoster runs.
  EXPECT_TRUE(model.bots().empty()) << "nothing is read before the load";
  // A Retry racing the start-up load waits for it instead of seeding a second time.
  auto first = model.loadRoster();
  auto second = model.loadRoster();
  runTask(std::move(first));
  runTask(std::move(second));

  ASSERT_EQ(namesOf(model.bots()), (std::vector<std::string>{"Claude Bot", "Codex Bot", "Ollama Local"}));
  EXPECT_EQ(model.bots()[0].kind(), BotKind::claudeCLI());
  EXPECT_EQ(model.bots()[1].kind(), BotKind::codexCLI());
  EXPECT_EQ(model.bots()[2].kind(), BotKind::ollama("qwen3:8b", QUrl(QStringLiteral("http://127.0.0.1:11434"))));
  EXPECT_EQ(model.primaryCoordinatorID(), model.bots()[0].id());
  EXPECT_EQ(model.botList()->rowCount(), 3);
  EXPECT_EQ(model.botList()->data(model.botList()->index(1), BotListModel::NameRole).toString(), QStringLiteral("Codex Bot"));
  EXPECT_TRUE(std::filesystem::exists(h.rosterFile()));
}

// A malformed file and a well-formed file carrying version 2 are both refused. Loading, adding,
// renaming and archiving must leave the file's bytes unchanged, and every write throws
// RosterError.
TEST(AppModelRoster, AnUnreadableRosterIsReportedAndNeverTouched) {
  BotStoreFile newer;
  newer.version = 2;
  for (const std::string &contents : std::vector<std::string>{"{ not json", newer.encode()}) {
    ConversationHarness h;
    std::filesystem::create_directories(h.rosterFile().parent_path());
    writeFile(h.rosterFile(), contents);
    AppModel &model = h.make();
    EXPECT_FALSE(model.rosterAvailable());
    EXPECT_EQ(model.rosterError(), std::string(AppModel::rosterFailureText));
    EXPECT_EQ(model.rosterErrorText().toStdString(),
              "The bot roster could not be opened, so no bots are listed. The saved roster file was left unchanged. "
              "Retry to try again.");
    // Retry while the file is still unreadable seeds nothing over it.
    runTask(model.loadRoster());
    EXPECT_TRUE(model.bots().empty()) << "nothing is seeded over a file that cannot be read";
    EXPECT_TRUE(throwsRosterUnavailable([&] { return model.addBot("New", BotKind::codexCLI()); }));
    EXPECT_TRUE(throwsRosterUnavailable([&] { return model.renameBot(QUuid::createUuid(), "New"); }));
    EXPECT_TRUE(throwsRosterUnavailable([&] { return model.archiveBot(QUuid::createUuid()); }));
    EXPECT_EQ(readFile(h.rosterFile()), contents);

    // Once the file is readable again, Retry opens it and clears the banner.
    std::filesystem::remove(h.rosterFile());
    // With the file removed, the retry behaves like a first launch. It seeds three bots, and
    // rosterErrorChanged fires once as the error clears.
    QSignalSpy errorChanges(&model, &AppModel::rosterErrorChanged);
    runTask(model.loadRoster());
    EXPECT_FALSE(model.rosterError());
    EXPECT_EQ(errorChanges.count(), 1);
    EXPECT_EQ(model.bots().size(), 3u);
  }
}

// An invalid add and an unknown rename throw their own error types and leave the roster unchanged.
// Once every bot is archived, a fresh model over the same file loads three archived bots and does
// not seed again, so no bot can coordinate or work.
TEST(AppModelRoster, OperationsPassTheirErrorsThroughAndAnArchivedRosterIsNotSeededAgain) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const auto before = model.bots();
  EXPECT_THROW(runTask(model.addBot("   ", BotKind::codexCLI())), BotProfileError);
  EXPECT_THROW(runTask(model.renameBot(QUuid::createUuid(), "Other")), BotRegistryError);
  EXPECT_EQ(model.bots(), before);

  for (const auto &bot : before) runTask(model.archiveBot(bot.id()));
  EXPECT_TRUE(model.activeBots().empty());
  EXPECT_EQ(model.activeBotList()->rowCount(), 0);
  // A rename of an archived bot throws the same registry error as a rename of an unknown id.
  EXPECT_THROW(runTask(model.renameBot(before[0].id(), "Back")), BotRegistryError);

  // A second model over the same default store reads the file the first one wrote. It shares the
  // controller, factory and clock but takes an empty relay factory.
  AppModel reopened([] { return std::make_shared<BotRegistry>(BotRegistry::defaultStoreURL()); }, DeviceSecretStore(h.items),
                    h.controller, h.factory, {}, h.clock);
  runTask(reopened.loadRoster());
  EXPECT_EQ(reopened.bots().size(), 3u);
  EXPECT_TRUE(reopened.activeBots().empty());
  EXPECT_TRUE(reopened.coordinatorCandidates().empty());
  EXPECT_TRUE(reopened.workerCandidates().empty());
}

// Setters that store an equal value emit nothing. A repeated notice fires once, and reloading an
// unchanged roster or reselecting the current conversation fires nothing. Changes that affect
// derived values do fire: retitling the selected conversation re-announces it, and archiving one
// bot fires both bot signals once.
TEST(AppModelRoster, EqualAssignmentsNotifyNobodyAndDerivedValuesFollowTheirInputs) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  QSignalSpy notices(&model, &AppModel::noticeChanged);
  QSignalSpy bots(&model, &AppModel::botsChanged);
  QSignalSpy active(&model, &AppModel::activeBotsChanged);
  QSignalSpy selection(&model, &AppModel::selectedConversationIDChanged);
  QSignalSpy selected(&model, &AppModel::selectedConversationChanged);
  QSignalSpy flags(&model, &AppModel::showAddBotChanged);

  model.setNotice(std::string("Once."));
  model.setNotice(std::string("Once."));
  EXPECT_EQ(notices.count(), 1);
  runTask(model.reloadRoster());
  EXPECT_EQ(bots.count(), 0);
  model.setShowAddBot(false);
  // Zero signals also shows that showAddBot is already false after loading.
  EXPECT_EQ(flags.count(), 0);

  const QUuid id = h.conversation();
  // startConversation selects the new conversation, which is the one selection change counted.
  EXPECT_EQ(selection.count(), 1);
  model.setSelectedConversationID(id);
  EXPECT_EQ(selection.count(), 1);
  const int selectedBefore = selected.count();
  model.setTitle("A new title", id);
  EXPECT_EQ(selected.count(), selectedBefore + 1) << "the selected conversation is re-announced when it changes";
  EXPECT_EQ(model.selectedConversation()->title, "A new title");

  runTask(model.archiveBot(h.botNamed("Ollama Local").id()));
  EXPECT_EQ(bots.count(), 1);
  EXPECT_EQ(active.count(), 1);
}

// Workers are put into roster order, with duplicates and unknown ids dropped. The third starter
// bot, the first, an unknown id and the third again become the first then the third. Without a
// usable worker, start refuses with a notice; with an archived coordinator it refuses without one.
TEST(AppModelRoster, StartingConversationsKeepsRosterOrderAndRefusesWithoutWorkers) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const QUuid claude = h.botNamed("Claude Bot").id();
  const QUuid codex = h.botNamed("Codex Bot").id();
  const QUuid ollama = h.botNamed("Ollama Local").id();

  const auto id = model.startConversation(claude, {ollama, claude, QUuid::createUuid(), ollama});
  ASSERT_TRUE(id);
  EXPECT_EQ(model.conversation(*id)->workerIDs, (std::vector<QUuid>{claude, ollama}));
  EXPECT_EQ(model.conversation(*id)->title, "New conversation");
  EXPECT_EQ(model.selectedConversationID(), id);

  runTask(model.archiveBot(codex));
  // The only requested worker is archived, so no worker remains.
  EXPECT_FALSE(model.startConversation(claude, {codex}));
  EXPECT_EQ(model.notice(), std::string("Choose at least one worker bot."));
  model.setNotice(std::nullopt);
  EXPECT_FALSE(model.startConversation(codex, {claude})) << "an archived coordinator";
  EXPECT_FALSE(model.notice());
  EXPECT_EQ(model.conversations().size(), 1u);

  // A bot may coordinate itself as its only worker. The newer conversation comes first in the list
  // and in row 0 of the list model.
  const auto newer = model.startConversation(ollama, {ollama});
  ASSERT_TRUE(newer);
  EXPECT_EQ(model.conversations().front().id, *newer) << "newest first";
  EXPECT_EQ(model.conversationList()->data(model.conversationList()->index(0), ConversationListModel::IdRole).toString(),
            QString::fromStdString(uuidText(*newer)));
}

// setTitle keeps the first non-empty line after any leading line breaks and cuts it at forty
// characters plus "...". Forty 'a's stay whole, while forty-one become forty and "...". Forty
// repeats of a multi-byte sequence also stay whole, so each repeat counts as one character, not by
// its bytes. Input with no non-empty line is kept as given.
TEST(AppModelRoster, TitlesComeFromTheFirstLineCutAtFortyCharacters) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  const std::string forty(40, 'a');
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // family
  struct Case {
    std::string goal;
    std::string title;
  };
  const Case cases[] = {
      {"Plan the launch\nthen write the post", "Plan the launch"},
      {"\r\n\nSecond line first\r\nthird", "Second line first"},
      {"One\xE2\x80\xA8Two", "One"},
      {"One\xC2\x85Two", "One"},
      {"\n\n", "\n\n"},
      {forty, forty},
      {forty + "b", forty + "..."},
      {emoji, emoji},
      {emoji + "x", emoji + "..."},
  };
  for (const auto &c : cases) {
    model.setTitle(c.goal, id);
    EXPECT_EQ(model.conversation(id)->title, c.title) << c.goal;
  }
}

// Of the six turn kinds appended, only the Answer turn yields an inspected trace. An id that
// matches no turn clears it.
TEST(AppModelRoster, InspectedTraceOnlyForAnswerTurns) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  DelegationTrace trace;
  trace.finalText = "Answer";
  const std::vector<ChatTurn::Body> bodies = {
      ChatTurn::User{"Goal"},           ChatTurn::Answer{"Answer", trace}, ChatTurn::Reply{"Hi", "Claude Bot"},
      ApprovalTurn{},                   ChatTurn::Failure{"No worker produced output"},
      ChatTurn::Stopped{h.clock->now()},
  };
  for (const auto &body : bodies) model.append(body, id);
  QSignalSpy traces(&model, &AppModel::inspectedTraceChanged);
  const auto turns = h.turns(id);
  ASSERT_EQ(turns.size(), bodies.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    model.setInspectedTurnID(turns[i].id);
    // Index 1 is the Answer turn, the second body appended.
    EXPECT_EQ(model.inspectedTrace().has_value(), i == 1) << i;
  }
  // One signal per selection, even where the trace stays empty, because the inspected turn changes
  // every time.
  EXPECT_EQ(traces.count(), static_cast<int>(turns.size()));
  model.setInspectedTurnID(turns[1].id);
  EXPECT_EQ(model.inspectedTrace(), trace);
  EXPECT_TRUE(model.hasInspectedTrace());
  model.setInspectedTurnID(QUuid::createUuid());
  EXPECT_FALSE(model.inspectedTrace());
}

// A gated planning call keeps the run active while events are applied by hand. The first
// subtaskStarted adopts r1 as the run ID, and events for r2 are dropped until started(r2) switches
// the run. A bot outside the roster gives an empty pill name, synthesized leaves the pills alone,
// and stopped cancels running pills while keeping done ones.
TEST(AppModelRunEvents, EventsChangeTheActiveRunAsTheyArrive) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const QUuid id = h.conversation();
  const QUuid codex = h.botNamed("Codex Bot").id();
  const QUuid claude = h.botNamed("Claude Bot").id();
  // The coordinator's planning call waits, so the run stays active while events are applied.
  OneShot<void> gate;
  h.transport->gate = gate;
  auto sending = model.send("Goal", id, false);
  ASSERT_TRUE(waitUntil([&] { return h.transport->calls == 1; }));
  ASSERT_TRUE(model.activeRun());
  // The run has no ID until the first event for it arrives.
  EXPECT_FALSE(model.activeRun()->runID);

  QSignalSpy pillChanges(model.pillList(), &QAbstractItemModel::dataChanged);
  const QUuid r1 = QUuid::createUuid();
  const QUuid r2 = QUuid::createUuid();
  const WallTime t1 = h.clock->now();
  const WallTime t2 = t1 + 5s;
  using S = SubtaskStatus;
  struct Step {
    RunEvent event;
    std::optional<QUuid> runID;
    std::vector<WorkerPill> pills;
  };
  const Step steps[] = {
      {RunEvent::subtaskStarted(r1, "t1", codex), r1, {{"t1", "Codex Bot", S::running}}},
      {RunEvent::subtaskFinished(r2, "t9", codex, S::done, 5), r1, {{"t1", "Codex Bot", S::running}}},
      {RunEvent::subtaskFinished(r1, "t2", QUuid::createUuid(), S::done, 5), r1,
       {{"t1", "Codex Bot", S::running}, {"t2", "", S::done}}},
      {RunEvent::subtaskStarted(r1, "t3", claude), r1,
       {{"t1", "Codex Bot", S::running}, {"t2", "", S::done}, {"t3", "Claude Bot", S::running}}},
      {RunEvent::synthesized(r1), r1, {{"t1", "Codex Bot", S::running}, {"t2", "", S::done}, {"t3", "Claude Bot", S::running}}},
      {RunEvent::stopped(t1), r1, {{"t1", "Codex Bot", S::cancelled}, {"t2", "", S::done}, {"t3", "Claude Bot", S::cancelled}}},
      {RunEvent::stopped(t2), r1, {{"t1", "Codex Bot", S::cancelled}, {"t2", "", S::done}, {"t3", "Claude Bot", S::cancelled}}},
      {RunEvent::started(r2), r2, {{"t1", "Codex Bot", S::cancelled}, {"t2", "", S::done}, {"t3", "Claude Bot", S::cancelled}}},
  };
  for (const auto &step : steps) {
    model.handle(step.event);
    EXPECT_EQ(model.activeRun()->runID, step.runID);
    EXPECT_EQ(model.activeRun()->pills, step.pills);
  }
  EXPECT_EQ(model.stoppedAt(), t1) << "a later stop keeps the earlier time";
  EXPECT_EQ(model.pillList()->rowCount(), 3);
  EXPECT_EQ(pillChanges.count(), 2) << "one row changed per event that changed one pill";
  EXPECT_EQ(model.pillList()->data(model.pillList()->index(2), WorkerPillListModel::StatusRole).toString(),
            QStringLiteral("cancelled"));

  // The gated planning call now fails and ends the run, which clears the active run and its pill
  // rows. A later event finds no run to change.
  h.transport->error = std::make_exception_ptr(BotTransportError::providerFailure("claude failed"));
  gate.setValue();
  runTask(std::move(sending));
  EXPECT_FALSE(model.activeRun());
  EXPECT_EQ(model.pillList()->rowCount(), 0);
  model.handle(RunEvent::subtaskStarted(r2, "t1", codex));
  EXPECT_FALSE(model.activeRun()) << "events without an active run change nothing";
}

// A second startEventPump must not start another consumer. The emitted stop reaches the model and
// leaves nothing queued. Emitting after the model is reset, then draining events, lets a waiting
// pump run after its model is gone.
TEST(AppModelRunEvents, ThePumpStartsOnceAndEndsWithTheModel) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  model.startEventPump();
  model.startEventPump();
  h.controller->emit(RunEvent::stopped(h.clock->now()));
  ASSERT_TRUE(waitUntil([&] { return model.stoppedAt().has_value(); }));
  // Zero pending shows that the pump took the event from the controller's queue.
  EXPECT_EQ(h.controller->events().pending(), 0u);
  // The model goes while its pump waits; the pump must not outlive it (the leak checker sees to it).
  h.model.reset();
  h.controller->emit(RunEvent::stopped(h.clock->now()));
  drainEvents();
}
