#pragma once

// The new-conversation sheet's own state, made anew for every presentation: the chosen
// coordinator, the bots switched on as workers and whether the choice was seeded. Seeding runs
// once, when the sheet comes on screen: the primary coordinator while it is an active bot, else
// the first candidate, with every other candidate as a worker. The candidate lists are read live
// from the model; chosen ids of bots that left the roster stay and the model sorts them out at
// the start.

#include "Agents/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace corvane {

class NewConversationState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// The bots offered as coordinator and as workers: the model's active bots.
  Q_PROPERTY(QAbstractItemModel *candidates READ candidates NOTIFY modelChanged FINAL)
  /// The chosen coordinator's id; empty for none.
  Q_PROPERTY(QString coordinatorId READ coordinatorId WRITE setCoordinatorId NOTIFY coordinatorIdChanged FINAL)
  /// The row of the chosen coordinator among the candidates; -1 when it is none of them.
  Q_PROPERTY(int coordinatorRow READ coordinatorRow NOTIFY coordinatorRowChanged FINAL)
  /// The ids switched on as workers, in no meaningful order.
  Q_PROPERTY(QStringList workerIds READ workerIds NOTIFY workerIdsChanged FINAL)
  Q_PROPERTY(bool seeded READ seeded NOTIFY seededChanged FINAL)
  /// A coordinator is chosen and at least one worker is switched on.
  Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged FINAL)

public:
  explicit NewConversationState(QObject *parent = nullptr);
  ~NewConversationState() override;

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  QAbstractItemModel *candidates() const { return model_ ? model_->activeBotList() : nullptr; }
  QString coordinatorId() const;
  void setCoordinatorId(const QString &id);
  int coordinatorRow() const { return coordinatorRow_; }
  QStringList workerIds() const;
  bool seeded() const { return seeded_; }
  bool canStart() const { return coordinator_.has_value() && !workers_.empty(); }

  const std::optional<QUuid> &coordinator() const { return coordinator_; }
  const std::vector<QUuid> &workers() const { return workers_; }

  /// Fills both choices from the current roster, the first time only.
  Q_INVOKABLE void seed();
  Q_INVOKABLE bool isWorker(const QString &botId) const;
  Q_INVOKABLE void setWorker(const QString &botId, bool on);
  /// Hands the choice to the model when a coordinator is chosen, then asks to be dismissed in
  /// every case.
  Q_INVOKABLE void start();

Q_SIGNALS:
  void modelChanged();
  void coordinatorIdChanged();
  void coordinatorRowChanged();
  void workerIdsChanged();
  void seededChanged();
  void canStartChanged();
  /// The sheet is to close.
  void dismissed();

private:
  void setCoordinator(std::optional<QUuid> id);
  void setWorkers(std::vector<QUuid> ids);
  void updateCoordinatorRow();

  QPointer<AppModel> model_;
  QMetaObject::Connection rosterChanged_;
  std::optional<QUuid> coordinator_;
  std::vector<QUuid> workers_;
  bool seeded_ = false;
  int coordinatorRow_ = -1;
};

} // namespace corvane
