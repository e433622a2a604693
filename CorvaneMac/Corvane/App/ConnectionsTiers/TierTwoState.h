#pragma once

// What the this-computer tier shows, computed from the workspace: one row per local engine of the
// catalog with the status the last probe gave it, the custom endpoint's add button, and the busy
// mark of "Refresh local runtimes". The tier keeps nothing else; the offline switch is the
// workspace's own setting.

#include "StableListModel.h"
#include "Corvane/App/BusyMarks.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <vector>

namespace corvane {

/// One local engine's row.
struct LocalEngineRow {
  QString id;
  QString title;
  QString blurb;
  QString monogram;
  /// The monogram's tone as its raw value ("c1" …).
  QString tone;
  /// The engine's status, or "Checking…" before a probe reported it.
  QString status;
  bool ready = false;
  /// What to do about an engine that runs but cannot answer yet; empty otherwise.
  QString notice{};

  bool operator==(const LocalEngineRow &) const = default;
};

/// The local engines' rows keyed by catalog id.
class LocalEngineRowModel : public StableListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the this-computer tier's state.")

public:
  enum Role { IdRole = Qt::UserRole + 1, TitleRole, BlurbRole, MonogramRole, ToneRole, StatusRole, ReadyRole, NoticeRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<LocalEngineRow> &rows() const { return rows_; }
  void setRows(std::vector<LocalEngineRow> rows);

private:
  std::vector<LocalEngineRow> rows_;
};

class TierTwoState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::LocalEngineRowModel *localRows READ localRows CONSTANT FINAL)
  /// At least one custom endpoint is stored.
  Q_PROPERTY(bool hasCustomAccounts READ hasCustomAccounts NOTIFY hasCustomAccountsChanged FINAL)
  /// "Add endpoint", or "+ Add endpoint" once an endpoint is stored.
  Q_PROPERTY(QString customAddTitle READ customAddTitle NOTIFY hasCustomAccountsChanged FINAL)
  /// The custom endpoint's line under its title.
  Q_PROPERTY(QString customCaption READ customCaption CONSTANT FINAL)
  /// A refresh this tier started has lasted past the busy delay.
  Q_PROPERTY(bool refreshBusy READ refreshBusy NOTIFY refreshBusyChanged FINAL)

public:
  explicit TierTwoState(QObject *parent = nullptr);
  ~TierTwoState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  LocalEngineRowModel *localRows() { return &rows_; }
  bool hasCustomAccounts() const { return hasCustom_; }
  QString customAddTitle() const;
  static QString customCaption();
  bool refreshBusy() const { return refreshBusy_.isShown(refreshMark); }
  /// The busy mark's delay (tests shorten it).
  void setBusyDelay(int milliseconds) { refreshBusy_.setDelay(std::chrono::milliseconds(milliseconds)); }

  /// The catalog's local engines in catalog order, each with the engine of the same id.
  static std::vector<LocalEngineRow> localEngineRows(const std::vector<MacLocalEngine> &engines);

  /// "Refresh local runtimes": probes the engines again; every press starts another refresh.
  Q_INVOKABLE void refreshLocalRuntimes();

Q_SIGNALS:
  void workspaceChanged();
  void hasCustomAccountsChanged();
  void refreshBusyChanged();

private:
  QCoro::Task<void> runRefresh();
  void rebuildRows();
  void updateCustom();

  QPointer<MacRouterWorkspaceModel> workspace_;
  std::vector<QMetaObject::Connection> workspaceConnections_;
  LocalEngineRowModel rows_;
  bool hasCustom_ = false;
  static inline const QString refreshMark = QStringLiteral("refresh");
  BusyMarks refreshBusy_;
};

} // namespace corvane
