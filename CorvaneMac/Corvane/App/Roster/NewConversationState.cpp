/*
 * Keeps the new-conversation sheet's coordinator and worker choices as UUIDs and shows them to QML
 * as text ids. Each setter compares canStart before and after, so canStartChanged fires only when
 * that value flips. The coordinator's row is recomputed whenever the coordinator or the model's
 * active bots change. seed fills both choices once, and start hands them to the model and always
 * asks for dismissal.
 */
#include "NewConversationState.h"

#include "UUIDText.h"

#include <algorithm>

namespace corvane {

namespace {

// An empty text is no id; any other text goes to parseUUIDText, and its result decides.
std::optional<QUuid> idOf(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  return parseUUIDText(text.toStdString());
}

QString textOf(const QUuid &id) { return QString::fromStdString(uuidText(id)); }

} // namespace

NewConversationState::NewConversationState(QObject *parent) : QObject(parent) {}

NewConversationState::~NewConversationState() { QObject::disconnect(rosterChanged_); }

void NewConversationState::setModel(AppModel *model) {
  if (model_ == model) return;
  QObject::disconnect(rosterChanged_);
  model_ = model;
  // Only one roster connection is held because the old one was dropped above, so switching models
  // never leaves the state following two rosters.
  if (model) rosterChanged_ = connect(model, &AppModel::activeBotsChanged, this, &NewConversationState::updateCoordinatorRow);
  updateCoordinatorRow();
  Q_EMIT modelChanged();
}

QString NewConversationState::coordinatorId() const { return coordinator_ ? textOf(*coordinator_) : QString(); }

void NewConversationState::setCoordinatorId(const QString &id) { setCoordinator(idOf(id)); }

QStringList NewConversationState::workerIds() const {
  QStringList ids;
  for (const auto &id : workers_) ids << textOf(id);
  return ids;
}

void NewConversationState::setCoordinator(std::optional<QUuid> id) {
  if (coordinator_ == id) return;
  const bool could = canStart();
  coordinator_ = id;
  Q_EMIT coordinatorIdChanged();
  updateCoordinatorRow();
  if (could != canStart()) Q_EMIT canStartChanged();
}

void NewConversationState::setWorkers(std::vector<QUuid> ids) {
  if (workers_ == ids) return;
  const bool could = canStart();
  workers_ = std::move(ids);
  Q_EMIT workerIdsChanged();
  if (could != canStart()) Q_EMIT canStartChanged();
}

void NewConversationState::updateCoordinatorRow() {
  int row = -1;
  if (model_ && coordinator_) {
    const auto candidates = model_->coordinatorCandidates();
    // The row is the coordinator's index in coordinatorCandidates; a coordinator no longer among
    // them gives -1.
    const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const BotProfile &b) { return b.id() == *coordinator_; });
    if (found != candidates.end()) row = static_cast<int>(found - candidates.begin());
  }
  if (coordinatorRow_ == row) return;
  coordinatorRow_ = row;
  Q_EMIT coordinatorRowChanged();
}

void NewConversationState::seed() {
  if (seeded_) return;
  // The state is marked seeded before the model check, so a seed with no model also counts and
  // later calls do nothing.
  seeded_ = true;
  Q_EMIT seededChanged();
  if (!model_) return;
  const auto candidates = model_->coordinatorCandidates();
  std::optional<QUuid> chosen;
  if (const auto &primary = model_->primaryCoordinatorID()) {
    if (std::any_of(candidates.begin(), candidates.end(), [&](const BotProfile &b) { return b.id() == *primary; })) chosen = primary;
  }
  // Example: candidates A, B, C with primary B choose B; with no primary, or one not among the
  // candidates, they choose A.
  if (!chosen && !candidates.empty()) chosen = candidates.front().id();
  std::vector<QUuid> workers;
  for (const auto &bot : model_->workerCandidates()) {
    // Every worker candidate except the chosen coordinator becomes a worker; with no coordinator
    // chosen, all of them do.
    if (bot.id() != chosen) workers.push_back(bot.id());
  }
  setCoordinator(chosen);
  setWorkers(std::move(workers));
}

bool NewConversationState::isWorker(const QString &botId) const {
  const auto id = idOf(botId);
  return id && std::find(workers_.begin(), workers_.end(), *id) != workers_.end();
}

void NewConversationState::setWorker(const QString &botId, bool on) {
  const auto id = idOf(botId);
  if (!id) return;
  std::vector<QUuid> next = workers_;
  const auto found = std::find(next.begin(), next.end(), *id);
  // Switching on an id that is already on, or off one that is not on, leaves the list equal, and
  // setWorkers then emits nothing.
  if (on && found == next.end()) next.push_back(*id);
  if (!on && found != next.end()) next.erase(found);
  setWorkers(std::move(next));
}

void NewConversationState::start() {
  // Without a model or a coordinator nothing starts, yet the sheet is still dismissed.
  if (model_ && coordinator_) model_->startConversation(*coordinator_, workers_);
  Q_EMIT dismissed();
}

} // namespace corvane
