// The agent conversation screen's own state over a real agent-conversation model: the composer's
// send and the return of refused text, the transcript's follow signal, the pill row's
// visibility, the stop time's text and the inspector's rows.
#include "../conversations/ConversationHarness.h"

#include "Corvane/App/AgentChat/AgentComposerState.h"
#include "Corvane/App/AgentChat/AgentConversationState.h"
#include "Corvane/App/AgentChat/ChatPropertiesState.h"

#include "Platform/OneShot.h"
#include "UUIDText.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;

namespace {

QString idText(const QUuid &id) { return QString::fromStdString(uuidText(id)); }

struct ScreenHarness : ConversationHarness {
  QUuid id;
  AgentComposerState composer;
  AgentConversationState screen;

  ScreenHarness() {
    loaded();
    id = conversation();
    composer.setModel(model.get());
    screen.setModel(model.get());
  }
  void type(const QString &text) { composer.setText(text); }
  /// Holds every bot call until the returned gate is opened, so a run stays active.
  OneShot<void> holdCalls() {
    OneShot<void> gate;
    transport->gate = gate;
    return gate;
  }
  ~ScreenHarness() {
    if (transport->gate) transport->gate->setValue();
    drainEvents();
  }
};

} // namespace

// MARK: - Composer

TEST(AgentComposer, BlankTextCannotBeSentAndASendOfItOnlyEmptiesTheField) {
  for (const char *blank : {"", " ", "  \n\n  ", "\t\n", "\u00A0\u2028\u3000\r"}) {
    SCOPED_TRACE(blank);
    ScreenHarness h;
    h.type(QString::fromUtf8(blank));
    EXPECT_FALSE(h.composer.canSend());
    h.composer.send(idText(h.id));
    drainEvents();
    EXPECT_EQ(h.composer.text(), QString());
    EXPECT_TRUE(h.turns(h.id).empty()) << "nothing is sent";
    EXPECT_EQ(h.transport->calls, 0);
  }
}

TEST(AgentComposer, ASendEmptiesTheFieldAtOnceAndTheModelGetsTheTextTrimmed) {
  ScreenHarness h;
  h.composer.setRequireApproval(true);
  h.type(QStringLiteral("\n\n  Plan the launch \n\n"));
  EXPECT_TRUE(h.composer.canSend());
  QSignalSpy emptied(&h.composer, &AgentComposerState::textChanged);
  h.composer.send(idText(h.id));
  EXPECT_EQ(h.composer.text(), QString());
  EXPECT_EQ(emptied.count(), 1);
  drainEvents();
  const auto turns = h.turns(h.id);
  ASSERT_EQ(turns.size(), 1u);
  ASSERT_TRUE(turns[0].approval());
  EXPECT_EQ(turns[0].approval()->card.action.promptText(), "Plan the launch");
  EXPECT_TRUE(h.composer.requireApproval()) << "the box stays on for the next message";
  EXPECT_EQ(h.composer.text(), QString()) << "a recorded send gives nothing back";
}

TEST(AgentComposer, ARunInAnyConversationMakesItBusyAndTheCheckBoxSurvivesASwitch) {
  ScreenHarness h;
  const QUuid other = h.conversation();
  auto gate = h.holdCalls();
  h.composer.setRequireApproval(false);
  h.type(QStringLiteral("Run this"));
  h.composer.send(idText(other));
  drainEvents();
  ASSERT_TRUE(h.model->runActive());

  h.model->setSelectedConversationID(h.id);
  h.composer.setRequireApproval(true);
  h.type(QStringLiteral("Next"));
  EXPECT_TRUE(h.composer.busy()) << "the run belongs to another conversation";
  EXPECT_FALSE(h.composer.canSend());

  gate.setValue();
  EXPECT_TRUE(waitUntil([&] { return !h.model->runActive(); }));
  EXPECT_FALSE(h.composer.busy());
  EXPECT_TRUE(h.composer.canSend());
  h.model->setSelectedConversationID(other);
  EXPECT_TRUE(h.composer.requireApproval());
  EXPECT_EQ(h.composer.text(), QStringLiteral("Next"));
}

TEST(AgentComposer, TextThatReachesNoTurnComesBackToAnEmptyField) {
  struct Case {
    const char *name;
    bool approval;
    QString text;
    std::function<void(ScreenHarness &)> arrange;
  };
  const QString longPrompt = QStringLiteral(" ") + QString(8001, QLatin1Char('a')) + QStringLiteral("\n");
  const std::vector<Case> cases = {
      {"archived coordinator, approval", true, QStringLiteral("\n Plan it \n"),
       [](ScreenHarness &h) { runTask(h.model->archiveBot(h.botNamed("Claude Bot").id())); }},
      {"archived coordinator, run", false, QStringLiteral("  Plan it"),
       [](ScreenHarness &h) { runTask(h.model->archiveBot(h.botNamed("Claude Bot").id())); }},
      {"prompt too long for an approval", true, longPrompt, [](ScreenHarness &) {}},
      {"no workers left", false, QStringLiteral("Plan it\n"),
       [](ScreenHarness &h) { runTask(h.model->archiveBot(h.botNamed("Codex Bot").id())); }},
      {"a run in progress", false, QStringLiteral("Meanwhile "),
       [](ScreenHarness &h) {
         h.holdCalls();
         h.model->send("First", h.conversation(), false);
         drainEvents();
         ASSERT_TRUE(h.model->runActive());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScreenHarness h;
    c.arrange(h);
    const auto before = h.turns(h.id).size();
    h.composer.setRequireApproval(c.approval);
    h.type(c.text);
    h.composer.send(idText(h.id));
    drainEvents();
    EXPECT_EQ(h.composer.text(), c.text) << "the untrimmed text is back";
    EXPECT_TRUE(h.turns(h.id).size() == before || !h.turns(h.id).back().approval()) << "no card, no user turn";
  }
}

TEST(AgentComposer, ARefusalThatComesLaterNeverOverwritesTextTypedMeanwhile) {
  for (const bool typeMeanwhile : {false, true}) {
    SCOPED_TRACE(typeMeanwhile);
    ScreenHarness h;
    OneShot<void> handover;
    h.model->setHandoverHook([handover](AppModel::Handover point) -> QCoro::Task<void> {
      if (point != AppModel::Handover::runStopCheck) co_return;
      OneShot<void> waiting = handover;
      co_await waiting;
    });
    h.type(QStringLiteral("Plan it "));
    h.composer.send(idText(h.id));
    drainEvents();
    EXPECT_EQ(h.composer.text(), QString());
    if (typeMeanwhile) h.type(QStringLiteral("new text"));
    runTask(h.model->archiveBot(h.botNamed("Claude Bot").id()));
    handover.setValue();
    drainEvents();
    ASSERT_TRUE(std::holds_alternative<ChatTurn::Failure>(h.turns(h.id).back().body));
    EXPECT_EQ(h.composer.text(), typeMeanwhile ? QStringLiteral("new text") : QStringLiteral("Plan it "));
  }
}

// MARK: - Transcript and pills

TEST(AgentConversationScreen, OnlyAnAppendToTheShownConversationAsksToFollow) {
  ScreenHarness h;
  const QUuid other = h.conversation(); // now selected
  h.model->append(ChatTurn::User{"Earlier"}, other);
  AgentConversationState screen;
  QSignalSpy follow(&screen, &AgentConversationState::followRequested);
  screen.setModel(h.model.get());
  EXPECT_EQ(screen.turns()->rowCount(), 1);
  EXPECT_EQ(follow.count(), 0) << "the first show scrolls nothing";

  h.model->append(ChatTurn::Failure{"Failed"}, other);
  EXPECT_EQ(follow.count(), 1);

  runTask(h.model->send("Approve me", other, true));
  EXPECT_EQ(follow.count(), 2) << "a new card is an append";
  const QUuid card = h.turns(other).back().approval()->card.id;
  runTask(h.model->deny(card));
  ASSERT_EQ(h.turns(other).back().approval()->outcome, ApprovalTurn::Outcome::denied());
  EXPECT_EQ(follow.count(), 2) << "a changed outcome does not scroll";

  h.model->append(ChatTurn::User{"Elsewhere"}, h.id);
  EXPECT_EQ(follow.count(), 2) << "an append to another conversation";
  h.model->setSelectedConversationID(h.id);
  EXPECT_EQ(screen.turns()->rowCount(), 1);
  EXPECT_EQ(follow.count(), 2) << "a switch";
  h.model->setSelectedConversationID(std::nullopt);
  EXPECT_FALSE(screen.hasSelection());
  EXPECT_EQ(screen.turns()->rowCount(), 0);
}

TEST(AgentConversationScreen, PillsShowOnlyForARunOfTheShownConversationOnceASubtaskReported) {
  ScreenHarness h;
  const QUuid other = h.conversation();
  auto gate = h.holdCalls();
  h.model->send("Go", h.id, false);
  drainEvents();
  h.model->setSelectedConversationID(h.id);
  ASSERT_TRUE(h.model->runActive());
  EXPECT_FALSE(h.screen.showsPills()) << "no subtask has reported";

  const QUuid runID = QUuid::createUuid();
  h.model->handle(RunEvent::subtaskStarted(runID, "t1", h.botNamed("Codex Bot").id()));
  EXPECT_TRUE(h.screen.showsPills());
  h.model->setSelectedConversationID(other);
  EXPECT_FALSE(h.screen.showsPills()) << "another conversation's run";
  h.model->setSelectedConversationID(h.id);
  EXPECT_TRUE(h.screen.showsPills());

  runTask(h.model->stopAll());
  gate.setValue();
  EXPECT_TRUE(waitUntil([&] { return !h.model->runActive(); }));
  EXPECT_FALSE(h.screen.showsPills()) << "the row goes with the run";
}

TEST(AgentConversationScreen, PillTextsAndTheStopTime) {
  const struct {
    const char *name;
    const char *status;
    const char *text;
  } pills[] = {{"", "queued", "Worker · queued"},     {"Codex Bot", "running", "Codex Bot · working"},
               {"Codex Bot", "done", "Codex Bot · done"}, {"W", "failed", "W · failed"},
               {"<b>W</b>", "cancelled", "<b>W</b> · stopped"}};
  for (const auto &pill : pills) {
    EXPECT_EQ(AgentConversationState::pillText(QString::fromUtf8(pill.name), QString::fromUtf8(pill.status)),
              QString::fromUtf8(pill.text));
  }

  const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-15T19:42:07Z"), Qt::ISODate);
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(AgentConversationState::stoppedAtText(at, us, QTimeZone::utc()), QStringLiteral("Stopped at 7:42 PM"));
  EXPECT_EQ(AgentConversationState::stoppedAtText(at, QLocale(QLocale::German, QLocale::Germany), QTimeZone("Europe/Berlin")),
            QStringLiteral("Stopped at 20:42")) << "the local zone, no date";
}

// MARK: - Inspector

TEST(ChatPropertiesInspector, RowsFollowTheInspectedAnswer) {
  ScreenHarness h;
  DelegationTrace trace;
  trace.coordinator.botName = "Claude Bot";
  trace.coordinator.providerLabel = "Claude Code CLI";
  trace.coordinator.planLatencyMS = 0;
  trace.coordinator.synthesisLatencyMS = 1234567;
  const auto subtask = [](std::string id, std::string name, std::string provider, SubtaskStatus status,
                          std::optional<std::int64_t> latency) {
    SubtaskTrace s;
    s.subtaskID = std::move(id);
    s.workerName = std::move(name);
    s.providerLabel = std::move(provider);
    s.status = status;
    s.latencyMS = latency;
    return s;
  };
  trace.subtasks = {subtask("t1", "", "Codex CLI", SubtaskStatus::done, 0),
                    subtask("t2", "Codex Bot", "", SubtaskStatus::cancelled, std::nullopt),
                    subtask("t3", "Ada", "MLX · m", SubtaskStatus::failed, 123456),
                    subtask("t4", "Bo", "x", SubtaskStatus::queued, 1),
                    subtask("t5", "Cy", "y", SubtaskStatus::running, 2)};
  h.model->append(ChatTurn::Answer{"Answer", trace}, h.id);
  h.model->append(ChatTurn::User{"Not an answer"}, h.id);
  const auto turns = h.turns(h.id);

  ChatPropertiesState inspector;
  inspector.setModel(h.model.get());
  EXPECT_FALSE(inspector.hasTrace());
  h.model->inspectTurn(idText(turns[0].id));
  ASSERT_TRUE(inspector.hasTrace());
  EXPECT_EQ(inspector.coordinatorName(), QStringLiteral("Claude Bot"));
  EXPECT_EQ(inspector.coordinatorProvider(), QStringLiteral("Claude Code CLI"));
  EXPECT_EQ(inspector.planning(), QStringLiteral("0 ms"));
  EXPECT_EQ(inspector.synthesis(), QStringLiteral("1234567 ms")) << "no grouping";
  const auto row = [](const char *id, const char *name, const char *status, const char *provider, const char *latency) {
    return ChatPropertiesWorkerList::Row{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(status),
                                         QString::fromUtf8(provider), QString::fromUtf8(latency)};
  };
  EXPECT_EQ(inspector.workers()->rows(), (std::vector<ChatPropertiesWorkerList::Row>{
                                             row("t1", "Not assigned", "Done", "Codex CLI", "0 ms"),
                                             row("t2", "Codex Bot", "Stopped", "", ""),
                                             row("t3", "Ada", "Failed", "MLX · m", "123456 ms"),
                                             row("t4", "Bo", "Queued", "x", "1 ms"),
                                             row("t5", "Cy", "Running", "y", "2 ms")}));

  h.model->inspectTurn(idText(turns[1].id));
  EXPECT_FALSE(inspector.hasTrace()) << "a user turn has no trace";
  EXPECT_EQ(inspector.workers()->rowCount(), 0);
}

TEST(AgentConversationScreen, AnApprovalRowNamesItsToolWhenTheActionHasNoPrompt) {
  ScreenHarness h;
  const ProposedAction action{"files.list", h.botNamed("Claude Bot").id(), JSONValue(JSONValue::Object{})};
  ApprovalCard card;
  card.id = QUuid::createUuid();
  card.action = action;
  card.digest = action.digest();
  EXPECT_EQ(AppModel::summary(action, "Claude Bot"), "Run files.list on Claude Bot");
  h.model->append(ApprovalTurn{card, ApprovalTurn::Outcome::pending(), AppModel::summary(action, "Claude Bot")}, h.id);
  h.model->setSelectedConversationID(h.id);
  TurnListModel *turns = h.screen.turns();
  ASSERT_EQ(turns->rowCount(), 1);
  EXPECT_EQ(turns->index(0).data(TurnListModel::ToolRole).toString(), QStringLiteral("files.list"));
  EXPECT_EQ(turns->index(0).data(TurnListModel::PromptRole).toString(), QString());
}
