#include "AgentFixture.h"

#include "shell/ShellHarness.h"

#include "UUIDText.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickWindow>

using namespace corvane;
using namespace corvane::agentchat;

namespace {

std::optional<QUuid> idOf(const QString &text) { return parseUUIDText(text.toStdString()); }

SubtaskStatus statusOf(const QString &text) {
  for (std::size_t i = 0; i < EnumTraits<SubtaskStatus>::rawValues.size(); ++i) {
    if (text.toStdString() == EnumTraits<SubtaskStatus>::rawValues[i]) return static_cast<SubtaskStatus>(i);
  }
  return SubtaskStatus::queued;
}

} // namespace

int AgentFixture::calls() const { return shell_ ? shell_->harness().transport->calls : 0; }

QString AgentFixture::startConversation() {
  if (!shell_) return {};
  auto &model = shell_->harness().app->model();
  model.startEventPump();
  test::runTask(model.loadRoster());
  const auto bots = model.activeBots();
  if (bots.size() < 2) return {};
  const auto id = model.startConversation(bots[0].id(), {bots[1].id()});
  return id ? QString::fromStdString(uuidText(*id)) : QString();
}

void AgentFixture::append(const QString &conversationId, const QString &kind, const QString &text, const QString &name) {
  const auto id = idOf(conversationId);
  if (!shell_ || !id) return;
  auto &model = shell_->harness().app->model();
  const std::string body = text.toStdString();
  if (kind == u"user") model.append(ChatTurn::User{body}, *id);
  if (kind == u"reply") model.append(ChatTurn::Reply{body, name.toStdString()}, *id);
  if (kind == u"failure") model.append(ChatTurn::Failure{body}, *id);
  if (kind == u"answer" || kind == u"answerAlone") {
    DelegationTrace trace;
    trace.finalText = body;
    trace.coordinator.botName = "Coordinator " + body;
    trace.coordinator.providerLabel = "Claude Code CLI";
    trace.coordinator.planLatencyMS = 12;
    trace.coordinator.synthesisLatencyMS = 34;
    SubtaskTrace subtask;
    subtask.subtaskID = "t1";
    subtask.workerName = name.toStdString();
    subtask.providerLabel = "Codex CLI";
    subtask.status = SubtaskStatus::done;
    subtask.latencyMS = 56;
    // "answerAlone": the coordinator answered without handing out subtasks.
    if (kind == u"answer") trace.subtasks.push_back(subtask);
    model.append(ChatTurn::Answer{body, trace}, *id);
  }
}

void AgentFixture::appendStopped(const QString &conversationId, const QDateTime &at) {
  const auto id = idOf(conversationId);
  if (!shell_ || !id) return;
  shell_->harness().app->model().append(ChatTurn::Stopped{WallTime(std::chrono::milliseconds(at.toMSecsSinceEpoch()))}, *id);
}

void AgentFixture::appendToolCard(const QString &conversationId, const QString &tool) {
  const auto id = idOf(conversationId);
  if (!shell_ || !id) return;
  auto &model = shell_->harness().app->model();
  const auto conversation = model.conversation(*id);
  if (!conversation) return;
  const ProposedAction action{tool.toStdString(), conversation->coordinatorID, JSONValue(JSONValue::Object{})};
  ApprovalCard card = model.approvals()->propose(action);
  const auto bot = model.bot(conversation->coordinatorID);
  model.append(ApprovalTurn{card, ApprovalTurn::Outcome::pending(), AppModel::summary(action, bot ? bot->displayName() : "")},
               *id);
}

void AgentFixture::holdBots() {
  if (!shell_) return;
  shell_->harness().transport->gate = OneShot<void>();
}

void AgentFixture::releaseBots() {
  if (!shell_ || !shell_->harness().transport->gate) return;
  OneShot<void> gate = *shell_->harness().transport->gate;
  shell_->harness().transport->gate.reset();
  gate.setValue();
}

void AgentFixture::reportSubtask(const QString &subtaskId, int worker, const QString &status) {
  if (!shell_) return;
  auto &model = shell_->harness().app->model();
  const auto bots = model.activeBots();
  const QUuid bot = worker >= 0 && static_cast<std::size_t>(worker) < bots.size() ? bots[static_cast<std::size_t>(worker)].id() : QUuid();
  const QUuid run = model.activeRun() && model.activeRun()->runID ? *model.activeRun()->runID : QUuid::createUuid();
  const auto kind = statusOf(status);
  if (kind == SubtaskStatus::running) {
    model.handle(RunEvent::subtaskStarted(run, subtaskId.toStdString(), bot));
  } else {
    model.handle(RunEvent::subtaskFinished(run, subtaskId.toStdString(), bot, kind, 10));
  }
}

void AgentFixture::setNotice(const QString &text) {
  if (shell_) shell_->harness().app->model().setNotice(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

QString AgentFixture::screenshot(QQuickItem *item, const QString &name) const {
  if (!item || !item->window()) return {};
  QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
  dir.mkpath(QStringLiteral("."));
  const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
  return item->window()->grabWindow().save(path) ? path : QString();
}
