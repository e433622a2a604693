/*
 * Derives which model-picker rows are active for a workspace and turns a chosen row into workspace
 * calls. rows_ is filled by a lambda that copies the workspace's model rows when rebuilt. Changes
 * to rows_, and to the workspace's bot, model choice, offline mode and bot list, rerun
 * updateActive, which recomputes the active row ids and signals only when they change. The
 * workspace's rebuilt signal rebuilds rows_, and setQuery passes the query to rows_. choose
 * dispatches on the row's kind.
 */
#include "Corvane/App/Chat/ModelPickerState.h"

#include <utility>

namespace corvane {

ModelPickerState::ModelPickerState(QObject *parent)
    : QObject(parent), rows_([this] {
        // The lambda reads workspace_ each time it runs, so a rebuild without a workspace gives no
        // rows.
        std::vector<MacModelRow> rows;
        if (workspace_) {
          for (const MacModelRow &row : workspace_->modelRowList()->rows()) rows.push_back(row);
        }
        return rows;
      }) {
  const auto update = [this] { updateActive(); };
  // These are connected once, because rows_ lives as long as this object whatever workspace is
  // set.
  connect(&rows_, &QAbstractItemModel::modelReset, this, update);
  connect(&rows_, &QAbstractItemModel::rowsInserted, this, update);
  connect(&rows_, &QAbstractItemModel::rowsRemoved, this, update);
  connect(&rows_, &QAbstractItemModel::dataChanged, this, update);
}

void ModelPickerState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace_ == workspace) return;
  for (const auto &connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  workspace_ = workspace;
  if (workspace_) {
    MacModelRowListModel *rows = workspace_->modelRowList();
    const auto update = [this] { updateActive(); };
    connections_ << connect(workspace_, &MacRouterWorkspaceModel::activeBotIDChanged, this, update)
                 << connect(workspace_, &MacRouterWorkspaceModel::modelChoiceChanged, this, update)
                 << connect(workspace_, &MacRouterWorkspaceModel::offlineModeChanged, this, update)
                 << connect(workspace_, &MacRouterWorkspaceModel::botsChanged, this, update)
                 << connect(workspace_, &MacRouterWorkspaceModel::keyRefusalsChanged, this,
                            &ModelPickerState::emptyTextChanged)
                 << connect(rows, &MacModelRowListModel::rebuilt, this, [this] { rows_.rebuild(); });
  }
  // These run even when the workspace is cleared, which empties the rows and the active ids.
  rows_.rebuild();
  updateActive();
  Q_EMIT workspaceChanged();
  // emptyText is computed when read, so its signal is emitted on every workspace change.
  Q_EMIT emptyTextChanged();
}

QString ModelPickerState::emptyText() const {
  // Without a workspace, the text is derived from an empty refusal list.
  const std::vector<MacKeyRefusal> refused = workspace_ ? workspace_->refusedKeys() : std::vector<MacKeyRefusal>{};
  return QString::fromStdString(MacKeyRefusals::pickerEmptyText(refused));
}

void ModelPickerState::setNav(MacNavigation *nav) {
  if (nav_ == nav) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

void ModelPickerState::setQuery(const QString &query) {
  if (query_ == query) return;
  query_ = query;
  rows_.setQuery(query_);
  Q_EMIT queryChanged();
}

QString ModelPickerState::groupHeading(const QString &group) {
  static const std::pair<const char *, const char *> headings[] = {
      {"plans", "Your plans"}, {"oneClick", "One-click"}, {"keys", "Your keys"},
      {"local", "On this computer"}, {"free", "Included"}};
  // The group key is looked up in a fixed table: "keys" gives "Your keys", and an unknown key
  // gives an empty string.
  for (const auto &[raw, heading] : headings) {
    if (group == QLatin1String(raw)) return QString::fromUtf8(heading);
  }
  return {};
}

bool ModelPickerState::isActive(const MacModelRow &row, const MacRouterWorkspaceModel &workspace) {
  // The first branch that applies decides. An agent row is active only for the active bot with no
  // hand-picked model.
  if (row.agentID) return workspace.activeBotID().toStdString() == *row.agentID && !workspace.modelChoice();
  if (row.selectsLocal) return workspace.offlineMode();
  if (row.group == MacModelGroup::free) {
    const MacBot &bot = workspace.activeBot();
    return !workspace.offlineMode() && !workspace.modelChoice() && !bot.plan && !bot.provider;
  }
  // Both the row's choice and the value inside it must be set for the row to compare with the
  // workspace's choice.
  if (row.choice && *row.choice) return workspace.modelChoice() == **row.choice;
  return false;
}

void ModelPickerState::updateActive() {
  QStringList ids;
  if (workspace_) {
    for (const MacModelRow &row : rows_.rows()) {
      if (isActive(row, *workspace_)) ids << QString::fromStdString(row.id);
    }
  }
  // The ids keep row order, so a change in order also counts as a change.
  if (ids == activeRowIDs_) return;
  activeRowIDs_ = std::move(ids);
  Q_EMIT activeRowIDsChanged();
}

void ModelPickerState::choose(const MacModelRow &row) {
  if (!workspace_) return;
  MacRouterWorkspaceModel &workspace = *workspace_;
  // Each branch returns after handling its kind, so the order decides which kind wins for a row
  // that matches several.
  if (row.agentID) {
    workspace.setOfflineMode(false);
    workspace.selectBot(QString::fromStdString(*row.agentID));
    // Choosing the bot that is already active still makes it the route: a model picked by hand
    // would otherwise keep answering.
    workspace.setModelChoice(std::nullopt);
    workspace.setShowAllModels(false);
    return;
  }
  if (row.selectsLocal) {
    workspace.setOfflineMode(true);
    workspace.setShowAllModels(false);
    return;
  }
  if (row.group == MacModelGroup::free) {
    workspace.setShowAllModels(false);
    workspace.chooseFreeCloud();
    return;
  }
  // A row with no choice and no discover query does nothing, and the picker stays open.
  if (!row.choice) {
    if (!row.discoverQuery) return;
    workspace.setShowAllModels(false);
    workspace.setDiscoverQuery(QString::fromStdString(*row.discoverQuery));
    // Without a navigation object, only the discover query is set.
    if (nav_) nav_->openDiscover();
    return;
  }
  // The model is chosen first, then offline mode is turned off and the picker is closed.
  workspace.setModelChoice(*row.choice);
  workspace.setOfflineMode(false);
  workspace.setShowAllModels(false);
}

void ModelPickerState::choose(const QString &rowID) {
  if (!workspace_) return;
  const std::string id = rowID.toStdString();
  // Rows are searched by id; an unknown id leaves everything unchanged.
  for (const MacModelRow &row : rows_.rows()) {
    if (row.id == id) {
      // A copy: choosing rebuilds the rows under it.
      const MacModelRow chosen = row;
      choose(chosen);
      return;
    }
  }
}

void ModelPickerState::revoke() {
  if (workspace_) workspace_->startRevokeFreeCloudConsent();
}

} // namespace corvane
