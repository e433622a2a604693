/*
 * Keeps the receipts screen's filter, hover and shown selection in step with a workspace model.
 * setWorkspace builds one filter view per filter over the workspace's receipt list, and watchRows
 * ties the current view's row changes to updateSelection. updateSelection derives the shown row
 * from the workspace's selected id, while select and selectRow only write that id back to the
 * workspace, whose change signal then runs updateSelection. The counts, prompt and spend texts are
 * computed when read and announced through their change signals.
 */
#include "Corvane/App/Receipts/ReceiptsState.h"

#include "Corvane/App/Receipts/MacReceiptTime.h"
#include "Design/DollarText.h"
#include "Platform/QtText.h"
#include "Workspace/MacShownText.h"

#include <algorithm>

namespace corvane {

ReceiptsState::ReceiptsState(QObject *parent) : QObject(parent) {}

ReceiptsState::~ReceiptsState() = default;

void ReceiptsState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // Dropping every connection from the old workspace keeps its signals, destroyed included, from
  // reaching this object after the switch.
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  // The old views go before workspace_ changes, so no view outlives the list it was built over.
  for (auto &view : views_) view.reset();
  workspace_ = workspace;
  if (workspace_) {
    // Index i of views_ matches allReceiptFilters[i]; rows(filter) and counts rely on that order.
    for (std::size_t i = 0; i < views_.size(); ++i) {
      views_[i] = std::make_unique<MacReceiptFilterModel>(workspace_->receiptList());
      views_[i]->setFilter(allReceiptFilters[i]);
    }
    connect(workspace_, &MacRouterWorkspaceModel::selectedReceiptIDChanged, this, &ReceiptsState::updateSelection);
    connect(workspace_, &MacRouterWorkspaceModel::capPolicyChanged, this, &ReceiptsState::spentTextChanged);
    // Bumping the revision lets bindings that call promptFor read again, since that call has no
    // change signal of its own.
    connect(workspace_, &MacRouterWorkspaceModel::receiptPromptsChanged, this, [this] {
      ++promptsRevision_;
      Q_EMIT promptsRevisionChanged();
      Q_EMIT selectedPromptChanged();
    });
    // The workspace may go first; its views go with it.
    connect(workspace_, &QObject::destroyed, this, [this] {
      for (auto &view : views_) view.reset();
      updateSelection();
    });
  }
  // Runs with or without a workspace, so the new views' signals are wired before the selection is
  // recomputed.
  watchRows();
  Q_EMIT workspaceChanged();
  Q_EMIT filterChanged();
  Q_EMIT countsChanged();
  Q_EMIT spentTextChanged();
  updateSelection();
}

void ReceiptsState::watchRows() {
  // Disconnecting everything first means a second call never doubles a connection, and the view
  // shown before a filter change stops driving the selection.
  for (const auto &view : views_) {
    if (view) disconnect(view.get(), nullptr, this, nullptr);
  }
  for (const auto &view : views_) {
    if (view) connect(view.get(), &MacReceiptFilterModel::countChanged, this, &ReceiptsState::countsChanged);
  }
  // Only the view of the current filter drives updateSelection; the other views only feed the
  // counts.
  auto *shown = rows();
  if (!shown) return;
  const auto changed = [this] { updateSelection(); };
  connect(shown, &QAbstractItemModel::modelReset, this, changed);
  connect(shown, &QAbstractItemModel::rowsInserted, this, changed);
  connect(shown, &QAbstractItemModel::rowsRemoved, this, changed);
  connect(shown, &QAbstractItemModel::rowsMoved, this, changed);
  connect(shown, &QAbstractItemModel::layoutChanged, this, changed);
  connect(shown, &QAbstractItemModel::dataChanged, this, changed);
}

void ReceiptsState::setFilter(MacReceiptFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  watchRows();
  Q_EMIT filterChanged();
  updateSelection();
}

QString ReceiptsState::filterText() const { return qtText(rawValue(filter_)); }

void ReceiptsState::setFilterText(const QString &filter) {
  // Text that is no filter's raw value leaves the filter as it is.
  if (const auto parsed = fromRawValue<MacReceiptFilter>(filter.toStdString())) setFilter(*parsed);
}

MacReceiptFilterModel *ReceiptsState::rows(MacReceiptFilter filter) const {
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (allReceiptFilters[i] == filter) return views_[i].get();
  }
  return nullptr;
}

MacReceiptFilterModel *ReceiptsState::rows() const { return rows(filter_); }

QVariantMap ReceiptsState::counts() const {
  QVariantMap counts;
  for (std::size_t i = 0; i < views_.size(); ++i) {
    // Without a workspace every filter still appears, with a count of 0.
    counts.insert(qtText(rawValue(allReceiptFilters[i])), views_[i] ? views_[i]->count() : 0);
  }
  return counts;
}

void ReceiptsState::enterRow(const QString &id) {
  if (id == hoveredID_) return;
  hoveredID_ = id;
  Q_EMIT hoveredIDChanged();
}

void ReceiptsState::leaveRow(const QString &id) {
  // The pointer can enter the next row before the last one reports leaving; a leave for a row no
  // longer hovered is ignored so it does not clear the new hover.
  if (hoveredID_.isEmpty() || hoveredID_ != id) return;
  hoveredID_.clear();
  Q_EMIT hoveredIDChanged();
}

// With three shown rows and a workspace id that only a hidden row has, the loop finds nothing and
// row 0 is shown as selected, while the workspace id is left untouched.
void ReceiptsState::updateSelection() {
  QString id;
  int row = -1;
  const auto *shown = rows();
  const int count = shown ? shown->rowCount() : 0;
  if (count > 0) {
    const auto &records = workspace_->receiptList();
    const auto recordAt = [&](int i) -> const MacReceiptDisplay & {
      // Filtered positions are mapped to source rows, since the records are indexed by the
      // unfiltered list.
      return records->at(shown->mapToSource(shown->index(i, 0)).row());
    };
    const QString wanted = workspace_->selectedReceiptID().value_or(QString());
    row = 0;
    if (!wanted.isEmpty()) {
      for (int i = 0; i < count; ++i) {
        if (recordAt(i).id == wanted) {
          row = i;
          break;
        }
      }
    }
    id = recordAt(row).id;
  }
  // A receipt's record never changes under its id, so the same id at the same place is no change.
  if (id == selectedID_ && row == selectedRow_) return;
  selectedID_ = id;
  selectedRow_ = row;
  Q_EMIT selectionChanged();
  // The prompt follows the selected receipt, so both signals go out together.
  Q_EMIT selectedPromptChanged();
}

QVariant ReceiptsState::selectedReceipt() const {
  const auto *shown = rows();
  if (!shown || selectedRow_ < 0 || selectedRow_ >= shown->rowCount()) return {};
  return shown->data(shown->index(selectedRow_, 0), MacReceiptListModel::ReceiptRole);
}

QString ReceiptsState::selectedPrompt() const { return promptFor(selectedReceipt()); }

void ReceiptsState::select(const QString &id) {
  // An empty id clears the workspace's selection.
  if (workspace_) workspace_->setSelectedReceiptID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void ReceiptsState::moveSelection(int step) {
  if (step != 0) selectRow(selectedRow_ + step);
}

void ReceiptsState::selectRow(int row) {
  const auto *shown = rows();
  const int count = shown ? shown->rowCount() : 0;
  if (count == 0) return;
  // With five rows and row 4 selected, Down asks for 5, which clamps to 4 and equals the selected
  // row, so nothing is written.
  row = std::clamp(row, 0, count - 1);
  if (row == selectedRow_) return;
  // Only the workspace id changes here; its change signal brings the shown selection back through
  // updateSelection.
  select(workspace_->receiptList()->at(shown->mapToSource(shown->index(row, 0)).row()).id);
}

QString ReceiptsState::promptFor(const QVariant &receipt) const {
  if (!workspace_ || !receipt.canConvert<MacReceiptDisplay>()) return {};
  const auto prompt = workspace_->promptText(receipt.value<MacReceiptDisplay>());
  return prompt ? shownPrefix(*prompt) : QString();
}

QString ReceiptsState::spentText() const {
  const std::string spent = workspace_ ? workspace_->capPolicy().spentUSD : std::string();
  // With no workspace the spend text is formatted from an empty string.
  return qtText(DollarText::twoDecimals(std::string_view(spent)));
}

QString ReceiptsState::capText() const {
  // Without a workspace the cap reads as 0.
  return QStringLiteral("of $") + QString::number(workspace_ ? workspace_->monthlyCapDollars() : 0) +
         QStringLiteral(" cap");
}

// Uses the system locale, time zone and the present moment.
QString ReceiptsState::timeText(const QString &createdAt) { return MacReceiptTime::short_(createdAt); }

} // namespace corvane
