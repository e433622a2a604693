#pragma once

// What the rail keeps while it is on screen: the chat deletion awaiting confirmation and who takes
// the focus once it has gone, the session
// row under the pointer, the agents whose sessions are unfolded, the brand row's hover, and the
// refresh that runs each time the rail is shown (plans first, then local engines). It also reads
// the account gate's signed-in address for the account chip. Nothing here is stored; a new rail
// starts from the initial values.

#include "Auth/AccountGate.h"
#include "Corvane/App/Root/AppearRefresh.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

namespace corvane {

class RailState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The workspace whose plans and local engines the refresh task re-detects.
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// The account gate, when the window has one; without it the chip reads as a guest's.
  Q_PROPERTY(corvane::AccountGate *accountGate READ accountGate WRITE setAccountGate NOTIFY accountGateChanged FINAL)

  Q_PROPERTY(bool brandHovered READ brandHovered WRITE setBrandHovered NOTIFY brandHoveredChanged FINAL)
  /// The conversation id of the session row under the pointer; empty for none.
  Q_PROPERTY(QString hoveredRecent READ hoveredRecent NOTIFY hoveredRecentChanged FINAL)
  /// The agent ids whose sessions are shown, in the order they were unfolded.
  Q_PROPERTY(QStringList expandedAgents READ expandedAgents NOTIFY expandedAgentsChanged FINAL)

  /// "none", "one" or "all": the deletion waiting for confirmation.
  Q_PROPERTY(QString deletionKind READ deletionKind NOTIFY deletionChanged FINAL)
  /// The conversation of a pending "one" deletion; empty otherwise.
  Q_PROPERTY(QString deletionID READ deletionID NOTIFY deletionChanged FINAL)
  Q_PROPERTY(bool deletionPending READ deletionPending NOTIFY deletionChanged FINAL)
  Q_PROPERTY(QString deletionTitle READ deletionTitle NOTIFY deletionChanged FINAL)
  Q_PROPERTY(QString deletionMessage READ deletionMessage NOTIFY deletionChanged FINAL)
  Q_PROPERTY(QString deletionConfirmTitle READ deletionConfirmTitle NOTIFY deletionChanged FINAL)

  /// The signed-in account's e-mail address; empty without a gate, an account or an address.
  Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged FINAL)
  Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountChanged FINAL)
  Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY accountChanged FINAL)
  Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY accountChanged FINAL)

  /// How many refresh tasks have started and finished; for tests and for nothing on screen.
  Q_PROPERTY(int refreshesStarted READ refreshesStarted NOTIFY refreshChanged FINAL)
  Q_PROPERTY(int refreshesFinished READ refreshesFinished NOTIFY refreshChanged FINAL)

public:
  enum class Deletion { none, one, all };
  /// One step of the refresh task; it never throws.
  using RefreshStep = AppearRefresh::Step;

  explicit RailState(QObject *parent = nullptr);
  ~RailState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  AccountGate *accountGate() const { return gate_; }
  void setAccountGate(AccountGate *gate);

  bool brandHovered() const { return brandHovered_; }
  void setBrandHovered(bool hovered);

  QString hoveredRecent() const { return hoveredRecent_; }
  /// The pointer entered a session row.
  Q_INVOKABLE void enterRecent(const QString &conversationID);
  /// The pointer left a session row: clears the hover only when it still names that row, so
  /// entering the next row first is never undone.
  Q_INVOKABLE void leaveRecent(const QString &conversationID);

  QStringList expandedAgents() const { return expandedAgents_; }
  Q_INVOKABLE bool isExpanded(const QString &agentID) const { return expandedAgents_.contains(agentID); }
  /// Folds an unfolded agent and unfolds a folded one.
  Q_INVOKABLE void toggleAgent(const QString &agentID);

  Deletion deletion() const { return deletion_; }
  QString deletionKind() const;
  QString deletionID() const { return deletionID_; }
  bool deletionPending() const { return deletion_ != Deletion::none; }
  QString deletionTitle() const;
  QString deletionMessage() const;
  QString deletionConfirmTitle() const;
  /// Asks to delete one saved chat; replaces a deletion already waiting.
  Q_INVOKABLE void askToDelete(const QString &conversationID);
  Q_INVOKABLE void askToDeleteAll();
  /// Cancel, or the popover dismissed: the control that asked is the one to take the focus back.
  Q_INVOKABLE void clearDeletion();
  /// The confirm button: announces the deletion to carry out, then clears it. The row that moves
  /// into the deleted one's place (else the one before it, else its agent's row; after deleting
  /// every chat, the first agent's row) is the one to take the focus.
  Q_INVOKABLE void confirmDeletion();
  /// The confirmation has gone from the screen: when the focus went with it (`focusFree`), asks
  /// the control that takes it over to take it (one of the three focus signals); either way that
  /// hand-on is then forgotten.
  Q_INVOKABLE void settleFocus(bool focusFree);
  /// The saved chat whose row takes the focus when `removed` leaves an agent's sessions
  /// `sessionIDs` (in their order): the one that moves into its place, else the one before it;
  /// empty when none is left or `removed` is not among them.
  static QString neighbourSession(const QStringList &sessionIDs, const QString &removed);

  QString accountEmail() const;
  QString accountTitle() const;
  QString accountSubtitle() const;
  QString accountLabel() const;
  /// The account chip's click: asks the gate for the sign-in sheet (the gate ignores it while
  /// signed in or while the sheet is up); nothing without a gate.
  Q_INVOKABLE void requestSignIn();

  /// The free-pool meter's fill: remaining over the limit, the limit counted as 1 when it is 0
  /// or 1. The bar clamps what it draws.
  Q_INVOKABLE static double meterFraction(int remaining, int limit);

  /// Starts the refresh task: the plans step, then the local-engines step. A task whose rail has
  /// gone, or that a later `cancelRefresh` overtook, never starts its second step.
  Q_INVOKABLE void refresh();
  /// Drops the continuation of every running refresh task (the rail was hidden).
  Q_INVOKABLE void cancelRefresh();
  /// Replaces the two steps (tests); by default they are the workspace's.
  void setRefreshSteps(RefreshStep plans, RefreshStep localEngines);
  int refreshesStarted() const { return refresh_.started(); }
  int refreshesFinished() const { return refresh_.finished(); }

Q_SIGNALS:
  void workspaceChanged();
  void accountGateChanged();
  void brandHoveredChanged();
  void hoveredRecentChanged();
  void expandedAgentsChanged();
  void deletionChanged();
  void accountChanged();
  void refreshChanged();
  /// The user confirmed deleting one saved chat.
  void deleteConversationConfirmed(const QString &conversationID);
  /// The user confirmed deleting every saved chat.
  void deleteAllConfirmed();
  /// The row of this saved chat takes the focus.
  void focusSessionWanted(const QString &conversationID);
  /// This agent's row takes the focus; the first agent's when `agentID` is empty.
  void focusAgentWanted(const QString &agentID);
  /// "Delete All" takes the focus.
  void focusDeleteAllWanted();

private:
  void setDeletion(Deletion deletion, const QString &conversationID);

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<AccountGate> gate_;
  bool brandHovered_ = false;
  QString hoveredRecent_;
  QStringList expandedAgents_;
  Deletion deletion_ = Deletion::none;
  QString deletionID_;
  /// Who takes the focus once the confirmation has gone: nothing, a saved chat's row, an agent's
  /// row, or "Delete All".
  enum class HandOn { none, session, agent, deleteAll };
  HandOn handOn_ = HandOn::none;
  QString handOnID_;
  AppearRefresh refresh_;
};

} // namespace corvane
