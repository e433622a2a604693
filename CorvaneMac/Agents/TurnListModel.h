#pragma once

// One conversation's transcript as a list model for the conversation screen.

#include "Agents/AgentListModels.h"
#include "Agents/AppModel.h"

#include <QPointer>
#include <QString>

namespace corvane {

/// One conversation's transcript, chosen by `conversationId` over the model in `source`. Roles:
/// id, kind ("user", "answer", "reply", "approval", "failure", "stopped"), text, botName, at,
/// approvalId, digest, prompt, tool, summary, outcome, outcomeMessage.
class TurnListModel final : public StableListModel {
  Q_OBJECT
  Q_PROPERTY(corvane::AppModel *source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QString conversationId READ conversationId WRITE setConversationId NOTIFY conversationIdChanged)

public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    KindRole,
    TextRole,
    BotNameRole,
    AtRole,
    ApprovalIdRole,
    DigestRole,
    PromptRole,
    SummaryRole,
    OutcomeRole,
    OutcomeMessageRole,
    ToolRole,
  };
  explicit TurnListModel(QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  AppModel *source() const { return source_; }
  void setSource(AppModel *source);
  QString conversationId() const { return conversationID_.isNull() ? QString() : conversationID_.toString(QUuid::WithoutBraces).toUpper(); }
  void setConversationId(const QString &id);
  void setConversation(const QUuid &id);

Q_SIGNALS:
  void sourceChanged();
  void conversationIdChanged();

private:
  void refill();
  void turnsAppended(const QUuid &conversationID);
  void turnChanged(const QUuid &conversationID, int row);

  QPointer<AppModel> source_;
  QUuid conversationID_;
  std::vector<agentchat::ChatTurn> rows_;
  QMetaObject::Connection appended_;
  QMetaObject::Connection changed_;
  QMetaObject::Connection destroyed_;
};

} // namespace corvane
