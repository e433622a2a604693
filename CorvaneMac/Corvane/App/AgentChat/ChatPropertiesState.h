#pragma once

// The chat-properties inspector's rows, built afresh from the inspected answer's delegation trace
// each time the model reports another trace: the coordinator's four values and one row per worker
// subtask. Nothing is kept beyond the rows shown.

#include "Agents/AppModel.h"
#include "ChatPropertiesModel.h"
#include "StableListModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace corvane {

/// One worker row as the inspector shows it (roles subtaskId, name, status, provider, latency;
/// provider and latency are empty when the span has none).
class ChatPropertiesWorkerList final : public StableListModel {
  Q_OBJECT

public:
  enum Role { SubtaskIdRole = Qt::UserRole + 1, NameRole, StatusRole, ProviderRole, LatencyRole };
  struct Row {
    QString subtaskID;
    QString name;
    QString status;
    QString provider;
    QString latency;
    bool operator==(const Row &) const = default;
  };
  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setRows(std::vector<Row> rows);
  const std::vector<Row> &rows() const { return rows_; }

private:
  std::vector<Row> rows_;
};

class ChatPropertiesState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// An answer with its trace is inspected.
  Q_PROPERTY(bool hasTrace READ hasTrace NOTIFY changed FINAL)
  Q_PROPERTY(QString coordinatorName READ coordinatorName NOTIFY changed FINAL)
  Q_PROPERTY(QString coordinatorProvider READ coordinatorProvider NOTIFY changed FINAL)
  /// "<n> ms" of planning and of synthesis.
  Q_PROPERTY(QString planning READ planning NOTIFY changed FINAL)
  Q_PROPERTY(QString synthesis READ synthesis NOTIFY changed FINAL)
  Q_PROPERTY(QAbstractItemModel *workers READ workers CONSTANT FINAL)

public:
  explicit ChatPropertiesState(QObject *parent = nullptr);

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  bool hasTrace() const { return properties_.has_value(); }
  QString coordinatorName() const;
  QString coordinatorProvider() const;
  QString planning() const;
  QString synthesis() const;
  ChatPropertiesWorkerList *workers() const { return workers_; }

  /// Whole milliseconds as plain digits without grouping, then " ms".
  static QString milliseconds(std::int64_t value);
  /// "Queued", "Running", "Done", "Failed" or "Stopped".
  static QString statusLabel(SubtaskStatus status);
  static ChatPropertiesWorkerList::Row rowOf(const ChatPropertiesModel::WorkerSpan &span);

Q_SIGNALS:
  void modelChanged();
  void changed();

private:
  void rebuild();

  QPointer<AppModel> model_;
  QMetaObject::Connection traceChanged_;
  std::optional<ChatPropertiesModel> properties_;
  ChatPropertiesWorkerList *workers_;
};

} // namespace corvane
