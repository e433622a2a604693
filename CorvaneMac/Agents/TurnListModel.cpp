/*
 * Presents one conversation's turns from an AppModel as a flat list model read by role name.
 * setSource and setConversation rebuild the rows through refill. Between rebuilds, the source's
 * turnsAppended and turnChanged signals update rows_ in place, which relies on rows_ staying a
 * prefix of the source's turns. data answers id and kind for every turn, and answers other roles
 * according to which alternative the body holds.
 */
#include "Agents/TurnListModel.h"

#include "UUIDText.h"

#include <QDateTime>

namespace corvane {

using namespace agentchat;

namespace {

QString turnIdText(const QUuid &id) { return QString::fromStdString(uuidText(id)); }

QString outcomeName(ApprovalTurn::Outcome::Kind kind) {
  switch (kind) {
  case ApprovalTurn::Outcome::Kind::pending: return QStringLiteral("pending");
  case ApprovalTurn::Outcome::Kind::granted: return QStringLiteral("granted");
  case ApprovalTurn::Outcome::Kind::executed: return QStringLiteral("executed");
  case ApprovalTurn::Outcome::Kind::denied: return QStringLiteral("denied");
  case ApprovalTurn::Outcome::Kind::failed: return QStringLiteral("failed");
  }
  return {};
}

// Indexed by the alternative index of ChatTurn's body, so its order must match the variant's
// alternatives; KindRole reads it directly.
const char *const turnKinds[] = {"user", "answer", "reply", "approval", "failure", "stopped"};

} // namespace

// MARK: - Turns

TurnListModel::TurnListModel(QObject *parent) : StableListModel(parent) {}

int TurnListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

QVariant TurnListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, rows_.size())) return {};
  const ChatTurn &turn = rows_[static_cast<std::size_t>(index.row())];
  if (role == IdRole) return turnIdText(turn.id);
  if (role == KindRole) return QString::fromLatin1(turnKinds[turn.body.index()]);
  // Each body kind answers only its own roles, and any role it does not handle falls through to an
  // empty QVariant. For approvals, Qt::DisplayRole shows the summary.
  return std::visit(
      [role](const auto &body) -> QVariant {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, ChatTurn::User>) {
          if (role == TextRole || role == Qt::DisplayRole) return QString::fromStdString(body.text);
        } else if constexpr (std::is_same_v<T, ChatTurn::Answer>) {
          if (role == TextRole || role == Qt::DisplayRole) return QString::fromStdString(body.text);
        } else if constexpr (std::is_same_v<T, ChatTurn::Reply>) {
          if (role == TextRole || role == Qt::DisplayRole) return QString::fromStdString(body.text);
          if (role == BotNameRole) return QString::fromStdString(body.botName);
        } else if constexpr (std::is_same_v<T, ApprovalTurn>) {
          switch (role) {
          case ApprovalIdRole: return turnIdText(body.card.id);
          case DigestRole: return QString::fromStdString(body.card.digest);
          // An action with no prompt text yields an empty string rather than an invalid value.
          case PromptRole: return QString::fromStdString(body.card.action.promptText().value_or(std::string()));
          case ToolRole: return QString::fromStdString(body.card.action.tool);
          case Qt::DisplayRole:
          case SummaryRole: return QString::fromStdString(body.summary);
          case OutcomeRole: return outcomeName(body.outcome.kind);
          case OutcomeMessageRole: return QString::fromStdString(body.outcome.message);
          default: break;
          }
        } else if constexpr (std::is_same_v<T, ChatTurn::Failure>) {
          if (role == TextRole || role == Qt::DisplayRole) return QString::fromStdString(body.message);
        } else if constexpr (std::is_same_v<T, ChatTurn::Stopped>) {
          if (role == AtRole) {
            // duration_cast truncates toward zero, so a stop 1,500 microseconds after the epoch
            // reads as 1 ms; the result is a UTC QDateTime.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(body.at.time_since_epoch()).count();
            return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
          }
        }
        return {};
      },
      turn.body);
}

QHash<int, QByteArray> TurnListModel::roleNames() const {
  return {{IdRole, "turnId"},          {KindRole, "kind"},     {TextRole, "text"},       {BotNameRole, "botName"},
          {AtRole, "at"},              {ApprovalIdRole, "approvalId"}, {DigestRole, "digest"}, {PromptRole, "prompt"},
          {SummaryRole, "summary"},    {OutcomeRole, "outcome"}, {OutcomeMessageRole, "outcomeMessage"},
          {ToolRole, "tool"}};
}

void TurnListModel::setSource(AppModel *source) {
  if (source_ == source) return;
  // Drops the old source's connections before storing the new one, so a former source's signals no
  // longer reach this model.
  QObject::disconnect(appended_);
  QObject::disconnect(changed_);
  QObject::disconnect(destroyed_);
  source_ = source;
  if (source) {
    appended_ = connect(source, &AppModel::turnsAppended, this, &TurnListModel::turnsAppended);
    changed_ = connect(source, &AppModel::turnChanged, this, &TurnListModel::turnChanged);
    // When the source is destroyed, the list empties through refill, because a null source yields
    // no turns.
    destroyed_ = connect(source, &QObject::destroyed, this, [this] {
      source_ = nullptr;
      refill();
    });
  }
  refill();
  Q_EMIT sourceChanged();
}

void TurnListModel::setConversationId(const QString &id) {
  // An empty or unparsable id becomes the null QUuid; for example "not-a-uuid" selects no
  // conversation and leaves zero rows.
  setConversation(id.isEmpty() ? QUuid() : parseUUIDText(id.toStdString()).value_or(QUuid()));
}

void TurnListModel::setConversation(const QUuid &id) {
  if (conversationID_ == id) return;
  conversationID_ = id;
  refill();
  Q_EMIT conversationIdChanged();
}

void TurnListModel::refill() {
  std::vector<ChatTurn> turns;
  if (source_ && !conversationID_.isNull()) {
    if (auto conversation = source_->conversation(conversationID_)) turns = std::move(conversation->turns);
  }
  // turns stays empty when there is no source or no conversation; the new turns go to reconcile
  // keyed by each turn's id.
  reconcile(rows_, std::move(turns), [](const ChatTurn &turn) { return turn.id; });
}

void TurnListModel::turnsAppended(const QUuid &conversationID) {
  if (conversationID != conversationID_ || !source_) return;
  for (const auto &conversation : source_->conversations()) {
    if (conversation.id != conversationID) continue;
    // Appends only the source turns past the current row count: with 3 rows and 5 source turns,
    // turns 3 and 4 are added; a source with fewer turns adds none.
    for (std::size_t i = rows_.size(); i < conversation.turns.size(); ++i) appendRow(rows_, conversation.turns[i]);
    return;
  }
}

void TurnListModel::turnChanged(const QUuid &conversationID, int row) {
  // row must lie inside rows_ and, below, inside the source's turns, so a change to a row not yet
  // appended is dropped.
  if (conversationID != conversationID_ || !source_ || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  for (const auto &conversation : source_->conversations()) {
    if (conversation.id != conversationID) continue;
    if (static_cast<std::size_t>(row) < conversation.turns.size()) changeRow(rows_, row, conversation.turns[static_cast<std::size_t>(row)]);
    return;
  }
}

} // namespace corvane
