#pragma once

// The recent stored conversations of the current scope as a list model, newest first, rows
// identified by conversation id.

#include "Chats/ChatHistoryRecords.h"
#include "StableListModel.h"

#include <vector>

namespace corvane {

class MacConversationListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { IdRole = Qt::UserRole + 1, TitleRole, BotIDRole, ScopeIDRole, UpdatedAtRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(conversations_.size());
  }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<StoredConversation> &conversations() const { return conversations_; }
  /// Takes a reload from the store; only the rows that changed are announced.
  void setConversations(std::vector<StoredConversation> conversations);

private:
  std::vector<StoredConversation> conversations_;
};

} // namespace corvane
