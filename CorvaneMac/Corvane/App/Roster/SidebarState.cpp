/*
 * Drives the agents sidebar. Rename and archive requests go to the model as coroutines that are
 * started and not awaited, and the selected conversation is tracked as a row index. The row is
 * recomputed on every selection change and on every insert, removal, move or reset of the model's
 * conversation list. select and moveSelection write the selection back through the model by
 * conversation id. Rename text, rename target and error text are plain properties that emit only
 * on change.
 */
#include "SidebarState.h"

#include "UUIDText.h"

#include <QStringList>

#include <algorithm>

namespace corvane {

namespace {

std::optional<QUuid> sidebarIdOf(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  return parseUUIDText(text.toStdString());
}

/// Awaits the rename and, when it fails for whatever reason, reports the one rename text through
/// the sidebar if it still exists.
QCoro::Task<void> runRename(QPointer<SidebarState> state, QPointer<AppModel> model, QUuid id, std::string name) {
  // A missing model counts as a failure, and so does an exception of any type thrown while
  // starting the rename or while awaiting it.
  bool failed = !model;
  if (model) {
    try {
      auto renaming = model->renameBot(id, std::move(name));
      co_await renaming;
    } catch (...) {
      failed = true;
    }
  }
  // The state pointer may have gone null during the await, so the error is set only on a sidebar
  // that still exists.
  if (failed && state) state->setErrorMessage(QString::fromUtf8(SidebarState::renameFailedText));
}

QCoro::Task<void> runArchive(QPointer<SidebarState> state, QPointer<AppModel> model, QUuid id) {
  bool failed = !model;
  if (model) {
    try {
      auto archiving = model->archiveBot(id);
      co_await archiving;
    } catch (...) {
      failed = true;
    }
  }
  if (failed && state) state->setErrorMessage(QString::fromUtf8(SidebarState::archiveFailedText));
}

} // namespace

SidebarState::SidebarState(QObject *parent) : QObject(parent) {}

SidebarState::~SidebarState() {
  for (const auto &connection : connections_) QObject::disconnect(connection);
}

void SidebarState::setModel(AppModel *model) {
  if (model_ == model) return;
  for (const auto &connection : connections_) QObject::disconnect(connection);
  connections_.clear();
  model_ = model;
  if (model) {
    // One lambda serves all five connections, and each call recomputes the selected row from
    // scratch.
    const auto update = [this] { updateSelectedRow(); };
    ConversationListModel *list = model->conversationList();
    connections_ << connect(model, &AppModel::selectedConversationIDChanged, this, update);
    connections_ << connect(list, &QAbstractItemModel::rowsInserted, this, update);
    connections_ << connect(list, &QAbstractItemModel::rowsRemoved, this, update);
    connections_ << connect(list, &QAbstractItemModel::rowsMoved, this, update);
    connections_ << connect(list, &QAbstractItemModel::modelReset, this, update);
  }
  updateSelectedRow();
  Q_EMIT modelChanged();
}

void SidebarState::setRenameText(const QString &text) {
  if (renameText_ == text) return;
  renameText_ = text;
  Q_EMIT renameTextChanged();
}

void SidebarState::setErrorMessage(const QString &text) {
  if (errorMessage_ == text) return;
  errorMessage_ = text;
  Q_EMIT errorMessageChanged();
}

void SidebarState::setRenamingId(const QString &id) {
  if (renamingId_ == id) return;
  renamingId_ = id;
  Q_EMIT renamingIdChanged();
}

void SidebarState::beginRename(const QString &botId) {
  const auto id = sidebarIdOf(botId);
  if (!model_ || !id) return;
  const auto bot = model_->activeBot(*id);
  // Only bots the model reports as active can be renamed; any other id leaves the dialog closed.
  if (!bot) return;
  // The field starts from the current name, whatever an earlier rename left in it.
  setRenameText(QString::fromStdString(bot->displayName()));
  // The id is stored in the form uuidText produces, not as it was passed in.
  setRenamingId(QString::fromStdString(uuidText(*id)));
}

void SidebarState::cancelRename() { setRenamingId(QString()); }

void SidebarState::saveRename() {
  const auto id = sidebarIdOf(renamingId_);
  if (!id) return;
  const std::string typed = renameText_.toStdString();
  // The typed name is copied before the dialog closes, and the dialog closes before the rename
  // runs, so a failure shows only in the error dialog.
  setRenamingId(QString());
  runRename(QPointer<SidebarState>(this), model_, *id, typed);
}

void SidebarState::archive(const QString &botId) {
  const auto id = sidebarIdOf(botId);
  if (!id) return;
  runArchive(QPointer<SidebarState>(this), model_, *id);
}

void SidebarState::updateSelectedRow() {
  int row = -1;
  if (model_) {
    if (const auto &selected = model_->selectedConversationID()) {
      const auto &all = model_->conversations();
      const auto found = std::find_if(all.begin(), all.end(), [&](const agentchat::Conversation &c) { return c.id == *selected; });
      if (found != all.end()) row = static_cast<int>(found - all.begin());
    }
  }
  if (selectedRow_ == row) return;
  selectedRow_ = row;
  Q_EMIT selectedRowChanged();
}

void SidebarState::select(int row) {
  if (!model_ || row < 0 || static_cast<std::size_t>(row) >= model_->conversations().size()) return;
  model_->setSelectedConversationID(model_->conversations()[static_cast<std::size_t>(row)].id);
}

void SidebarState::moveSelection(int delta) {
  if (!model_ || delta == 0) return;
  const int count = static_cast<int>(model_->conversations().size());
  if (count == 0) return;
  // Example with 5 rows: from no selection, delta 1 starts at -1 and selects 0, while delta -1
  // starts at 5 and selects 4; from row 4, delta 3 clamps 7 to 4.
  const int from = selectedRow_ >= 0 ? selectedRow_ : (delta > 0 ? -1 : count);
  select(std::clamp(from + delta, 0, count - 1));
}

QString SidebarState::botAccessibleName(const QString &name, bool coordinator, const QString &providerLabel) {
  QStringList parts{name};
  if (coordinator) parts << QStringLiteral("Coordinator");
  if (!providerLabel.isEmpty()) parts << providerLabel;
  // Example: ("Scout", true, "Local") gives "Scout, Coordinator, Local"; an empty provider label
  // adds nothing.
  return parts.join(QStringLiteral(", "));
}

} // namespace corvane
