#pragma once

// The spend-cap card's state: the value under the slider (`capDraft`), whether the user is
// dragging it, and the tasks that store a released value through the workspace. Outside changes
// of the cap move the slider only while the user is not dragging, and once every store has
// finished the slider returns to the cap the workspace holds, so at rest it never shows a cap
// that was not stored.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace corvane {

/// What the card needs of the router workspace: its monthly cap in whole dollars, the month's
/// spend, and the operation that stores a new cap.
class MacCapSource : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The router workspace provides the cap.")
  /// The ledger's cap rounded to whole dollars; 0 when unreadable.
  Q_PROPERTY(int monthlyCapDollars READ monthlyCapDollars NOTIFY capPolicyChanged FINAL)
  /// The current month's spend as a decimal USD text.
  Q_PROPERTY(QString spentUSD READ spentUSD NOTIFY capPolicyChanged FINAL)

public:
  using QObject::QObject;

  virtual int monthlyCapDollars() const = 0;
  virtual QString spentUSD() const = 0;
  /// Stores `dollars` (clamped to 0…100) as the monthly cap and publishes the policy read back;
  /// does nothing without an open ledger. Never throws.
  virtual QCoro::Task<void> setMonthlyCap(int dollars) = 0;

Q_SIGNALS:
  void capPolicyChanged();
};

class MacSpendCapState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The workspace whose cap the card shows and edits.
  Q_PROPERTY(corvane::MacCapSource *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// The value under the slider, whole dollars from 0 to 100.
  Q_PROPERTY(double capDraft READ capDraft WRITE setCapDraft NOTIFY capDraftChanged FINAL)
  /// True while the user drags the slider; turning false stores the draft.
  Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY editingChanged FINAL)
  /// "$" and the draft as a whole number.
  Q_PROPERTY(QString valueText READ valueText NOTIFY capDraftChanged FINAL)
  /// "Spent this month · " and the month's spend with four decimals.
  Q_PROPERTY(QString spentText READ spentText NOTIFY spentTextChanged FINAL)
  /// Stores still running.
  Q_PROPERTY(int pendingStores READ pendingStores NOTIFY pendingStoresChanged FINAL)

public:
  using QObject::QObject;

  MacCapSource *workspace() const { return workspace_; }
  /// Takes the workspace's cap as the draft, as the card does when it comes on screen.
  void setWorkspace(MacCapSource *workspace);

  double capDraft() const { return capDraft_; }
  void setCapDraft(double dollars);
  bool editing() const { return editing_; }
  void setEditing(bool editing);
  QString valueText() const;
  QString spentText() const;
  int pendingStores() const { return pendingStores_; }

  /// Stores the draft now: a finished edit without a drag (a keyboard step).
  Q_INVOKABLE void commit();

Q_SIGNALS:
  void workspaceChanged();
  void capDraftChanged();
  void editingChanged();
  void spentTextChanged();
  void pendingStoresChanged();

private:
  void workspaceCapChanged();
  void followWorkspace();
  QCoro::Task<void> store(int dollars);

  QPointer<MacCapSource> workspace_;
  double capDraft_ = 0;
  bool editing_ = false;
  int pendingStores_ = 0;
};

} // namespace corvane
