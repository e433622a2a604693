#pragma once

// The list models the agent screens read: the roster, the conversations, one conversation's
// transcript and the chips of the run in progress. Every row carries a stable id, so a change
// reaches a view as the smallest edit: an appended turn is one inserted row, a changed outcome or
// chip one `dataChanged`, and nothing resets a list.

#include "Agents/ConversationRecords.h"
#include "BotProfile.h"

#include <QAbstractListModel>
#include <QString>

#include <algorithm>
#include <vector>

namespace corvane {

/// Shared edit operations over a vector of rows held by the subclass.
class StableListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

Q_SIGNALS:
  void countChanged();

protected:
  /// A top-level index inside `size` rows.
  static bool isRow(const QModelIndex &index, std::size_t size) {
    return index.isValid() && !index.parent().isValid() && index.row() >= 0 && static_cast<std::size_t>(index.row()) < size;
  }

  template <typename Row>
  void appendRow(std::vector<Row> &rows, Row row) {
    const int at = static_cast<int>(rows.size());
    beginInsertRows({}, at, at);
    rows.push_back(std::move(row));
    endInsertRows();
    Q_EMIT countChanged();
  }

  /// Replaces row `at`; a view hears of it only when the row differs.
  template <typename Row>
  void changeRow(std::vector<Row> &rows, int at, Row row) {
    if (rows[static_cast<std::size_t>(at)] == row) return;
    rows[static_cast<std::size_t>(at)] = std::move(row);
    Q_EMIT dataChanged(index(at), index(at));
  }

  /// Makes `rows` equal to `next` by the fewest single-row edits: rows whose key is gone are
  /// removed, rows with a known key are moved into place and updated, new keys are inserted. When
  /// no key survives the whole list is swapped in one removal and one insertion.
  template <typename Row, typename KeyOf>
  void reconcile(std::vector<Row> &rows, std::vector<Row> next, KeyOf keyOf) {
    const auto before = rows.size();
    const auto inNext = [&](const Row &row) {
      return std::any_of(next.begin(), next.end(), [&](const Row &n) { return keyOf(n) == keyOf(row); });
    };
    if (std::none_of(rows.begin(), rows.end(), inNext)) {
      if (!rows.empty()) {
        beginRemoveRows({}, 0, static_cast<int>(rows.size()) - 1);
        rows.clear();
        endRemoveRows();
      }
      if (!next.empty()) {
        beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
        rows = std::move(next);
        endInsertRows();
      }
    } else {
      for (auto i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        if (inNext(rows[static_cast<std::size_t>(i)])) continue;
        beginRemoveRows({}, i, i);
        rows.erase(rows.begin() + i);
        endRemoveRows();
      }
      for (std::size_t i = 0; i < next.size(); ++i) {
        const auto at = static_cast<int>(i);
        if (i >= rows.size() || !(keyOf(rows[i]) == keyOf(next[i]))) {
          const auto found = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(std::min(i, rows.size())), rows.end(),
                                          [&](const Row &row) { return keyOf(row) == keyOf(next[i]); });
          if (found == rows.end()) {
            beginInsertRows({}, at, at);
            rows.insert(rows.begin() + at, next[i]);
            endInsertRows();
            continue;
          }
          const auto from = static_cast<int>(found - rows.begin());
          beginMoveRows({}, from, from, {}, at);
          Row moved = std::move(*found);
          rows.erase(found);
          rows.insert(rows.begin() + at, std::move(moved));
          endMoveRows();
        }
        changeRow(rows, at, next[i]);
      }
    }
    if (rows.size() != before) Q_EMIT countChanged();
  }
};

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
