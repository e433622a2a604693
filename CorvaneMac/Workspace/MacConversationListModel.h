#pragma once

// The recent stored conversations of the current scope as a list model, newest first.

#include "Chats/ChatHistoryRecords.h"

#include <QAbstractListModel>

#include <vector>

namespace corvane {

class MacConversationListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { IdRole = Qt::UserRole + 1, TitleRole, BotIDRole, ScopeIDRole, UpdatedAtRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(conversations_.size());
  }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(conversations_.size()); }
  const std::vector<StoredConversation> &conversations() const { return conversations_; }
  /// Replaces the list (a reload from the store); nothing happens when it is equal.
  void setConversations(std::vector<StoredConversation> conversations);

Q_SIGNALS:
  void countChanged();

private:
  std::vector<StoredConversation> conversations_;
};

} // namespace corvane
