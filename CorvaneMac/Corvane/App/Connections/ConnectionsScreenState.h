#pragma once

// What the Connections screen keeps while it is on screen: the add-key modal's fields and flags,
// the inline add-account bar, the key tier's result line, and the key rows and free-pool figures
// it computes from the workspace. It also runs the task that re-detects plans and local engines
// each time the screen is shown. A new screen starts from the initial values; nothing is stored.

#include "ConnectionsKeyRows.h"
#include "Corvane/App/BusyMarks.h"
#include "Corvane/App/Root/AppearRefresh.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

namespace corvane {

/// One provider's accounts among the workspace's, in stored order, keeping the workspace's rows:
/// an account that changes redraws its own chip only.
class ProviderAccountsModel : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the Connections screen's state.")
  Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
  ProviderAccountsModel(MacAccountListModel *accounts, QString provider, QObject *parent = nullptr);
  int count() const { return rowCount(); }

Q_SIGNALS:
  void countChanged();

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
  QString provider_;
  int lastCount_ = 0;
};

/// The key rows of one group, the main list or the Chinese providers, in the rows' order and with
/// their identity: each row is made once, by the group that shows it.
class KeyRowGroupModel : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the Connections screen's state.")

public:
  KeyRowGroupModel(ConnectionsKeyRowModel *rows, bool china, QObject *parent = nullptr);

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
  bool china_;
};

class ConnectionsScreenState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)

  Q_PROPERTY(bool showAddKeySheet READ showAddKeySheet WRITE setShowAddKeySheet NOTIFY showAddKeySheetChanged FINAL)
  /// The provider chosen in the modal, as its raw value.
  Q_PROPERTY(QString addProvider READ addProvider WRITE setAddProvider NOTIFY addProviderChanged FINAL)
  /// Its position in `providerChoices`.
  Q_PROPERTY(int addProviderIndex READ addProviderIndex NOTIFY addProviderChanged FINAL)
  Q_PROPERTY(QString newLabel READ newLabel WRITE setNewLabel NOTIFY newLabelChanged FINAL)
  Q_PROPERTY(QString keyText READ keyText WRITE setKeyText NOTIFY keyTextChanged FINAL)
  Q_PROPERTY(QString endpointText READ endpointText WRITE setEndpointText NOTIFY endpointTextChanged FINAL)
  /// The key tier's result line; empty for none.
  Q_PROPERTY(QString message READ message NOTIFY messageChanged FINAL)
  /// The modal's error line; empty for none.
  Q_PROPERTY(QString modalError READ modalError NOTIFY modalErrorChanged FINAL)
  /// The provider whose inline add bar is open, as its raw value; empty for none.
  Q_PROPERTY(QString addingAccountTo READ addingAccountTo NOTIFY addingAccountToChanged FINAL)
  Q_PROPERTY(QString accountLabel READ accountLabel WRITE setAccountLabel NOTIFY accountLabelChanged FINAL)
  Q_PROPERTY(QString accountKey READ accountKey WRITE setAccountKey NOTIFY accountKeyChanged FINAL)

  /// "Save key" and the inline "Add" are enabled while their key field holds more than white space.
  Q_PROPERTY(bool canSaveModal READ canSaveModal NOTIFY keyTextChanged FINAL)
  Q_PROPERTY(bool canAddAccount READ canAddAccount NOTIFY accountKeyChanged FINAL)
  /// An inline addition has run for more than 300 ms and has not ended.
  Q_PROPERTY(bool addBusy READ addBusy NOTIFY addBusyChanged FINAL)

  Q_PROPERTY(corvane::ConnectionsKeyRowModel *keyRows READ keyRows CONSTANT FINAL)
  /// The key rows outside and inside the "Chinese providers" group.
  Q_PROPERTY(corvane::KeyRowGroupModel *mainKeyRows READ mainKeyRows CONSTANT FINAL)
  Q_PROPERTY(corvane::KeyRowGroupModel *chinaKeyRows READ chinaKeyRows CONSTANT FINAL)
  Q_PROPERTY(double freePoolFraction READ freePoolFraction NOTIFY freePoolChanged FINAL)
  Q_PROPERTY(QString freePoolText READ freePoolText NOTIFY freePoolChanged FINAL)
  /// Maps of "id" (raw value) and "title": the modal's picker entries.
  Q_PROPERTY(QVariantList providerChoices READ providerChoices CONSTANT FINAL)

  /// How many appear tasks have started and finished; for tests and for nothing on screen.
  Q_PROPERTY(int refreshesStarted READ refreshesStarted NOTIFY refreshChanged FINAL)
  Q_PROPERTY(int refreshesFinished READ refreshesFinished NOTIFY refreshChanged FINAL)

public:
  using RefreshStep = AppearRefresh::Step;

  static constexpr const char *couldNotSave = "That key could not be saved.";
  static constexpr const char *endpointRefused = "Endpoint URL must be https, or http on 127.0.0.1.";

  explicit ConnectionsScreenState(QObject *parent = nullptr);
  ~ConnectionsScreenState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);
  /// The locale of the grouped numbers (the system's unless set).
  void setLocale(const QLocale &locale);

  bool showAddKeySheet() const { return showAddKeySheet_; }
  void setShowAddKeySheet(bool shown);
  QString addProvider() const;
  ProviderID addProviderID() const { return addProvider_; }
  void setAddProvider(const QString &provider);
  int addProviderIndex() const;
  QString newLabel() const { return newLabel_; }
  void setNewLabel(const QString &label);
  QString keyText() const { return keyText_; }
  void setKeyText(const QString &key);
  QString endpointText() const { return endpointText_; }
  void setEndpointText(const QString &endpoint);
  QString message() const { return message_.value_or(QString()); }
  const std::optional<QString> &messageText() const { return message_; }
  QString modalError() const { return modalError_.value_or(QString()); }
  QString addingAccountTo() const;
  std::optional<ProviderID> addingAccountToID() const { return addingAccountTo_; }
  QString accountLabel() const { return accountLabel_; }
  void setAccountLabel(const QString &label);
  QString accountKey() const { return accountKey_; }
  void setAccountKey(const QString &key);
  bool canSaveModal() const;
  bool canAddAccount() const;
  bool addBusy() const { return addMarks_.isShown(addMark); }

  ConnectionsKeyRowModel *keyRows() { return &keyRows_; }
  KeyRowGroupModel *mainKeyRows() { return &mainKeyRows_; }
  KeyRowGroupModel *chinaKeyRows() { return &chinaKeyRows_; }
  double freePoolFraction() const { return freePool_.fraction; }
  QString freePoolText() const { return freePool_.text; }
  const FreePoolFigures &freePool() const { return freePool_; }
  static QVariantList providerChoices();

  /// Clears the modal's fields and opens it for the source with `sourceID` (a preset fills in its
  /// endpoint and name; a key source names its provider; the custom endpoint names `custom`), or
  /// for `provider` when no source is given.
  Q_INVOKABLE void openAddModal(const QString &provider, const QString &sourceID = QString());
  /// Close button, Escape, Cancel and the backdrop: hides the modal and empties its key field.
  Q_INVOKABLE void closeModal();
  /// "Save key": empties the key field at once and saves in the background. Nothing happens while
  /// the key field holds only white space.
  Q_INVOKABLE void saveFromModal();
  /// "+ Add account": opens the bar for `provider`, or closes it when it is open there; both
  /// fields are emptied.
  Q_INVOKABLE void toggleAddAccount(const QString &provider);
  /// The bar's "Cancel": closes the bar and empties its key field.
  Q_INVOKABLE void cancelAddAccount();
  /// The bar's "Add": empties the key field at once and saves in the background.
  Q_INVOKABLE void addAccount();
  /// A chip's click and its remove button; nothing is reported.
  Q_INVOKABLE void setAccountEnabled(const QString &accountID, bool enabled);
  Q_INVOKABLE void removeAccount(const QString &accountID);
  /// "Discover more": Discover opens unfiltered.
  Q_INVOKABLE void discoverMore();
  /// The accounts of one provider (raw value), owned by this state.
  Q_INVOKABLE corvane::ProviderAccountsModel *accounts(const QString &provider);

  /// The appear task: the plans step, then the local-engines step. A task whose screen has gone,
  /// or that a later `cancelRefresh` overtook, never starts its second step.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void cancelRefresh();
  /// Replaces the two steps (tests); by default they are the workspace's.
  void setRefreshSteps(RefreshStep plans, RefreshStep localEngines);
  int refreshesStarted() const { return refresh_.started(); }
  int refreshesFinished() const { return refresh_.finished(); }

  /// The result line of a key saved from the modal, given the cap in whole dollars afterwards.
  static QString savedText(ProviderID provider, bool capNotSet, int monthlyCapDollars);

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void showAddKeySheetChanged();
  void addProviderChanged();
  void newLabelChanged();
  void keyTextChanged();
  void endpointTextChanged();
  void messageChanged();
  void modalErrorChanged();
  void addingAccountToChanged();
  void accountLabelChanged();
  void accountKeyChanged();
  void addBusyChanged();
  /// The inline bar stored a new account of `provider`; sent while the bar is still open.
  void accountAdded(const QString &provider, const QString &accountID);
  void freePoolChanged();
  void refreshChanged();

private:
  QCoro::Task<void> runModalSave(int opening, ProviderID provider, std::string key, std::string label,
                                 std::string endpoint);
  QCoro::Task<void> runInlineAdd(int opening, ProviderID provider, std::string key, std::string label);
  void rebuildRows();
  void rebuildFreePool();
  void setMessage(std::optional<QString> message);
  void setModalError(std::optional<QString> error);
  void setAddingAccountTo(std::optional<ProviderID> provider);
  void finishInlineAdd();

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  QLocale locale_;
  std::vector<QMetaObject::Connection> workspaceConnections_;

  bool showAddKeySheet_ = false;
  ProviderID addProvider_ = ProviderID::groq;
  QString newLabel_;
  QString keyText_;
  QString endpointText_;
  std::optional<QString> message_;
  std::optional<QString> modalError_;
  std::optional<ProviderID> addingAccountTo_;
  QString accountLabel_;
  QString accountKey_;
  /// Each opening of the modal and each move of the inline bar starts a new one: a save that ends
  /// after its form was opened anew reports on the result line only.
  int modalOpening_ = 0;
  int barOpening_ = 0;
  static inline const QString addMark = QStringLiteral("add");
  BusyMarks addMarks_;

  ConnectionsKeyRowModel keyRows_;
  KeyRowGroupModel mainKeyRows_{&keyRows_, false};
  KeyRowGroupModel chinaKeyRows_{&keyRows_, true};
  FreePoolFigures freePool_;
  std::map<QString, ProviderAccountsModel *> accountModels_;

  AppearRefresh refresh_;
};

} // namespace corvane
