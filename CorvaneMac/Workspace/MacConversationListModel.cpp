#include "Workspace/MacConversationListModel.h"

#include <QDateTime>

namespace corvane {

QVariant MacConversationListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= conversations_.size()) return {};
  const StoredConversation &conversation = conversations_[std::size_t(index.row())];
  switch (role) {
  case IdRole: return QString::fromStdString(conversation.id);
  case Qt::DisplayRole:
  case TitleRole: return QString::fromStdString(conversation.title);
  case BotIDRole: return QString::fromStdString(conversation.botID);
  case ScopeIDRole: return QString::fromStdString(conversation.scopeID);
  case UpdatedAtRole: return QDateTime::fromMSecsSinceEpoch(chatMillis(conversation.updatedAt), Qt::UTC);
  default: return {};
  }
}

QHash<int, QByteArray> MacConversationListModel::roleNames() const {
  return {{IdRole, "conversationID"}, {TitleRole, "title"}, {BotIDRole, "botID"}, {ScopeIDRole, "scopeID"},
          {UpdatedAtRole, "updatedAt"}};
}

void MacConversationListModel::setConversations(std::vector<StoredConversation> conversations) {
  reconcile(conversations_, std::move(conversations), [](const StoredConversation &row) { return row.id; });
}

} // namespace corvane
