/*
 * Turns the model's inspected delegation trace into the inspector's text values and worker rows.
 * `setModel` connects to `inspectedTraceChanged` and rebuilds at once. `rebuild` builds a
 * `ChatPropertiesModel` from the trace when there is one, converts each worker span into a `Row`
 * and hands the rows to the worker list keyed by subtask id. It emits `changed` only when the
 * built model differs from the kept one. The coordinator getters read the kept model and give
 * empty strings while no trace is inspected.
 */
#include "ChatPropertiesState.h"

#include <array>
#include <charconv>

namespace corvane {

// MARK: - Worker rows

int ChatPropertiesWorkerList::rowCount(const QModelIndex &parent) const {
  // The list is flat: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatPropertiesWorkerList::data(const QModelIndex &index, int role) const {
  // An index outside the rows gives an empty `QVariant`.
  if (!isRow(index, rows_.size())) return {};
  const Row &row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case SubtaskIdRole: return row.subtaskID;
  // `DisplayRole` falls through to the name, so a plain view shows the worker's name.
  case Qt::DisplayRole:
  case NameRole: return row.name;
  case StatusRole: return row.status;
  case ProviderRole: return row.provider;
  case LatencyRole: return row.latency;
  default: return {};
  }
}

QHash<int, QByteArray> ChatPropertiesWorkerList::roleNames() const {
  return {{SubtaskIdRole, "subtaskId"}, {NameRole, "name"}, {StatusRole, "status"}, {ProviderRole, "provider"},
          {LatencyRole, "latency"}};
}

void ChatPropertiesWorkerList::setRows(std::vector<Row> rows) {
  // The key given is the subtask id, so rows are told apart by it when the new list replaces the
  // old.
  reconcile(rows_, std::move(rows), [](const Row &row) { return row.subtaskID; });
}

// MARK: - State

ChatPropertiesState::ChatPropertiesState(QObject *parent) : QObject(parent), workers_(new ChatPropertiesWorkerList(this)) {}

void ChatPropertiesState::setModel(AppModel *model) {
  if (model_ == model) return;
  QObject::disconnect(traceChanged_);
  model_ = model;
  if (model) traceChanged_ = connect(model, &AppModel::inspectedTraceChanged, this, &ChatPropertiesState::rebuild);
  rebuild();
  Q_EMIT modelChanged();
}

void ChatPropertiesState::rebuild() {
  std::optional<ChatPropertiesModel> built;
  if (model_) {
    if (const auto trace = model_->inspectedTrace()) built = ChatPropertiesModel::build(*trace, {}, {});
  }
  std::vector<ChatPropertiesWorkerList::Row> rows;
  if (built) {
    for (const auto &span : built->workers) rows.push_back(rowOf(span));
  }
  // Compared before `properties_` is replaced. `changed` fires only on a real difference, while
  // the worker list receives its rows on every rebuild.
  const bool same = built == properties_;
  properties_ = std::move(built);
  workers_->setRows(std::move(rows));
  if (!same) Q_EMIT changed();
}

QString ChatPropertiesState::coordinatorName() const {
  return properties_ ? QString::fromStdString(properties_->coordinator.botName) : QString();
}

QString ChatPropertiesState::coordinatorProvider() const {
  return properties_ ? QString::fromStdString(properties_->coordinator.providerLabel) : QString();
}

QString ChatPropertiesState::planning() const {
  return properties_ ? milliseconds(properties_->coordinator.planLatencyMS) : QString();
}

QString ChatPropertiesState::synthesis() const {
  return properties_ ? milliseconds(properties_->coordinator.synthesisLatencyMS) : QString();
}

QString ChatPropertiesState::milliseconds(std::int64_t value) {
  std::array<char, 24> digits{};
  // 24 characters hold any 64-bit value in decimal (at most 19 digits and a sign); for example,
  // 1500 becomes "1500 ms" with no grouping.
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return QString::fromLatin1(digits.data(), static_cast<qsizetype>(end - digits.data())) + QStringLiteral(" ms");
}

QString ChatPropertiesState::statusLabel(SubtaskStatus status) {
  switch (status) {
  case SubtaskStatus::queued: return QStringLiteral("Queued");
  case SubtaskStatus::running: return QStringLiteral("Running");
  case SubtaskStatus::done: return QStringLiteral("Done");
  case SubtaskStatus::failed: return QStringLiteral("Failed");
  case SubtaskStatus::cancelled: return QStringLiteral("Stopped");
  }
  // Reached only for a value outside the listed cases, which gets an empty label.
  return {};
}

ChatPropertiesWorkerList::Row ChatPropertiesState::rowOf(const ChatPropertiesModel::WorkerSpan &span) {
  // A span with an empty bot name and no latency gives the name "Not assigned" and an empty
  // latency.
  return {QString::fromStdString(span.subtaskID),
          span.botName.empty() ? QStringLiteral("Not assigned") : QString::fromStdString(span.botName),
          statusLabel(span.status), QString::fromStdString(span.providerLabel),
          span.latencyMS ? milliseconds(*span.latencyMS) : QString()};
}

} // namespace corvane
