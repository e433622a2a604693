/*
 * Keeps the selected conversation's transcript and the `hasSelection` and `showsPills` flags in
 * step with the model. `setModel` rebinds every signal through `attach()`, which also points the
 * turn list at the model and recomputes the selection at once. `updateSelection` runs when the
 * selection or the conversation list changes, and it always ends by re-evaluating `showsPills`.
 * That flag also follows the active run and the pill count. An append to the shown conversation
 * emits `followRequested`.
 */
#include "AgentConversationState.h"

#include <algorithm>

namespace corvane {

AgentConversationState::AgentConversationState(QObject *parent) : QObject(parent), turns_(new TurnListModel(this)) {}

AgentConversationState::~AgentConversationState() {
  for (const auto &connection : connections_) QObject::disconnect(connection);
}

void AgentConversationState::setModel(AppModel *model) {
  if (model_ == model) return;
  model_ = model;
  attach();
  Q_EMIT modelChanged();
}

void AgentConversationState::attach() {
  // The old connections go first, so a previous model's signals no longer reach this object after
  // a switch.
  for (const auto &connection : connections_) QObject::disconnect(connection);
  connections_.clear();
  turns_->setSource(model_);
  if (model_) {
    connections_ << connect(model_, &AppModel::selectedConversationIDChanged, this, &AgentConversationState::updateSelection);
    connections_ << connect(model_, &AppModel::conversationsChanged, this, &AgentConversationState::updateSelection);
    connections_ << connect(model_, &AppModel::activeRunChanged, this, &AgentConversationState::updateShowsPills);
    connections_ << connect(model_->pillList(), &StableListModel::countChanged, this, &AgentConversationState::updateShowsPills);
    // Only an append to the shown conversation moves the view: a switch and a changed turn
    // (an approval's outcome) leave it where it is.
    connections_ << connect(model_, &AppModel::turnsAppended, this, [this](const QUuid &conversationID) {
      if (model_ && model_->selectedConversationID() == conversationID) Q_EMIT followRequested();
    });
  }
  // Runs even without a model, so `hasSelection` and `showsPills` fall back to false.
  updateSelection();
}

void AgentConversationState::updateSelection() {
  const auto selected = model_ ? model_->selectedConversationID() : std::nullopt;
  // Looked up in place: copying the conversation would copy its whole transcript on every append.
  const bool has = selected && std::any_of(model_->conversations().begin(), model_->conversations().end(),
                                           [&](const agentchat::Conversation &c) { return c.id == *selected; });
  // A null id clears the turn list when nothing is selected or the selected id is not in the
  // model's list.
  turns_->setConversation(has ? *selected : QUuid());
  if (hasSelection_ != has) {
    hasSelection_ = has;
    Q_EMIT hasSelectionChanged();
  }
  updateShowsPills();
}

void AgentConversationState::updateShowsPills() {
  bool shows = false;
  if (model_ && hasSelection_) {
    const auto &run = model_->activeRun();
    // The selected id is read without a check because this branch is entered only while
    // `hasSelection_` is true, and `updateSelection` sets that flag only for a present id.
    shows = run && run->conversationID == *model_->selectedConversationID() && model_->pillList()->count() > 0;
  }
  if (showsPills_ == shows) return;
  showsPills_ = shows;
  Q_EMIT showsPillsChanged();
}

QString AgentConversationState::stoppedAtText(const QDateTime &at, const QLocale &locale, const QTimeZone &zone) {
  // The time is converted to the zone before `time()` is taken, so the label shows that zone's
  // clock time and drops the date.
  return QStringLiteral("Stopped at ") + locale.toString(at.toTimeZone(zone).time(), QLocale::ShortFormat);
}

QString AgentConversationState::pillText(const QString &workerName, const QString &status) {
  QString word;
  // "running" reads "working" and "cancelled" reads "stopped"; any other status leaves the word
  // empty, giving for example "Worker · ".
  if (status == u"queued") word = QStringLiteral("queued");
  else if (status == u"running") word = QStringLiteral("working");
  else if (status == u"done") word = QStringLiteral("done");
  else if (status == u"failed") word = QStringLiteral("failed");
  else if (status == u"cancelled") word = QStringLiteral("stopped");
  return (workerName.isEmpty() ? QStringLiteral("Worker") : workerName) + QStringLiteral(" · ") + word;
}

} // namespace corvane
