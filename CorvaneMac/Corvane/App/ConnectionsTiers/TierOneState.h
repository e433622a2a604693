#pragma once

// What the one-click tier keeps while the Connections screen shows it: which plan's accounts
// panel is open, the two fields of the plan account form, and the OpenRouter card's busy flag and
// failure line; the plan rows it computes from the workspace; and the actions of both cards. The
// tier makes it, so it goes with the screen; the workspace operations it starts run to their end.

#include "StableListModel.h"
#include "Bots/MacPlan.h"
#include "Corvane/App/BusyMarks.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// One account profile of a plan as its panel lists it.
struct PlanProfileLine {
  QString id;
  QString label;
  /// The folder as stored, or "default location" for the default profile.
  QString folder;
  /// "connected", "needsSignIn" or "notInstalled".
  QString state;
  /// Only added profiles can be removed.
  bool removable = false;

  bool operator==(const PlanProfileLine &) const = default;
};

/// One plan of the plans card.
struct PlanRow {
  MacPlan plan = MacPlan::claude;
  QString monogram;
  /// The monogram's tone as its raw value ("c1" …).
  QString tone;
  QString title;
  QString detail;
  /// The state group: "connected", "notInstalled" or "needsSignIn".
  QString group;
  /// This plan's panel is the managed one: its button reads "Done".
  bool managed = false;
  bool panelShown = false;
  QString accountsTitle;
  QString folderPlaceholder;
  QString caption;
  std::vector<PlanProfileLine> profiles;

  bool operator==(const PlanRow &) const = default;
};

/// One plan's account profiles as its accounts panel lists them, keyed by profile id: a profile
/// whose state changes redraws that line only.
class PlanProfileModel : public StableListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the plans card's rows.")

public:
  enum Role { ProfileIDRole = Qt::UserRole + 1, LabelRole, FolderRole, ProfileStateRole, RemovableRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setLines(std::vector<PlanProfileLine> lines);

private:
  std::vector<PlanProfileLine> lines_;
};

/// The plans card's rows keyed by plan: a row whose values did not change is not redrawn, and each
/// plan keeps one profile list for as long as the model lives, so a changed profile reaches its
/// panel as an edit of that list instead of a new list.
class PlanRowModel : public StableListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the one-click tier's state.")

public:
  enum Role {
    PlanRole = Qt::UserRole + 1,
    MonogramRole,
    ToneRole,
    TitleRole,
    DetailRole,
    GroupRole,
    ManagedRole,
    PanelShownRole,
    AccountsTitleRole,
    FolderPlaceholderRole,
    CaptionRole,
    /// The plan's PlanProfileModel: "profileID", "label", "folder", "profileState", "removable".
    ProfileRowsRole,
  };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<PlanRow> &rows() const { return rows_; }
  void setRows(std::vector<PlanRow> rows);

private:
  PlanProfileModel *profileModel(MacPlan plan);

  std::vector<PlanRow> rows_;
  std::map<MacPlan, std::unique_ptr<PlanProfileModel>> profiles_;
};

class TierOneState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The plan whose panel "Manage" opened, as its raw value; empty for none.
  Q_PROPERTY(QString managingPlan READ managingPlan NOTIFY managingPlanChanged FINAL)
  Q_PROPERTY(QString profileLabel READ profileLabel WRITE setProfileLabel NOTIFY profileLabelChanged FINAL)
  Q_PROPERTY(QString profileDir READ profileDir WRITE setProfileDir NOTIFY profileDirChanged FINAL)
  /// Both fields hold more than blanks.
  Q_PROPERTY(bool canAddProfile READ canAddProfile NOTIFY canAddProfileChanged FINAL)
  Q_PROPERTY(bool openRouterBusy READ openRouterBusy NOTIFY openRouterBusyChanged FINAL)
  /// The failure line of the last sign-in; empty for none.
  Q_PROPERTY(QString openRouterError READ openRouterError NOTIFY openRouterErrorChanged FINAL)
  Q_PROPERTY(bool openRouterConnected READ openRouterConnected NOTIFY openRouterConnectedChanged FINAL)
  /// The "Check again" buttons whose check has lasted past the busy delay, each mapped to true:
  /// "plans" for the card's header, a plan's raw value for its row.
  Q_PROPERTY(QVariantMap busyMarks READ busyMarks NOTIFY busyChecksChanged FINAL)
  /// The card header's "Check again" shows its busy mark.
  Q_PROPERTY(bool headerCheckBusy READ headerCheckBusy NOTIFY busyChecksChanged FINAL)
  Q_PROPERTY(corvane::PlanRowModel *planRows READ planRows CONSTANT FINAL)
  /// The OpenRouter card's line under its title.
  Q_PROPERTY(QString openRouterBlurb READ openRouterBlurb CONSTANT FINAL)

public:
  static constexpr const char *openRouterFailure =
      "OpenRouter sign-in did not finish. You can paste a key from Discover instead.";

  explicit TierOneState(QObject *parent = nullptr);
  ~TierOneState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);

  QString managingPlan() const;
  std::optional<MacPlan> managingPlanID() const { return managingPlan_; }
  QString profileLabel() const { return profileLabel_; }
  void setProfileLabel(const QString &label);
  QString profileDir() const { return profileDir_; }
  void setProfileDir(const QString &folder);
  bool canAddProfile() const;
  bool openRouterBusy() const { return openRouterBusy_; }
  QString openRouterError() const { return openRouterError_.value_or(QString()); }
  bool openRouterConnected() const { return openRouterConnected_; }
  QStringList busyChecks() const;
  QVariantMap busyMarks() const;
  bool headerCheckBusy() const { return busyChecks().contains(QStringLiteral("plans")); }
  PlanRowModel *planRows() { return &rows_; }
  static QString openRouterBlurb();
  /// The busy mark's delay (tests shorten it).
  void setBusyDelay(int milliseconds) { checkMarks_.setDelay(std::chrono::milliseconds(milliseconds)); }

  /// One plan's row as the workspace has it now.
  static PlanRow planRow(const MacRouterWorkspaceModel &workspace, MacPlan plan, std::optional<MacPlan> managing);
  /// The four rows, Claude first.
  static std::vector<PlanRow> planRows(const MacRouterWorkspaceModel &workspace, std::optional<MacPlan> managing);

  /// "Manage" opens the plan's panel and closes any other; "Done" closes it.
  Q_INVOKABLE void toggleManage(const QString &plan);
  /// Makes the plan's first signed-in account the active bot with the automatic model, and shows
  /// the chat.
  Q_INVOKABLE void chatNow(const QString &plan);
  /// Install help: the vendor's page or an install command in a terminal.
  Q_INVOKABLE void howTo(const QString &plan);
  /// Runs the plan's sign-in command in a terminal.
  Q_INVOKABLE void signInInTerminal(const QString &plan);
  /// Signs one profile's tool in, in a terminal.
  Q_INVOKABLE void profileSignIn(const QString &profileID);
  /// "+ Add account": adds the fields' account to the plan in the background.
  Q_INVOKABLE void addProfile(const QString &plan);
  /// Removes an added profile at once, without asking.
  Q_INVOKABLE void removeProfile(const QString &profileID);
  /// "Check again" of the card's header ("plans") or of a plan's row (its raw value): detects the
  /// plans again; that button's busy mark shows while its run lasts.
  Q_INVOKABLE void checkAgain(const QString &from);
  /// "Connect with OpenRouter": the browser approval, then the key is stored.
  Q_INVOKABLE void connectOpenRouter();

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void managingPlanChanged();
  void profileLabelChanged();
  void profileDirChanged();
  void canAddProfileChanged();
  void openRouterBusyChanged();
  void openRouterErrorChanged();
  void openRouterConnectedChanged();
  void busyChecksChanged();

private:
  QCoro::Task<void> runAdd(MacPlan plan, QString label, QString folder);
  QCoro::Task<void> runRemove(std::string id);
  QCoro::Task<void> runCheck(QString from);
  QCoro::Task<void> runOpenRouter();
  void rebuildRows();
  void updateConnected();
  void updateCanAdd();
  void setManagingPlan(std::optional<MacPlan> plan);
  void setOpenRouterBusy(bool busy);
  void setOpenRouterError(std::optional<QString> error);
  std::optional<MacPlanProfile> profileNamed(const QString &id) const;

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  std::vector<QMetaObject::Connection> workspaceConnections_;
  std::optional<MacPlan> managingPlan_;
  QString profileLabel_;
  QString profileDir_;
  bool canAdd_ = false;
  bool openRouterBusy_ = false;
  std::optional<QString> openRouterError_;
  bool openRouterConnected_ = false;
  /// The "Check again" marks, named as in `busyMarks`.
  BusyMarks checkMarks_;
  PlanRowModel rows_;
};

} // namespace corvane
