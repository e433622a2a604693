#pragma once

// The list models the agent screens read: the roster, the conversations, one conversation's
// transcript and the chips of the run in progress. Every row carries a stable id, so a change
// reaches a view as the smallest edit: an appended turn is one inserted row, a changed outcome or
// chip one `dataChanged`, and nothing resets a list.

#include "Agents/ConversationRecords.h"
#include "BotProfile.h"
#include "StableListModel.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace corvane {

/// Roster bots in roster order (roles id, name, kind, providerLabel, archived).
class BotListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, KindRole, ProviderLabelRole, ArchivedRole };
  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setBots(std::vector<BotProfile> bots);
  const std::vector<BotProfile> &bots() const { return rows_; }

private:
  std::vector<BotProfile> rows_;
};

/// Conversations, newest first (roles id, title, coordinatorId, workerCount, turnCount).
class ConversationListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { IdRole = Qt::UserRole + 1, TitleRole, CoordinatorIdRole, WorkerCountRole, TurnCountRole };
  struct Row {
    QUuid id;
    std::string title;
    QUuid coordinatorID;
    int workerCount = 0;
    int turnCount = 0;
    bool operator==(const Row &) const = default;
  };
  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  static Row rowOf(const agentchat::Conversation &conversation);
  void prepend(const agentchat::Conversation &conversation);
  void update(int at, const agentchat::Conversation &conversation) { changeRow(rows_, at, rowOf(conversation)); }

private:
  std::vector<Row> rows_;
};

/// The chips of the run in progress, in first-report order (roles id, workerName, status).
class WorkerPillListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { IdRole = Qt::UserRole + 1, WorkerNameRole, StatusRole };
  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setPills(std::vector<agentchat::WorkerPill> pills);

private:
  std::vector<agentchat::WorkerPill> rows_;
};

} // namespace corvane
