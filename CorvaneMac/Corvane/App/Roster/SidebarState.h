#pragma once

// The agents sidebar's own state: the bot whose rename dialog is open with the name being typed,
// the text of the roster error dialog, and the list's selection by row. Rename and archive start
// a task on the main thread that the sidebar neither awaits nor cancels; a task that fails sets
// the one error text of its operation, replacing a text still shown, also after the dialog that
// started it has closed.

#include "Agents/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class SidebarState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// The bot whose rename dialog is open; empty while it is closed.
  Q_PROPERTY(QString renamingId READ renamingId NOTIFY renamingIdChanged FINAL)
  /// The name being typed in the rename dialog, as typed.
  Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged FINAL)
  /// The text of the roster error dialog; empty while it is closed.
  Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged FINAL)
  /// The model's conversations, newest first, and its active bots in roster order.
  Q_PROPERTY(QAbstractItemModel *conversations READ conversations NOTIFY modelChanged FINAL)
  Q_PROPERTY(QAbstractItemModel *bots READ bots NOTIFY modelChanged FINAL)
  /// The row of the selected conversation in the model's conversation list; -1 for none.
  Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged FINAL)

public:
  static constexpr const char *renameFailedText = "The name must be 1 to 40 characters.";
  static constexpr const char *archiveFailedText = "The bot could not be archived.";

  explicit SidebarState(QObject *parent = nullptr);
  ~SidebarState() override;

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  QString renamingId() const { return renamingId_; }
  QString renameText() const { return renameText_; }
  void setRenameText(const QString &text);
  QString errorMessage() const { return errorMessage_; }
  void setErrorMessage(const QString &text);
  int selectedRow() const { return selectedRow_; }
  QAbstractItemModel *conversations() const { return model_ ? model_->conversationList() : nullptr; }
  QAbstractItemModel *bots() const { return model_ ? model_->activeBotList() : nullptr; }

  /// Opens the rename dialog for an active bot, its field holding the bot's current name.
  Q_INVOKABLE void beginRename(const QString &botId);
  /// Closes the rename dialog without a change.
  Q_INVOKABLE void cancelRename();
  /// Closes the rename dialog and renames the bot to the text as typed; the model trims and
  /// checks it.
  Q_INVOKABLE void saveRename();
  /// Archives the bot at once, without asking.
  Q_INVOKABLE void archive(const QString &botId);

  /// Selects the conversation at `row` of the list; a row outside it changes nothing.
  Q_INVOKABLE void select(int row);
  /// Moves the selection `delta` rows, stopping at the ends; from no selection, down selects the
  /// first row and up the last.
  Q_INVOKABLE void moveSelection(int delta);

  /// What a bot row tells accessibility: its name, "Coordinator" when it is the primary
  /// coordinator, and its provider label.
  Q_INVOKABLE static QString botAccessibleName(const QString &name, bool coordinator, const QString &providerLabel);

Q_SIGNALS:
  void modelChanged();
  void renamingIdChanged();
  void renameTextChanged();
  void errorMessageChanged();
  void selectedRowChanged();

private:
  void setRenamingId(const QString &id);
  void updateSelectedRow();

  QPointer<AppModel> model_;
  QList<QMetaObject::Connection> connections_;
  QString renamingId_;
  QString renameText_;
  QString errorMessage_;
  int selectedRow_ = -1;
};

} // namespace corvane
