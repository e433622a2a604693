/*
 * Builds the this-computer tier's values from the workspace. `localEngineRows` walks the catalog's
 * local sources, pairs each engine source with the probed engine of the same id, and hands the
 * rows to `LocalEngineRowModel`, which keeps them keyed by id. `setWorkspace` wires
 * `localEnginesChanged` to `rebuildRows` and `accountsChanged` to `updateCustom`, so the rows and
 * the custom-endpoint flag follow the workspace. `refreshLocalRuntimes` starts a coroutine that
 * holds the "refresh" busy mark until the workspace's probe finishes.
 */
#include "TierTwoState.h"

#include "Platform/QtText.h"
#include "Workspace/DiscoverCatalog.h"

#include <algorithm>

namespace corvane {

QVariant LocalEngineRowModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, rows_.size())) return {};
  const LocalEngineRow &row = rows_[std::size_t(index.row())];
  switch (role) {
  case IdRole: return row.id;
  case TitleRole: return row.title;
  case BlurbRole: return row.blurb;
  case MonogramRole: return row.monogram;
  case ToneRole: return row.tone;
  case StatusRole: return row.status;
  case ReadyRole: return row.ready;
  case NoticeRole: return row.notice;
  default: return {};
  }
}

QHash<int, QByteArray> LocalEngineRowModel::roleNames() const {
  return {{IdRole, "engineID"},  {TitleRole, "title"},   {BlurbRole, "blurb"}, {MonogramRole, "monogram"},
          {ToneRole, "tone"}, {StatusRole, "status"}, {ReadyRole, "ready"},
          {NoticeRole, "notice"}};
}

void LocalEngineRowModel::setRows(std::vector<LocalEngineRow> rows) {
  // Rows are matched by catalog id, so an engine whose status changes keeps its row.
  reconcile(rows_, std::move(rows), [](const LocalEngineRow &row) { return row.id; });
}

std::vector<LocalEngineRow> TierTwoState::localEngineRows(const std::vector<MacLocalEngine> &engines) {
  std::vector<LocalEngineRow> rows;
  for (const auto &source : DiscoverCatalog::sources(DiscoverTier::local)) {
    // Only engine sources get a row; the local tier's custom endpoint source is skipped here and
    // feeds `customCaption` instead.
    if (source.action.kind != DiscoverSource::Action::Kind::localEngine) continue;
    const auto engine = std::find_if(engines.begin(), engines.end(),
                                     [&source](const MacLocalEngine &candidate) { return candidate.id == source.id; });
    const bool known = engine != engines.end();
    LocalEngineRow row;
    row.id = QString::fromStdString(source.id);
    // The on-device model keeps the catalog's name whatever the probe calls it.
    row.title = QString::fromStdString(known && source.id != "apple" ? engine->name : source.name);
    row.blurb = QString::fromStdString(source.blurb);
    row.monogram = QString::fromStdString(source.initials());
    row.tone = qtText(rawValue(source.candyTone()));
    // An id no probe has reported yet shows "Checking…", and `ready` stays false until the probe
    // reports it.
    row.status = known ? QString::fromStdString(engine->status) : QStringLiteral("Checking\u2026");
    row.ready = known && engine->ready;
    // An unprobed engine leaves `notice` empty.
    if (known) row.notice = QString::fromStdString(engine->notice);
    rows.push_back(std::move(row));
  }
  return rows;
}

TierTwoState::TierTwoState(QObject *parent) : QObject(parent) {
  connect(&refreshBusy_, &BusyMarks::changed, this, &TierTwoState::refreshBusyChanged);
}

TierTwoState::~TierTwoState() = default;

void TierTwoState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // The old workspace's connections are dropped first; otherwise a replaced workspace would still
  // trigger rebuilds and custom updates here.
  for (const auto &connection : workspaceConnections_) disconnect(connection);
  workspaceConnections_.clear();
  workspace_ = workspace;
  if (workspace) {
    workspaceConnections_.push_back(
        connect(workspace, &MacRouterWorkspaceModel::localEnginesChanged, this, &TierTwoState::rebuildRows));
    workspaceConnections_.push_back(
        connect(workspace, &MacRouterWorkspaceModel::accountsChanged, this, &TierTwoState::updateCustom));
  }
  // This also runs when the workspace is null, so the rows fall back to catalog-only "Checking…"
  // rows and the custom flag turns false.
  rebuildRows();
  updateCustom();
  Q_EMIT workspaceChanged();
}

void TierTwoState::rebuildRows() {
  rows_.setRows(localEngineRows(workspace_ ? workspace_->localEngines() : std::vector<MacLocalEngine>{}));
}

void TierTwoState::updateCustom() {
  const bool has = workspace_ && !workspace_->accounts(ProviderID::custom).empty();
  // The signal is emitted only when the flag flips, which also refreshes `customAddTitle`, since
  // that property shares the signal.
  if (has == hasCustom_) return;
  hasCustom_ = has;
  Q_EMIT hasCustomAccountsChanged();
}

QString TierTwoState::customAddTitle() const {
  return hasCustom_ ? QStringLiteral("+ Add endpoint") : QStringLiteral("Add endpoint");
}

QString TierTwoState::customCaption() {
  for (const auto &source : DiscoverCatalog::sources(DiscoverTier::local)) {
    if (source.action.kind == DiscoverSource::Action::Kind::addCustomEndpoint) return QString::fromStdString(source.blurb);
  }
  return {};
}

void TierTwoState::refreshLocalRuntimes() {
  // Without a workspace, nothing is probed and no busy mark appears.
  if (!workspace_) return;
  runRefresh();
}

QCoro::Task<void> TierTwoState::runRefresh() {
  // The state can be destroyed while the probe is awaited; `self` guards the mark's end after
  // resuming.
  QPointer<TierTwoState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  refreshBusy_.begin(refreshMark);
  auto refreshing = workspace->refreshLocalEngines();
  co_await std::move(refreshing);
  if (self) refreshBusy_.end(refreshMark);
}

} // namespace corvane
