/*
 * Keeps the chat screen's derived values in step with a workspace model. setWorkspace drops the
 * old connections, points the transcript rows at the new turn list, and calls attach. attach wires
 * the turn list, the agent list and the workspace signals to update methods. Each update method
 * recomputes one value and emits its change signal only when the value differs. Turn-list changes
 * drive hasTurns, the selected receipt and caption, and the follow signal; dataChanged is filtered
 * by role so streamed reply text skips the selection pass. Actions forward to the workspace and do
 * nothing when there is none, and setNav separately lowers the picker flag when the chat page is
 * left.
 */
#include "Corvane/App/Chat/ChatScreenState.h"

#include "Bots/MacPlan.h"
#include "Platform/QtText.h"
#include "Workspace/ConnectedModelsRefresh.h"
#include "Workspace/MacRouterWorkspaceModel.h"
#include "Workspace/MacShownText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <memory>
#include <utility>

namespace corvane {

ChatScreenState::ChatScreenState(QObject *parent) : QObject(parent) {}

ChatScreenState::~ChatScreenState() = default;

void ChatScreenState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  // Setting the same workspace again returns early: no reconnect, no recompute and no
  // workspaceChanged.
  if (workspace_ == workspace) return;
  // Every connection made by attach is cut before switching, so the old workspace's signals can no
  // longer call into this object.
  for (const auto &connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  workspace_ = workspace;
  rows_.setTurns(workspace ? workspace->turnList() : nullptr);
  // A whole-turn index from the old transcript means nothing in the new one. selectWholeTurn(-1)
  // emits only if a turn was selected.
  clearWholeTurn();
  // attach both connects the new workspace and recomputes every derived value, including when the
  // workspace is null.
  attach();
  Q_EMIT workspaceChanged();
}

void ChatScreenState::attach() {
  if (workspace_) {
    MacTurnListModel *turns = workspace_->turnList();
    // Used for inserted rows, which keep the whole-turn selection; it refreshes hasTurns, the
    // receipt and caption, and the follow check, announcing a changed last text.
    const auto whole = [this] {
      updateHasTurns();
      updateSelection();
      updateLastText(true);
    };
    // Turns that go or come back renumber the rest: a whole-turn selection ends.
    const auto renumbered = [this, whole] {
      clearWholeTurn();
      whole();
    };
    // Each handle is kept in connections_ so the next setWorkspace can disconnect exactly these.
    connections_ << connect(turns, &QAbstractItemModel::rowsInserted, this, whole)
                 << connect(turns, &QAbstractItemModel::rowsRemoved, this, renumbered)
                 << connect(turns, &QAbstractItemModel::modelReset, this, renumbered)
                 << connect(turns, &QAbstractItemModel::dataChanged, this,
                            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                              // Only the first and last changed rows and the role list are passed
                              // on; turnsChanged reads the turns from the workspace itself.
                              turnsChanged(from.row(), to.row(), roles);
                            })
                 << connect(workspace_, &MacRouterWorkspaceModel::selectedReceiptIDChanged, this,
                            &ChatScreenState::updateSelection)
                 << connect(workspace_, &MacRouterWorkspaceModel::receiptPromptsChanged, this,
                            &ChatScreenState::updateSelection)
                 << connect(workspace_, &MacRouterWorkspaceModel::isSendingChanged, this,
                            &ChatScreenState::updateCanSend)
                 << connect(workspace_, &MacRouterWorkspaceModel::planStatusesChanged, this,
                            &ChatScreenState::updateConsentPlan)
                 << connect(workspace_, &MacRouterWorkspaceModel::activeBotIDChanged, this,
                            &ChatScreenState::updateFailoverTitle)
                 << connect(workspace_, &MacRouterWorkspaceModel::botsChanged, this,
                            &ChatScreenState::updateFailoverTitle)
                 << connect(workspace_, &MacRouterWorkspaceModel::linkedSessionChanged, this,
                            &ChatScreenState::updateSessions)
                 << connect(workspace_, &MacRouterWorkspaceModel::showAllModelsChanged, this,
                            &ChatScreenState::updatePickerShown);
    // The owner of a linked session is named by the agents list.
    MacAgentListModel *agents = workspace_->agentList();
    // updateSessions looks up the owner's name in the agents, so any change to that list can
    // change the linked title.
    connections_ << connect(agents, &QAbstractItemModel::modelReset, this, &ChatScreenState::updateSessions)
                 << connect(agents, &QAbstractItemModel::dataChanged, this, &ChatScreenState::updateSessions)
                 << connect(agents, &QAbstractItemModel::rowsInserted, this, &ChatScreenState::updateSessions)
                 << connect(agents, &QAbstractItemModel::rowsRemoved, this, &ChatScreenState::updateSessions);
  }
  // These run even without a workspace, which resets every value to its empty state and emits
  // where it was not already empty.
  updateHasTurns();
  updateSelection();
  // false records the current last text without emitting followRequested, so attaching scrolls
  // nothing.
  updateLastText(false);
  updateCanSend();
  updateConsentPlan();
  updateFailoverTitle();
  updateSessions();
  updatePickerShown();
}

void ChatScreenState::setNav(MacNavigation *nav) {
  if (nav_ == nav) return;
  for (const auto &connection : std::as_const(navConnections_)) disconnect(connection);
  navConnections_.clear();
  nav_ = nav;
  if (nav) {
    // Both a section change and a chat-page change go to navigated, which checks both values
    // together.
    navConnections_ << connect(nav, &MacNavigation::sectionChanged, this, &ChatScreenState::navigated)
                    << connect(nav, &MacNavigation::chatPageChanged, this, &ChatScreenState::navigated);
  }
  Q_EMIT navChanged();
}

void ChatScreenState::navigated() {
  if (!nav_ || !workspace_) return;
  // This only ever lowers the flag; arriving on the chat page does not raise it.
  if (nav_->section() != MacSection::chat || nav_->chatPage() != MacChatPage::chat) workspace_->setShowAllModels(false);
}

void ChatScreenState::appear() {
  // appeared_ is never set back to false, so after the first call only the workspace flag decides.
  appeared_ = true;
  updatePickerShown();
}

void ChatScreenState::updatePickerShown() {
  // All three must hold: before appear(), the flag is ignored even when the workspace asks for the
  // picker.
  const bool value = appeared_ && workspace_ && workspace_->showAllModels();
  if (value == pickerShown_) return;
  pickerShown_ = value;
  Q_EMIT pickerShownChanged();
}

void ChatScreenState::turnsChanged(int first, int last, const QList<int> &roles) {
  // No workspace means no turns to read; the model signals are disconnected by then in any case.
  if (!workspace_) return;
  const QList<MacChatTurn> &turns = workspace_->turns();
  // A reply's growing text changes nothing the selection reads (captions come from user turns),
  // so a streamed piece costs no walk over the transcript.
  bool selectionMoves = roles.isEmpty() || roles.contains(MacTurnListModel::ReceiptRole) ||
                        roles.contains(MacTurnListModel::IsUserRole);
  // Text changes move the selection only when a changed row is a user turn. The range is clamped
  // to 0 and to the turn count before indexing.
  if (!selectionMoves && roles.contains(MacTurnListModel::TextRole)) {
    for (int row = std::max(first, 0); row <= last && row < turns.size(); ++row) selectionMoves |= turns[row].isUser;
  }
  if (selectionMoves) updateSelection();
  // Follow concerns only the last turn. For example, with 5 turns, a change to rows 1 to 2 stops
  // here because 2 < 4.
  if (last < turns.size() - 1) return;
  // updateLastText emits followRequested only if the last text's length or hash actually differs.
  if (roles.isEmpty() || roles.contains(MacTurnListModel::TextRole)) updateLastText(true);
  // What a finished, stopped or failed reply adds under its text (the receipt row, the stop mark,
  // the failure sentence) lengthens the last row too: its end is brought into view as well.
  static const QList<int> endRoles = {MacTurnListModel::ReceiptRole, MacTurnListModel::IsStreamingRole,
                                      MacTurnListModel::StoppedRole, MacTurnListModel::FailureTextRole};
  // With an empty role list this is skipped, and only the text check above can ask to follow.
  if (!roles.isEmpty() && std::any_of(endRoles.cbegin(), endRoles.cend(), [&](int role) { return roles.contains(role); }))
    Q_EMIT followRequested();
}

QAbstractItemModel *ChatScreenState::turns() const { return workspace_ ? workspace_->turnList() : nullptr; }

void ChatScreenState::updateHasTurns() {
  // A null workspace counts as having no turns.
  const bool value = workspace_ && !workspace_->turns().isEmpty();
  if (value == hasTurns_) return;
  hasTurns_ = value;
  Q_EMIT hasTurnsChanged();
}

void ChatScreenState::setDraft(const QString &draft) {
  if (draft_ == draft) return;
  draft_ = draft;
  Q_EMIT draftChanged();
  // Any real change of the draft re-derives canSend, since it depends on the draft holding
  // content.
  updateCanSend();
}

void ChatScreenState::setComposerFocused(bool focused) {
  if (composerFocused_ == focused) return;
  composerFocused_ = focused;
  Q_EMIT composerFocusedChanged();
}

bool ChatScreenState::hasContent(const QString &text) {
  // An empty string gives false. QChar::isSpace also counts line breaks and tabs, so "\n \t" gives
  // false.
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

void ChatScreenState::updateCanSend() {
  // Send is blocked while a reply is being sent, even with a draft that has content.
  const bool value = workspace_ && !workspace_->isSending() && hasContent(draft_);
  if (value == canSend_) return;
  canSend_ = value;
  Q_EMIT canSendChanged();
}

// MARK: - Selected receipt and caption

std::optional<MacReceiptDisplay> ChatScreenState::receiptToShow(const QList<MacChatTurn> &turns,
                                                                const std::optional<QString> &selectedID) {
  // Turns are scanned in order and the first receipt whose id matches wins; otherwise newest ends
  // up as the last receipt seen. With receipts a, b, c: selected "b" gives b, selected "z" or none
  // gives c, and no receipts gives nullopt.
  const MacReceiptDisplay *newest = nullptr;
  for (const MacChatTurn &turn : turns) {
    if (!turn.receipt) continue;
    if (selectedID && turn.receipt->id == *selectedID) return *turn.receipt;
    newest = &*turn.receipt;
  }
  if (!newest) return std::nullopt;
  return *newest;
}

std::optional<QString> ChatScreenState::captionFor(const QList<MacChatTurn> &turns, const MacReceiptDisplay &receipt,
                                                   std::optional<std::string_view> recordedPrompt) {
  // A recorded prompt is used only when it is non-empty; an empty one falls back to the scan of
  // the turns.
  if (recordedPrompt && !recordedPrompt->empty()) return shownPrefix(*recordedPrompt);
  const MacChatTurn *lastUser = nullptr;
  // lastUser tracks the latest user turn, and the scan stops at the reply that carries the
  // receipt. For user A, reply r1, user B, reply r2: receipt r1 gives A. If no reply carries the
  // receipt, the last user turn overall is used.
  for (const MacChatTurn &turn : turns) {
    if (turn.isUser) {
      lastUser = &turn;
    } else if (turn.receipt && turn.receipt->id == receipt.id) {
      break;
    }
  }
  // With no user turn before the reply, there is no caption.
  return lastUser ? std::optional<QString>(shownPrefix(lastUser->text)) : std::nullopt;
}

QVariant ChatScreenState::selectedReceiptValue() const {
  // An empty optional becomes a null QVariant, which QML sees as undefined.
  return selectedReceipt_ ? QVariant::fromValue(*selectedReceipt_) : QVariant();
}

void ChatScreenState::updateSelection() {
  std::optional<MacReceiptDisplay> receipt;
  std::optional<QString> caption;
  if (workspace_) {
    const QList<MacChatTurn> &turns = workspace_->turns();
    receipt = receiptToShow(turns, workspace_->selectedReceiptID());
    // The caption is derived only when a receipt is shown, so no receipt also means no caption.
    if (receipt) caption = captionFor(turns, *receipt, workspace_->promptText(*receipt));
  }
  // The two values are compared and signalled separately, so a caption can change without a
  // receipt signal and the reverse.
  if (receipt != selectedReceipt_) {
    selectedReceipt_ = std::move(receipt);
    Q_EMIT selectedReceiptChanged();
  }
  if (caption != selectedPromptCaption_) {
    selectedPromptCaption_ = std::move(caption);
    Q_EMIT selectedPromptCaptionChanged();
  }
}

void ChatScreenState::selectReceipt(const QString &id) {
  // An empty id clears the selection, and receiptToShow then falls back to the newest receipt.
  if (workspace_) workspace_->setSelectedReceiptID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

// MARK: - Following the conversation

void ChatScreenState::updateLastText(bool announce) {
  std::optional<std::pair<qsizetype, std::size_t>> current;
  if (workspace_ && !workspace_->turns().isEmpty()) {
    const QString &text = workspace_->turns().constLast().text;
    // The last turn's text is stored as its length and its qHash, for example "Hi" as (2,
    // qHash("Hi")).
    current = std::make_pair(text.size(), std::size_t(qHash(QStringView(text))));
  }
  // Going from some turns to none also counts as a change, since current becomes nullopt.
  if (current == lastText_) return;
  lastText_ = current;
  if (announce) Q_EMIT followRequested();
}

// MARK: - Whole-turn selection

void ChatScreenState::selectWholeTurn(int turn) {
  // An index out of range, or no workspace, becomes -1. For example, with 3 turns,
  // selectWholeTurn(3) clears the selection.
  if (!workspace_ || turn < 0 || turn >= workspace_->turns().size()) turn = -1;
  if (turn == wholeTurnSelected_) return;
  wholeTurnSelected_ = turn;
  Q_EMIT wholeTurnSelectedChanged();
}

void ChatScreenState::clearWholeTurn() { selectWholeTurn(-1); }

bool ChatScreenState::copyWholeTurn() const {
  // The range is checked again because turns can be removed after the selection was made.
  if (!workspace_ || wholeTurnSelected_ < 0 || wholeTurnSelected_ >= workspace_->turns().size()) return false;
  QClipboard *clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  // The turn's full text is copied, not the piece that is shown in a row.
  clipboard->setText(workspace_->turns()[wholeTurnSelected_].text);
  return true;
}

// MARK: - Composer

MacReturnAction ChatScreenState::returnAction(bool sendWithEnter, Qt::KeyboardModifiers modifiers) {
  // With sendWithEnter on, Shift gives a line break and anything else sends. With it off, only
  // Ctrl sends.
  if (sendWithEnter) return modifiers.testFlag(Qt::ShiftModifier) ? MacReturnAction::lineBreak : MacReturnAction::sendAttempt;
  return modifiers.testFlag(Qt::ControlModifier) ? MacReturnAction::sendAttempt : MacReturnAction::lineBreak;
}

bool ChatScreenState::pressReturn(int modifiers) {
  if (!workspace_) return false;
  // QML passes the modifier flags as an int, so they are rebuilt into the flag type here.
  const auto held = Qt::KeyboardModifiers::fromInt(modifiers);
  // true tells the editor to insert the line break itself. A send attempt returns false even when
  // send() refuses.
  if (returnAction(workspace_->sendWithEnter(), held) == MacReturnAction::lineBreak) return true;
  send();
  return false;
}

bool ChatScreenState::send() {
  // The cached canSend_ gates sending, so the draft's content and the sending state are already
  // checked.
  if (!canSend_ || !workspace_) return false;
  const QString text = draft_;
  // The draft is emptied only after submit reports success; a refused submit keeps the draft.
  if (!workspace_->submit(text)) return false;
  setDraft(QString());
  return true;
}

void ChatScreenState::stop() {
  if (workspace_) workspace_->stopReply();
}

void ChatScreenState::openModels() {
  if (!workspace_) return;
  workspace_->setShowAllModels(true);
  // The picker flag is raised first, then the connected models are refreshed for the same
  // workspace.
  refreshConnectedModels(*workspace_);
}

// MARK: - Free-pool consent

void ChatScreenState::updateConsentPlan() {
  std::optional<QString> name;
  if (workspace_) {
    if (const std::optional<MacPlan> plan = workspace_->consentAlternativePlan()) {
      const std::string_view title = MacPlans::title(*plan);
      // No alternative plan leaves name empty, which consentPlanNameValue exposes as undefined.
      name = qtText(title);
    }
  }
  if (name == consentPlanName_) return;
  consentPlanName_ = std::move(name);
  Q_EMIT consentPlanNameChanged();
}

void ChatScreenState::clearDraftIfSent(bool started, const std::optional<QString> &sent) {
  // The draft is cleared only when the send started and the draft is unchanged. Text typed
  // meanwhile differs from sent and stays.
  if (started && sent && draft_ == *sent) setDraft(QString());
}

void ChatScreenState::allowConsent() {
  if (!workspace_) return;
  // The coroutine holds weak pointers and the prompt by value, so after the await it can see
  // whether either object was destroyed.
  auto accept = [](QPointer<ChatScreenState> self, QPointer<MacRouterWorkspaceModel> workspace,
                   std::optional<QString> sent) -> QCoro::Task<void> {
    if (!workspace) co_return;
    auto accepting = workspace->acceptFreeCloudConsentAndSend();
    // If this object was destroyed during the await, the draft is simply left alone.
    const bool started = co_await std::move(accepting);
    if (self) self->clearDraftIfSent(started, sent);
  };
  // The pending prompt is read now, before the await, and the returned task is not kept.
  accept(QPointer<ChatScreenState>(this), QPointer<MacRouterWorkspaceModel>(workspace_),
         workspace_->pendingConsentPrompt());
}

void ChatScreenState::useConsentPlan() {
  if (!workspace_) return;
  // The prompt is read before useConsentAlternativePlan runs, so the draft is compared with what
  // was waiting when the action began.
  const std::optional<QString> sent = workspace_->pendingConsentPrompt();
  clearDraftIfSent(workspace_->useConsentAlternativePlan(), sent);
}

void ChatScreenState::declineConsent() {
  if (workspace_) workspace_->declineFreeCloudConsent();
}

// MARK: - Control bar

void ChatScreenState::updateFailoverTitle() {
  // Without a workspace, the name comes from MacBot::auto_().
  const QString title =
      QString::fromStdString((workspace_ ? workspace_->activeBot() : MacBot::auto_()).name) + QStringLiteral(" · Failover");
  if (title == failoverTitle_) return;
  failoverTitle_ = title;
  Q_EMIT failoverTitleChanged();
}

void ChatScreenState::updateSessions() {
  QString linkedTitle;
  bool showsMenu = false;
  QVariantList menu;
  if (workspace_) {
    // A linked session takes precedence; the link menu is built only when nothing is linked and a
    // conversation is active.
    if (const std::optional<StoredConversation> linked = workspace_->linkedSession()) {
      // This stays the owner when no agent's id matches the session's botID.
      QString owner = QStringLiteral("Session");
      for (const MacAgent &agent : workspace_->agents()) {
        if (agent.id == linked->botID) {
          owner = QString::fromStdString(agent.name);
          break;
        }
      }
      linkedTitle = owner + QStringLiteral(" / ") + QString::fromStdString(linked->title);
    } else if (workspace_->activeConversationID()) {
      const std::vector<StoredConversation> linkable = workspace_->linkableSessions();
      // showsMenu reflects the whole list, while menu stops at linkMenuLimit. For example, 15
      // linkable sessions give true and 12 entries.
      showsMenu = !linkable.empty();
      for (const StoredConversation &conversation : linkable) {
        if (menu.size() == linkMenuLimit) break;
        menu.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(conversation.id)},
                                {QStringLiteral("title"), QString::fromStdString(conversation.title)}});
      }
    }
  }
  // The three values share one signal, which is emitted only when at least one of them differs.
  if (linkedTitle == linkedSessionTitle_ && showsMenu == showsLinkMenu_ && menu == linkMenuSessions_) return;
  linkedSessionTitle_ = linkedTitle;
  showsLinkMenu_ = showsMenu;
  linkMenuSessions_ = menu;
  Q_EMIT sessionsChanged();
}

void ChatScreenState::linkSession(const QString &id) {
  if (!workspace_) return;
  // Linking and unlinking need an active conversation and do nothing without one.
  if (const std::optional<std::string> active = workspace_->activeConversationID()) {
    workspace_->linkSession(QString::fromStdString(*active), id);
  }
}

void ChatScreenState::unlinkSession() {
  if (!workspace_) return;
  if (const std::optional<std::string> active = workspace_->activeConversationID()) {
    workspace_->unlinkSession(QString::fromStdString(*active));
  }
}

bool ChatScreenState::canSendToLinkedSession(const QString &text) const {
  // This needs a workspace, non-empty text and a linked session; the text is not checked for white
  // space.
  return workspace_ && !text.isEmpty() && workspace_->linkedSession().has_value();
}

void ChatScreenState::sendToLinkedSession(const QString &text) {
  if (workspace_) workspace_->sendToLinkedSession(text);
}

} // namespace corvane
