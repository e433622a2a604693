#pragma once

// What the set-up card keeps while it is open: the requested step position, read back clamped to
// the current step list (four steps without key accounts, five with), and the rows of its two
// lists, which follow the workspace. The actions that leave the card ("Add", "Explore more ›")
// hold the navigation and the workspace weakly and touch nothing of the card after asking it to
// finish; the tasks ("Remove", "Turn On", "Check again") run to their end without it, and only
// clear their busy mark when the state is still there.

#include "Bots/MacPlan.h"
#include "Corvane/App/BusyMarks.h"
#include "Corvane/App/SetupSteps.h"
#include "Design/CVCandy.h"
#include "Models/WireEnums.h"
#include "StableListModel.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

class MacNavigation;
class MacRouterWorkspaceModel;

/// One row of the free providers' list.
struct SetupChoice {
  std::string_view id;
  std::string_view name;
  std::string_view detail;
  std::string_view monogram;
  CVCandyTone tone;
  std::optional<ProviderID> provider;
  /// The Discover search "Add" sets; none for a row that is turned on instead.
  std::optional<std::string_view> query;
};

/// One row of the plans' list.
struct SetupPlanRow {
  MacPlan plan;
  std::string_view monogram;
  CVCandyTone tone;
};

/// The rows of one of the card's lists, in the table's fixed order; a row keeps its place and
/// delegate when what it shows changes. Each row is a map whose keys are the roles, with `key` its
/// identity (the choice's id, the plan's raw value).
class SetupRowListModel final : public StableListModel {
  Q_OBJECT
  QML_ANONYMOUS

public:
  SetupRowListModel(QList<QByteArray> roles, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void update(const QVariantList &rows);

private:
  QList<QByteArray> roles_;
  std::vector<QVariantMap> rows_;
};

class SetupState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The position as last written; only Back and the primary button write it.
  Q_PROPERTY(int index READ index NOTIFY stepChanged FINAL)
  /// The position clamped into the step list.
  Q_PROPERTY(int position READ position NOTIFY stepChanged FINAL)
  Q_PROPERTY(int stepCount READ stepCount NOTIFY stepChanged FINAL)
  /// The shown step's name ("welcome", "freeADay", "addFree", "alreadyPay", "keyStorage").
  Q_PROPERTY(QString step READ stepName NOTIFY stepChanged FINAL)
  Q_PROPERTY(bool isLast READ isLast NOTIFY stepChanged FINAL)
  Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY stepChanged FINAL)
  /// "Step <position + 1> of <count>".
  Q_PROPERTY(QString dotsLabel READ dotsLabel NOTIFY stepChanged FINAL)
  /// The free providers' rows: key (the id), name, detail, monogram, tone, added, action, busy
  /// (its "Remove" or "Turn On" has run past the busy delay).
  Q_PROPERTY(corvane::SetupRowListModel *choiceRows READ choiceRows CONSTANT FINAL)
  /// The plans' rows: key (the plan), monogram, tone, title, message, planState.
  Q_PROPERTY(corvane::SetupRowListModel *planRows READ planRows CONSTANT FINAL)
  /// "Check again" has run past the busy delay.
  Q_PROPERTY(bool checkBusy READ checkBusy NOTIFY busyChanged FINAL)
  /// The workspace's daily free limit grouped in the locale.
  Q_PROPERTY(QString freeLimitText READ freeLimitText NOTIFY freeLimitTextChanged FINAL)

public:
  static const std::vector<SetupChoice> &choiceTable();
  static const std::vector<SetupPlanRow> &planTable();

  explicit SetupState(QObject *parent = nullptr);
  ~SetupState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);
  void setLocale(const QLocale &locale);

  int index() const { return index_; }
  /// Writes the requested position as given (Back and the primary button pass clamped ones).
  void setIndex(int index);
  bool hasKeys() const;
  std::vector<MacSetupStep> stepList() const { return MacSetupSteps::steps(hasKeys()); }
  int position() const;
  int stepCount() const { return int(stepList().size()); }
  MacSetupStep step() const { return stepList()[std::size_t(position())]; }
  QString stepName() const;
  bool isLast() const { return position() >= stepCount() - 1; }
  QString primaryTitle() const;
  QString dotsLabel() const;

  /// Whether a row counts as added.
  bool isAdded(const SetupChoice &choice) const;
  /// A row's second line when not added: the table's, or for a row switched on instead of added,
  /// the catalog's note on where its source works when there is one.
  static QString detail(const SetupChoice &choice);
  QVariantList choices() const;
  QVariantList plans() const;
  SetupRowListModel *choiceRows() { return &choiceRows_; }
  SetupRowListModel *planRows() { return &planRows_; }
  /// The actions whose busy mark shows: "remove.<id>", "turnOn.<id>", "checkAgain".
  QStringList busy() const { return marks_.shown(); }
  bool checkBusy() const { return marks_.isShown(QStringLiteral("checkAgain")); }
  /// Actions and the appearance task started and not yet ended.
  int tasksRunning() const { return running_; }
  QString freeLimitText() const;

  /// Back: one position before the clamped one, never below 0.
  Q_INVOKABLE void back();
  /// The primary button: finishes on the last step, else moves one position on.
  Q_INVOKABLE void next();
  /// "Add": the row's search text, finish, then Discover.
  Q_INVOKABLE void add(const QString &id);
  /// "Explore more ›": finish, an empty search, then Discover.
  Q_INVOKABLE void exploreMore();
  /// "Remove": every key of the row's provider.
  Q_INVOKABLE void remove(const QString &id);
  /// "Turn On": uses the catalog's source of that id; nothing for an id the catalog lacks.
  Q_INVOKABLE void turnOn(const QString &id);
  Q_INVOKABLE void signIn(const QString &plan);
  Q_INVOKABLE void install(const QString &plan);
  Q_INVOKABLE void checkAgain();
  /// The task each opening starts: plans re-detected, then local engines probed.
  Q_INVOKABLE void appear();

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void stepChanged();
  void freeLimitTextChanged();
  void busyChanged();
  /// The card asks its host to end the assistant.
  void finished();
  /// Sent just before `finished` by the actions that go on to Discover.
  void leadingAway();

private:
  friend struct SetupTasks;

  void updateChoices();
  void updatePlans();

  SetupRowListModel choiceRows_;
  SetupRowListModel planRows_;
  BusyMarks marks_;
  int running_ = 0;
  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  QLocale locale_ = QLocale::system();
  int index_ = 0;
};

} // namespace corvane
