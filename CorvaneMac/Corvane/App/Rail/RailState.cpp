/*
 * Holds the rail's screen-only state and runs the delete-then-refocus flow. askToDelete or
 * askToDeleteAll marks a pending deletion. confirmDeletion or clearDeletion then records in
 * handOn_ which row takes the focus and clears the pending deletion. settleFocus, called once the
 * confirmation has left the screen, emits the matching focus signal and forgets the hand-on. The
 * refresh is delegated to `refresh_`, whose counters are relayed as refreshChanged.
 */
#include "Corvane/App/Rail/RailState.h"

#include "Auth/AccountGate.h"
#include "Workspace/MacRouterWorkspaceModel.h"
#include "Workspace/MacShownText.h"

#include <exception>
#include <utility>

namespace corvane {

RailState::RailState(QObject *parent) : QObject(parent) {
  // Relays the refresh task's counters so `refreshesStarted` and `refreshesFinished` are rebound.
  connect(&refresh_, &AppearRefresh::countsChanged, this, &RailState::refreshChanged);
}

RailState::~RailState() = default;

void RailState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // Nothing here is connected to the workspace, so there is nothing to disconnect. It is only
  // handed on to the refresh task.
  workspace_ = workspace;
  refresh_.setWorkspace(workspace);
  Q_EMIT workspaceChanged();
}

void RailState::setAccountGate(AccountGate *gate) {
  if (gate == gate_) return;
  if (gate_) disconnect(gate_, nullptr, this, nullptr);
  gate_ = gate;
  if (gate_) connect(gate_, &AccountGate::stateChanged, this, &RailState::accountChanged);
  Q_EMIT accountGateChanged();
  // Emitted after the swap so the e-mail and the three strings built from it are reread, including
  // when the gate becomes null.
  Q_EMIT accountChanged();
}

void RailState::setBrandHovered(bool hovered) {
  if (hovered == brandHovered_) return;
  brandHovered_ = hovered;
  Q_EMIT brandHoveredChanged();
}

void RailState::enterRecent(const QString &conversationID) {
  if (conversationID == hoveredRecent_) return;
  hoveredRecent_ = conversationID;
  Q_EMIT hoveredRecentChanged();
}

void RailState::leaveRecent(const QString &conversationID) {
  // If the pointer entered B before A's leave arrived, the hover stays on B.
  if (hoveredRecent_.isEmpty() || hoveredRecent_ != conversationID) return;
  hoveredRecent_.clear();
  Q_EMIT hoveredRecentChanged();
}

void RailState::toggleAgent(const QString &agentID) {
  // removeOne returns false when the id is absent, and the id is then appended. ["a"] toggled with
  // "a" gives [].
  if (!expandedAgents_.removeOne(agentID)) expandedAgents_.append(agentID);
  Q_EMIT expandedAgentsChanged();
}

QString RailState::deletionKind() const {
  switch (deletion_) {
  case Deletion::one: return QStringLiteral("one");
  case Deletion::all: return QStringLiteral("all");
  case Deletion::none: break;
  }
  // Deletion::none, and any other value, ends here.
  return QStringLiteral("none");
}

QString RailState::deletionTitle() const {
  switch (deletion_) {
  case Deletion::one: return QStringLiteral("Delete this chat?");
  case Deletion::all: return QStringLiteral("Delete all chats?");
  case Deletion::none: break;
  }
  return {};
}

QString RailState::deletionMessage() const {
  switch (deletion_) {
  case Deletion::one:
    return QStringLiteral(
        "This chat is removed from this computer. Its receipts stay in Receipts. This cannot be undone.");
  case Deletion::all:
    return QStringLiteral(
        "Every saved chat is removed from this computer. Its receipts stay in Receipts. This cannot be undone.");
  case Deletion::none: break;
  }
  return {};
}

QString RailState::deletionConfirmTitle() const {
  switch (deletion_) {
  case Deletion::one: return QStringLiteral("Delete");
  case Deletion::all: return QStringLiteral("Delete All");
  case Deletion::none: break;
  }
  return {};
}

void RailState::setDeletion(Deletion deletion, const QString &conversationID) {
  // An unchanged kind and id emit nothing.
  if (deletion == deletion_ && conversationID == deletionID_) return;
  deletion_ = deletion;
  deletionID_ = conversationID;
  Q_EMIT deletionChanged();
}

void RailState::askToDelete(const QString &conversationID) {
  // An empty id names no saved chat.
  if (conversationID.isEmpty()) return;
  setDeletion(Deletion::one, conversationID);
}

void RailState::askToDeleteAll() { setDeletion(Deletion::all, {}); }

void RailState::clearDeletion() {
  // On cancel the asking control gets the focus back: the chat's row for one, "Delete All" for
  // all. With nothing pending, the earlier hand-on is left as it was.
  if (deletion_ == Deletion::one) {
    handOn_ = HandOn::session;
    handOnID_ = deletionID_;
  } else if (deletion_ == Deletion::all) {
    handOn_ = HandOn::deleteAll;
    handOnID_.clear();
  }
  setDeletion(Deletion::none, {});
}

void RailState::confirmDeletion() {
  // Copied first so both branches act on the deletion as it was, even if a slot of the emitted
  // signal changes it.
  const Deletion pending = deletion_;
  const QString id = deletionID_;
  if (pending == Deletion::one) {
    // The neighbour is read before the chat leaves the lists.
    QString agentID;
    QStringList sessionIDs;
    if (workspace_) {
      // The chat's agent is found by scanning the recents. With no match the agent ID stays empty,
      // and the sessions of the empty ID are read.
      for (const StoredConversation &conversation : workspace_->recents()) {
        if (conversation.id == id.toStdString()) agentID = QString::fromStdString(conversation.botID);
      }
      for (const StoredConversation &conversation : workspace_->sessionsFor(agentID.toStdString()))
        sessionIDs.append(QString::fromStdString(conversation.id));
    }
    // For sessions [a, b, c], removing b gives c and removing c gives b. Removing the only session
    // gives empty, so the agent's row takes the focus.
    const QString neighbour = neighbourSession(sessionIDs, id);
    handOn_ = neighbour.isEmpty() ? HandOn::agent : HandOn::session;
    handOnID_ = neighbour.isEmpty() ? agentID : neighbour;
    Q_EMIT deleteConversationConfirmed(id);
  }
  if (pending == Deletion::all) {
    // An empty ID asks for the first agent's row.
    handOn_ = HandOn::agent;
    handOnID_.clear();
    Q_EMIT deleteAllConfirmed();
  }
  // Cleared last, so deletionChanged follows the confirmation signal.
  setDeletion(Deletion::none, {});
}

void RailState::settleFocus(bool focusFree) {
  // std::exchange reads and resets the hand-on in one step, so it is forgotten even when
  // `focusFree` is false.
  const HandOn handOn = std::exchange(handOn_, HandOn::none);
  const QString id = std::exchange(handOnID_, QString());
  if (!focusFree) return;
  switch (handOn) {
  case HandOn::session: Q_EMIT focusSessionWanted(id); break;
  case HandOn::agent: Q_EMIT focusAgentWanted(id); break;
  case HandOn::deleteAll: Q_EMIT focusDeleteAllWanted(); break;
  case HandOn::none: break;
  }
}

QString RailState::neighbourSession(const QStringList &sessionIDs, const QString &removed) {
  // indexOf returns -1 when `removed` is absent, which yields an empty result.
  const qsizetype at = sessionIDs.indexOf(removed);
  if (at < 0) return {};
  if (at + 1 < sessionIDs.size()) return sessionIDs.at(at + 1);
  return at > 0 ? sessionIDs.at(at - 1) : QString();
}

QString RailState::accountEmail() const {
  if (!gate_) return {};
  const auto account = gate_->account();
  // A missing account or address leaves the chip in its guest wording.
  if (!account || !account->email) return {};
  // Shown on one line and read out by accessibility: a megabyte address is given by its start.
  return shownPrefix(*account->email);
}

QString RailState::accountTitle() const {
  const QString email = accountEmail();
  return email.isEmpty() ? QStringLiteral("Sign in to sync") : email;
}

QString RailState::accountSubtitle() const {
  return accountEmail().isEmpty() ? QStringLiteral("Optional \u00b7 Chat works without it")
                                  : QStringLiteral("Synced \u00b7 keys stay on this computer");
}

QString RailState::accountLabel() const {
  const QString email = accountEmail();
  return email.isEmpty() ? QStringLiteral("Sign in to sync. Optional. Chat works without it.")
                         : QStringLiteral("Signed in as ") + email;
}

void RailState::requestSignIn() {
  if (gate_) gate_->requestSignIn();
}

double RailState::meterFraction(int remaining, int limit) {
  // A limit of 0, 1 or any negative value divides by 1, so remaining 3 and limit 0 gives 3.0,
  // while remaining 3 and limit 10 gives 0.3. No clamping happens here.
  const int divisor = limit > 1 ? limit : 1;
  return double(remaining) / double(divisor);
}

void RailState::setRefreshSteps(RefreshStep plans, RefreshStep localEngines) {
  // The steps are moved into the refresh task, which runs them on the next `refresh`.
  refresh_.setSteps(std::move(plans), std::move(localEngines));
}

void RailState::refresh() { refresh_.start(); }

void RailState::cancelRefresh() { refresh_.cancel(); }

} // namespace corvane
