/*
 * Exposes roster bots, conversation summaries and the current run's worker chips to views through
 * named roles. Each model keeps its rows in a vector. Its data() checks the index with isRow and
 * maps each role to one row field, and Qt::DisplayRole shares the name or title branch. Bots and
 * pills are replaced as whole lists through reconcile, keyed by id. Conversations gain one
 * prepended row at a time, or change one row in place through update.
 */
#include "Agents/AgentListModels.h"

#include "Platform/QtText.h"
#include "UUIDText.h"

namespace corvane {

using namespace agentchat;

namespace {

// Id roles return this text form of the QUuid rather than a QUuid variant, so views compare ids as
// strings.
QString idText(const QUuid &id) { return QString::fromStdString(uuidText(id)); }

} // namespace

// MARK: - Bots

int BotListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

QVariant BotListModel::data(const QModelIndex &index, int role) const {
  // An index that isRow rejects for the current row count yields an empty QVariant for every role.
  if (!isRow(index, rows_.size())) return {};
  const BotProfile &bot = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case IdRole: return idText(bot.id());
  // DisplayRole falls through to the name, so a plain view that asks only for display text still
  // shows each bot.
  case Qt::DisplayRole:
  case NameRole: return QString::fromStdString(bot.displayName());
  case KindRole: return qtText(bot.kind().kindIdentifier());
  case ProviderLabelRole: return QString::fromStdString(bot.providerLabel());
  case ArchivedRole: return bot.isArchived();
  default: return {};
  }
}

QHash<int, QByteArray> BotListModel::roleNames() const {
  // These byte names are what delegates bind to by name; a role left out here can still be read
  // from C++ by its number.
  return {{IdRole, "botId"}, {NameRole, "name"}, {KindRole, "kind"}, {ProviderLabelRole, "providerLabel"}, {ArchivedRole, "archived"}};
}

void BotListModel::setBots(std::vector<BotProfile> bots) {
  // The lambda gives reconcile the key it matches old and new rows by, so a bot keeps its row
  // across updates while its id is unchanged.
  reconcile(rows_, std::move(bots), [](const BotProfile &bot) { return bot.id(); });
}

// MARK: - Conversations

int ConversationListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, rows_.size())) return {};
  const Row &row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case IdRole: return idText(row.id);
  case Qt::DisplayRole:
  case TitleRole: return QString::fromStdString(row.title);
  case CoordinatorIdRole: return idText(row.coordinatorID);
  case WorkerCountRole: return row.workerCount;
  case TurnCountRole: return row.turnCount;
  default: return {};
  }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
  return {{IdRole, "conversationId"}, {TitleRole, "title"}, {CoordinatorIdRole, "coordinatorId"},
          {WorkerCountRole, "workerCount"}, {TurnCountRole, "turnCount"}};
}

ConversationListModel::Row ConversationListModel::rowOf(const Conversation &conversation) {
  // Only summary fields are copied, and the two counts are narrowed to int for QVariant; turn
  // bodies never enter this model.
  return Row{conversation.id, conversation.title, conversation.coordinatorID,
             static_cast<int>(conversation.workerIDs.size()), static_cast<int>(conversation.turns.size())};
}

void ConversationListModel::prepend(const Conversation &conversation) {
  // The begin and end calls must bracket the vector insert so attached views shift their rows down
  // by one instead of reloading.
  beginInsertRows({}, 0, 0);
  rows_.insert(rows_.begin(), rowOf(conversation));
  endInsertRows();
  // countChanged is emitted after the rows are final, so a listener reading rowCount sees the new
  // size.
  Q_EMIT countChanged();
}

// MARK: - Worker pills

int WorkerPillListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant WorkerPillListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, rows_.size())) return {};
  const WorkerPill &pill = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case IdRole: return QString::fromStdString(pill.id);
  case Qt::DisplayRole:
  case WorkerNameRole: return QString::fromStdString(pill.workerName);
  case StatusRole: {
    // The enum value indexes the raw-value table directly, so the table's order must match
    // SubtaskStatus's declaration order.
    const auto raw = EnumTraits<SubtaskStatus>::rawValues[static_cast<std::size_t>(pill.status)];
    return qtText(raw);
  }
  default: return {};
  }
}

QHash<int, QByteArray> WorkerPillListModel::roleNames() const {
  return {{IdRole, "subtaskId"}, {WorkerNameRole, "workerName"}, {StatusRole, "status"}};
}

void WorkerPillListModel::setPills(std::vector<WorkerPill> pills) {
  // Returning a reference lets reconcile compare subtask ids without copying each string.
  reconcile(rows_, std::move(pills), [](const WorkerPill &pill) -> const std::string & { return pill.id; });
}

} // namespace corvane
