#pragma once

// One turn of the router transcript, and the list model the chat screen shows. Rows are
// identified by the turn's id; a streamed piece of text changes only its own row.

#include "Workspace/MacReceiptDisplay.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

struct MacChatTurn {
  QUuid id;
  bool isUser = false;
  /// Grows while a reply streams.
  QString text;
  /// The verified receipt shown with a reply.
  std::optional<MacReceiptDisplay> receipt;
  bool isStreaming = false;
  /// The reply ended in an error.
  bool failed = false;
  /// The error's sentence when the reply failed after some text arrived: the text stays and the
  /// sentence is shown under it. A reply that failed before any text holds the sentence as its text.
  QString failureText;
  /// The reply was stopped by the user.
  bool stopped = false;
  /// The reply's receipt in the ledger, kept even when the receipt itself is not loaded.
  std::optional<QString> receiptID;

  bool operator==(const MacChatTurn &) const = default;
};

/// A failed reply's stored body: its text, then the failure sentence as the last paragraph.
QString storedReplyBody(const MacChatTurn &turn);
/// Splits a stored failed reply's body back into its text and its failure sentence.
void restoreFailedReply(MacChatTurn &turn, QString body);

/// The visible transcript as a list model. Replacing the whole list resets it; every other change
/// touches only the rows it concerns.
class MacTurnListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    IsUserRole,
    TextRole,
    ReceiptRole,
    IsStreamingRole,
    FailedRole,
    StoppedRole,
    ReceiptIDRole,
    FailureTextRole,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(turns_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(turns_.size()); }
  const QList<MacChatTurn> &turns() const { return turns_; }
  bool isEmpty() const { return turns_.isEmpty(); }

  /// Replaces the list; nothing happens when it is equal.
  void setTurns(QList<MacChatTurn> turns);
  void append(MacChatTurn turn);
  /// The row of the turn with `id`, or -1 (searched from the end, where replies stream).
  int indexOf(const QUuid &id) const;
  /// Replaces the turn with the same id; false when there is none. Only changed roles are announced.
  bool replace(const MacChatTurn &turn);
  /// Appends text to the turn with `id` in place; false when there is none.
  bool appendText(const QUuid &id, const QString &piece);

Q_SIGNALS:
  void countChanged();
  /// Comes just before the change of `row`'s text that `appendText` announces: that text only
  /// grew at its end.
  void textAppended(int row);

private:
  QList<MacChatTurn> turns_;
};

} // namespace corvane
