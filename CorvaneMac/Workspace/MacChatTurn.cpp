#include "Workspace/MacChatTurn.h"

namespace corvane {

namespace {
// Between a failed reply's text and its failure sentence in the stored body.
const QString failureSeparator = QStringLiteral("\n\n");
} // namespace

QString storedReplyBody(const MacChatTurn &turn) {
  if (turn.failureText.isEmpty()) return turn.text;
  if (turn.text.isEmpty()) return turn.failureText;
  return turn.text + failureSeparator + turn.failureText;
}

void restoreFailedReply(MacChatTurn &turn, QString body) {
  // A body without the separator is a reply that failed before any text: the sentence is its text.
  const qsizetype cut = body.lastIndexOf(failureSeparator);
  if (cut <= 0) {
    turn.text = std::move(body);
    turn.failureText.clear();
    return;
  }
  turn.failureText = body.mid(cut + failureSeparator.size());
  body.truncate(cut);
  turn.text = std::move(body);
}

QVariant MacTurnListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= turns_.size()) return {};
  const MacChatTurn &turn = turns_[index.row()];
  switch (role) {
  case IdRole: return turn.id.toString(QUuid::WithoutBraces).toUpper();
  case IsUserRole: return turn.isUser;
  case Qt::DisplayRole:
  case TextRole: return turn.text;
  case ReceiptRole: return turn.receipt ? QVariant::fromValue(*turn.receipt) : QVariant();
  case IsStreamingRole: return turn.isStreaming;
  case FailedRole: return turn.failed;
  case StoppedRole: return turn.stopped;
  case ReceiptIDRole: return turn.receiptID ? QVariant(*turn.receiptID) : QVariant();
  case FailureTextRole: return turn.failureText;
  default: return {};
  }
}

QHash<int, QByteArray> MacTurnListModel::roleNames() const {
  return {{IdRole, "turnID"},         {IsUserRole, "isUser"}, {TextRole, "text"},       {ReceiptRole, "receipt"},
          {IsStreamingRole, "isStreaming"}, {FailedRole, "failed"}, {StoppedRole, "stopped"}, {ReceiptIDRole, "receiptID"},
          {FailureTextRole, "failureText"}};
}

void MacTurnListModel::setTurns(QList<MacChatTurn> turns) {
  if (turns == turns_) return;
  const bool countMoves = turns.size() != turns_.size();
  beginResetModel();
  turns_ = std::move(turns);
  endResetModel();
  if (countMoves) Q_EMIT countChanged();
}

void MacTurnListModel::append(MacChatTurn turn) {
  const int row = int(turns_.size());
  beginInsertRows({}, row, row);
  turns_.append(std::move(turn));
  endInsertRows();
  Q_EMIT countChanged();
}

int MacTurnListModel::indexOf(const QUuid &id) const {
  for (qsizetype row = turns_.size() - 1; row >= 0; --row) {
    if (turns_[row].id == id) return int(row);
  }
  return -1;
}

bool MacTurnListModel::replace(const MacChatTurn &turn) {
  const int row = indexOf(turn.id);
  if (row < 0) return false;
  MacChatTurn &current = turns_[row];
  QList<int> roles;
  if (current.isUser != turn.isUser) roles.append(IsUserRole);
  if (current.text != turn.text) roles.append({Qt::DisplayRole, TextRole});
  if (current.receipt != turn.receipt) roles.append(ReceiptRole);
  if (current.isStreaming != turn.isStreaming) roles.append(IsStreamingRole);
  if (current.failed != turn.failed) roles.append(FailedRole);
  if (current.stopped != turn.stopped) roles.append(StoppedRole);
  if (current.receiptID != turn.receiptID) roles.append(ReceiptIDRole);
  if (current.failureText != turn.failureText) roles.append(FailureTextRole);
  if (roles.isEmpty()) return true;
  current = turn;
  const QModelIndex changed = index(row);
  Q_EMIT dataChanged(changed, changed, roles);
  return true;
}

bool MacTurnListModel::appendText(const QUuid &id, const QString &piece) {
  const int row = indexOf(id);
  if (row < 0) return false;
  turns_[row].text.append(piece);
  Q_EMIT textAppended(row);
  const QModelIndex changed = index(row);
  Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole, TextRole});
  return true;
}

} // namespace corvane
