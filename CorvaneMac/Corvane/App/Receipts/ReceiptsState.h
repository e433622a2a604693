#pragma once

// What the receipts screen keeps while it is on screen: the cost-source filter, the row under the
// pointer, and which row counts as selected. The rows are the workspace's loaded receipts through
// one filtered view per filter (the chip counts are their row counts). The selection itself
// belongs to the workspace: the selected row is the one whose id the workspace holds when it is
// among the filtered rows, else the first row, else none. Choosing a filter never writes the
// workspace's id, so a filter that hides the selected receipt and then "All" show it selected
// again.

#include "Corvane/App/Receipts/ReceiptsGrid.h"
#include "Corvane/Design/MacSpendCap.h"
#include "Workspace/MacReceiptFilter.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <memory>

namespace corvane {

class ReceiptsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The workspace whose receipts the screen lists and whose selected receipt id it follows.
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// The same workspace as the spend-cap card's source.
  Q_PROPERTY(corvane::MacCapSource *capSource READ capSource NOTIFY workspaceChanged FINAL)
  /// "all", "plan", "byok", "freeCloud" or "local"; other text is ignored.
  Q_PROPERTY(QString filter READ filterText WRITE setFilterText NOTIFY filterChanged FINAL)
  /// The receipts that pass the filter, newest first; null without a workspace.
  Q_PROPERTY(QAbstractItemModel *rows READ rowsModel NOTIFY filterChanged FINAL)
  /// The number of receipts that pass each filter, by the filter's raw value.
  Q_PROPERTY(QVariantMap counts READ counts NOTIFY countsChanged FINAL)
  /// The id of the row under the pointer; empty for none.
  Q_PROPERTY(QString hoveredID READ hoveredID NOTIFY hoveredIDChanged FINAL)
  /// The id of the row shown as selected; empty when there are no rows.
  Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectionChanged FINAL)
  /// Its position among the rows; -1 when there are no rows.
  Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged FINAL)
  /// Its display record, for the receipt column; null when there are no rows.
  Q_PROPERTY(QVariant selectedReceipt READ selectedReceipt NOTIFY selectionChanged FINAL)
  /// The prompt behind the selected receipt; empty when none was recorded.
  Q_PROPERTY(QString selectedPrompt READ selectedPrompt NOTIFY selectedPromptChanged FINAL)
  /// Changes whenever the workspace's recorded prompts change (bindings of `promptFor` read it).
  Q_PROPERTY(int promptsRevision READ promptsRevision NOTIFY promptsRevisionChanged FINAL)
  /// The month's spend from the ledger's cap policy with two decimals; "$0.00" when unreadable.
  Q_PROPERTY(QString spentText READ spentText NOTIFY spentTextChanged FINAL)
  /// "of $" and the monthly cap in whole dollars, then " cap".
  Q_PROPERTY(QString capText READ capText NOTIFY spentTextChanged FINAL)

public:
  explicit ReceiptsState(QObject *parent = nullptr);
  ~ReceiptsState() override;

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacCapSource *capSource() const { return workspace_.data(); }

  MacReceiptFilter filter() const { return filter_; }
  void setFilter(MacReceiptFilter filter);
  QString filterText() const;
  void setFilterText(const QString &filter);

  MacReceiptFilterModel *rows() const;
  QAbstractItemModel *rowsModel() const { return rows(); }
  /// The filtered view of `filter`; null without a workspace.
  MacReceiptFilterModel *rows(MacReceiptFilter filter) const;
  QVariantMap counts() const;

  QString hoveredID() const { return hoveredID_; }
  /// The pointer entered a row.
  Q_INVOKABLE void enterRow(const QString &id);
  /// The pointer left a row: clears the hover only when it still names that row.
  Q_INVOKABLE void leaveRow(const QString &id);

  QString selectedID() const { return selectedID_; }
  int selectedRow() const { return selectedRow_; }
  QVariant selectedReceipt() const;
  QString selectedPrompt() const;
  /// A row's click: makes its receipt the workspace's selected one.
  Q_INVOKABLE void select(const QString &id);
  /// Up (-1) and Down (+1) in the table: selects the row that many places from the selected one,
  /// stopping at the first and the last row.
  Q_INVOKABLE void moveSelection(int step);
  /// Selects the filtered row at `row`, kept within the rows; nothing without rows.
  Q_INVOKABLE void selectRow(int row);

  int promptsRevision() const { return promptsRevision_; }
  /// The prompt recorded for a receipt (a display record); empty when none was recorded.
  Q_INVOKABLE QString promptFor(const QVariant &receipt) const;

  QString spentText() const;
  QString capText() const;

  /// The time column's text for a creation time (see MacReceiptTime).
  Q_INVOKABLE static QString timeText(const QString &createdAt);
  /// The table's columns at `width` (see ReceiptsGrid).
  Q_INVOKABLE static QVariant grid(qreal width) { return QVariant::fromValue(ReceiptsGrid::at(width)); }

Q_SIGNALS:
  void workspaceChanged();
  void filterChanged();
  void countsChanged();
  void hoveredIDChanged();
  void selectionChanged();
  void selectedPromptChanged();
  void promptsRevisionChanged();
  void spentTextChanged();

private:
  void updateSelection();
  void watchRows();

  QPointer<MacRouterWorkspaceModel> workspace_;
  /// One filtered view per filter, in filter order, over the workspace's receipts.
  std::array<std::unique_ptr<MacReceiptFilterModel>, allReceiptFilters.size()> views_;
  MacReceiptFilter filter_ = MacReceiptFilter::all;
  QString hoveredID_;
  QString selectedID_;
  int selectedRow_ = -1;
  int promptsRevision_ = 0;
};

} // namespace corvane
