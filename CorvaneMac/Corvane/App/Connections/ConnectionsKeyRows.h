#pragma once

// The rows of the key tier: one per key source of the catalog, each in the form that applies now
// (a source to add, a connected provider with its free allowance, or a connected preset), and the
// figures of the shared free-pool row. Computed from the workspace; nothing here is stored.

#include "StableListModel.h"
#include "Workspace/DiscoverCatalog.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QLocale>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace corvane {

struct ConnectionsKeyRow {
  enum class Form { add, provider, preset };

  std::string sourceID;
  Form form = Form::add;
  /// Listed under "Chinese providers".
  bool china = false;
  /// The provider the row saves keys for: the source's own, `custom` for a preset.
  ProviderID provider = ProviderID::custom;
  QString title;
  /// The add and preset rows' line under the title; the provider row's price line.
  QString description;
  QString monogram;
  /// The monogram's tone as its raw value ("c1" …).
  QString tone;
  /// The provider row's free allowance left today, when shown.
  bool hasAllowance = false;
  double allowanceFraction = 0;
  QString allowanceText;
  bool nearLimit = false;
  /// The connected preset row's endpoint refuses its key (401, 403).
  bool refused = false;

  bool operator==(const ConnectionsKeyRow &) const = default;
};

/// What the free-pool row shows.
struct FreePoolFigures {
  qint64 remaining = 0;
  /// The limit shown, never below 1.
  qint64 limit = 1;
  double fraction = 0;
  QString text;
  bool operator==(const FreePoolFigures &) const = default;
};

namespace ConnectionsKeys {

/// The price line of a connected provider.
QString providerDescription(bool isPaid, std::optional<int> dailyFree, const QLocale &locale);
/// The twelve rows in catalog order (the main group first, then the China group).
std::vector<ConnectionsKeyRow> rows(const MacRouterWorkspaceModel &workspace, const QLocale &locale);
FreePoolFigures freePool(const MacRouterWorkspaceModel &workspace, const QLocale &locale);
/// "<remaining>/<limit> left" with the locale's grouping.
QString leftText(qint64 remaining, qint64 limit, const QLocale &locale);

} // namespace ConnectionsKeys

/// The key tier's rows as a list model keyed by source id: a change of one row redraws that row.
class ConnectionsKeyRowModel : public StableListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the Connections screen's state.")

public:
  enum Role {
    SourceIDRole = Qt::UserRole + 1,
    FormRole,
    ChinaRole,
    ProviderRole,
    TitleRole,
    DescriptionRole,
    MonogramRole,
    ToneRole,
    HasAllowanceRole,
    AllowanceFractionRole,
    AllowanceTextRole,
    NearLimitRole,
    RefusedRole,
  };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<ConnectionsKeyRow> &rows() const { return rows_; }
  void setRows(std::vector<ConnectionsKeyRow> rows);

private:
  std::vector<ConnectionsKeyRow> rows_;
};

} // namespace corvane
