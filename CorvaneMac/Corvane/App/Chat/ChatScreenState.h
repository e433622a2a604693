#pragma once

// The router chat screen's own state: the text being composed, the composer's focus, whether Send
// may run, which receipt and prompt the receipt column shows, what Return does, the consent
// sheet's actions, the transcript's follow signal and when the model picker shows. Everything
// else the screen shows is read from the workspace. The screen creates one when it is built and
// drops it when it goes; actions that await the workspace hold this object weakly and finish their
// model operation regardless.

#include "Corvane/App/Chat/TranscriptRows.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacChatTurn.h"
#include "Workspace/MacReceiptDisplay.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <optional>
#include <string>

namespace corvane {

/// What a press of Return in the composer does.
enum class MacReturnAction { lineBreak, sendAttempt };

class ChatScreenState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// The navigation state: leaving the chat page lowers the workspace's picker flag.
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The model picker's popover shows: the workspace asks for it and the screen has appeared.
  Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY pickerShownChanged FINAL)
  /// The composer's text, exactly as typed.
  Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
  /// The workspace's transcript, and whether it holds a turn.
  Q_PROPERTY(QAbstractItemModel *turns READ turns NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(bool hasTurns READ hasTurns NOTIFY hasTurnsChanged FINAL)
  /// The transcript's rows: each turn, a long text cut into pieces (see TranscriptRows).
  Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT FINAL)
  /// The turn whose whole text is selected (select-all in a prompt), -1 when none.
  Q_PROPERTY(int wholeTurnSelected READ wholeTurnSelected NOTIFY wholeTurnSelectedChanged FINAL)
  /// Whether the composer's editor has the keyboard focus.
  Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged FINAL)
  /// The draft holds more than white space and no reply is being written.
  Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged FINAL)
  /// The receipt the receipt column shows (a receipt display record), or undefined.
  Q_PROPERTY(QVariant selectedReceipt READ selectedReceiptValue NOTIFY selectedReceiptChanged FINAL)
  /// The id of that receipt; empty when there is none. The pills compare against it.
  Q_PROPERTY(QString selectedReceiptKey READ selectedReceiptKey NOTIFY selectedReceiptChanged FINAL)
  /// The prompt shown under that receipt; empty when there is none.
  Q_PROPERTY(QString selectedPromptCaption READ selectedPromptCaptionText NOTIFY selectedPromptCaptionChanged FINAL)
  /// The connected plan the consent sheet offers instead of the free pool, or undefined.
  Q_PROPERTY(QVariant consentPlanName READ consentPlanNameValue NOTIFY consentPlanNameChanged FINAL)
  /// The active bot's name and " · Failover".
  Q_PROPERTY(QString failoverTitle READ failoverTitle NOTIFY failoverTitleChanged FINAL)
  /// "<owner> / <title>" of the linked session; empty when none is linked.
  Q_PROPERTY(QString linkedSessionTitle READ linkedSessionTitle NOTIFY sessionsChanged FINAL)
  /// Whether the control bar offers to link a session.
  Q_PROPERTY(bool showsLinkMenu READ showsLinkMenu NOTIFY sessionsChanged FINAL)
  /// The sessions the link menu lists (maps of "id" and "title"), at most twelve.
  Q_PROPERTY(QVariantList linkMenuSessions READ linkMenuSessions NOTIFY sessionsChanged FINAL)

public:
  explicit ChatScreenState(QObject *parent = nullptr);
  ~ChatScreenState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);
  bool pickerShown() const { return pickerShown_; }

  QAbstractItemModel *turns() const;
  TranscriptRows *rows() { return &rows_; }
  int wholeTurnSelected() const { return wholeTurnSelected_; }
  bool hasTurns() const { return hasTurns_; }
  QString draft() const { return draft_; }
  void setDraft(const QString &draft);
  bool composerFocused() const { return composerFocused_; }
  void setComposerFocused(bool focused);
  bool canSend() const { return canSend_; }

  const std::optional<MacReceiptDisplay> &selectedReceipt() const { return selectedReceipt_; }
  const std::optional<QString> &selectedPromptCaption() const { return selectedPromptCaption_; }
  QVariant selectedReceiptValue() const;
  QString selectedReceiptKey() const { return selectedReceipt_ ? selectedReceipt_->id : QString(); }
  QString selectedPromptCaptionText() const { return selectedPromptCaption_.value_or(QString()); }
  const std::optional<QString> &consentPlanName() const { return consentPlanName_; }
  QVariant consentPlanNameValue() const { return consentPlanName_ ? QVariant(*consentPlanName_) : QVariant(); }
  QString failoverTitle() const { return failoverTitle_; }
  QString linkedSessionTitle() const { return linkedSessionTitle_; }
  bool showsLinkMenu() const { return showsLinkMenu_; }
  QVariantList linkMenuSessions() const { return linkMenuSessions_; }

  /// How many sessions the link menu lists at most.
  static constexpr int linkMenuLimit = 12;

  // MARK: Rules

  /// The receipt the column shows: the selected one when a turn carries it, else the newest.
  static std::optional<MacReceiptDisplay> receiptToShow(const QList<MacChatTurn> &turns,
                                                        const std::optional<QString> &selectedID);
  /// The prompt shown with `receipt`: the recorded one when there is one, else the user turn that
  /// came before the reply carrying it (the last user turn when no reply carries it). The caption
  /// shows three lines: only the text's first characters are given.
  static std::optional<QString> captionFor(const QList<MacChatTurn> &turns, const MacReceiptDisplay &receipt,
                                           std::optional<std::string_view> recordedPrompt);
  /// Return sends with send-with-Enter on unless Shift is held, and with it off only while Ctrl
  /// is held. Alt and Meta change nothing.
  static MacReturnAction returnAction(bool sendWithEnter, Qt::KeyboardModifiers modifiers);
  /// Whether `text` holds anything but white space and line breaks.
  static bool hasContent(const QString &text);

  // MARK: Actions

  /// A press of Return in the editor with `modifiers` held. A send attempt runs `send` and gives
  /// false; a line break gives true, and the editor replaces its selection with it (an edit of
  /// the editor's own, so a long draft is not set and laid out anew).
  Q_INVOKABLE bool pressReturn(int modifiers);
  /// The send attempt: nothing unless `canSend`; the draft is emptied when the workspace started
  /// the send, and kept when it did not (a send is running, or the consent sheet is up).
  Q_INVOKABLE bool send();
  /// Stops the running reply, if any.
  Q_INVOKABLE void stop();
  /// Makes `id` the receipt the column shows.
  Q_INVOKABLE void selectReceipt(const QString &id);
  /// Opens the model picker and refreshes the connected models from the engine.
  Q_INVOKABLE void openModels();
  /// The screen is made and has given its first focus. Only from now on does the picker show, so
  /// a picker the workspace still asks for when the screen is made (another window's, or one left
  /// open by a closed window) opens above the finished screen and has the keys, rather than
  /// losing them to the screen's own first focus.
  Q_INVOKABLE void appear();

  /// "Allow and send": records the consent and sends the waiting prompt. The draft is emptied
  /// once the send has started, and only while it still holds the prompt that was sent: text
  /// typed meanwhile stays.
  Q_INVOKABLE void allowConsent();
  /// Sends the waiting prompt through the offered plan instead; the draft as for `allowConsent`.
  Q_INVOKABLE void useConsentPlan();
  /// Cancel, Escape or any other dismissal of the consent sheet: the prompt is not sent and stays
  /// in the draft; nothing is recorded.
  Q_INVOKABLE void declineConsent();

  /// Selects the whole text of turn `turn`, all its pieces.
  Q_INVOKABLE void selectWholeTurn(int turn);
  /// Ends the whole-turn selection.
  Q_INVOKABLE void clearWholeTurn();
  /// Puts the whole text of the selected turn on the clipboard, exactly as the turn holds it; gives
  /// false, copying nothing, when no turn is selected whole.
  Q_INVOKABLE bool copyWholeTurn() const;
  /// The whole code of the fenced block that crosses the start of row `row`'s piece, or with
  /// `below` its end, exactly as the turn holds it; empty when none does.
  Q_INVOKABLE QString continuedCode(int row, bool below) const { return rows_.continuedCode(row, below); }

  /// Links the active conversation to the session `id`.
  Q_INVOKABLE void linkSession(const QString &id);
  /// Unlinks the active conversation's session.
  Q_INVOKABLE void unlinkSession();
  /// Whether a reply with `text` offers "Send to linked session".
  Q_INVOKABLE bool canSendToLinkedSession(const QString &text) const;
  /// Hands a reply's text to the linked session.
  Q_INVOKABLE void sendToLinkedSession(const QString &text);

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void pickerShownChanged();
  void hasTurnsChanged();
  void draftChanged();
  void composerFocusedChanged();
  void canSendChanged();
  void selectedReceiptChanged();
  void selectedPromptCaptionChanged();
  void consentPlanNameChanged();
  void failoverTitleChanged();
  void sessionsChanged();
  void wholeTurnSelectedChanged();
  /// The last turn's text changed, or it gained or lost what shows under its text (a receipt,
  /// a stop mark, a failure sentence): the transcript should bring its end into view.
  void followRequested();

private:
  void attach();
  void updateCanSend();
  void updateHasTurns();
  void updateSelection();
  /// Re-reads the last turn's text and asks to follow when it differs from the last one seen;
  /// `announce` false only records it (the screen's first view scrolls nothing).
  void updateLastText(bool announce);
  void turnsChanged(int first, int last, const QList<int> &roles);
  void updateConsentPlan();
  void updateFailoverTitle();
  void updateSessions();
  void updatePickerShown();
  /// Leaving the chat page drops the screen with its popover: the picker flag goes down with it,
  /// so that coming back, or a later Ctrl+K, finds the picker closed.
  void navigated();
  /// Empties the draft when the workspace started sending `sent` and the draft still holds it.
  void clearDraftIfSent(bool started, const std::optional<QString> &sent);

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  QList<QMetaObject::Connection> navConnections_;
  bool appeared_ = false;
  bool pickerShown_ = false;
  TranscriptRows rows_;
  int wholeTurnSelected_ = -1;
  QList<QMetaObject::Connection> connections_;
  bool hasTurns_ = false;
  QString draft_;
  bool composerFocused_ = false;
  bool canSend_ = false;
  std::optional<MacReceiptDisplay> selectedReceipt_;
  std::optional<QString> selectedPromptCaption_;
  std::optional<QString> consentPlanName_;
  QString failoverTitle_;
  QString linkedSessionTitle_;
  bool showsLinkMenu_ = false;
  QVariantList linkMenuSessions_;
  // The last turn's text, kept as its length and hash: holding the text itself would make every
  // streamed piece copy the whole reply.
  std::optional<std::pair<qsizetype, std::size_t>> lastText_;
};

} // namespace corvane
