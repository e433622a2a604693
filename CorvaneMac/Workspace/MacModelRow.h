#pragma once

// The composer's model picker: its sections, its rows, and the rows as a list model whose search
// text is a property. The rows are rebuilt from the workspace whenever one of their inputs or the
// search text changes; a row keeps its id across rebuilds, so a view keeps its place while the
// user types.

#include "Models/Receipt.h"
#include "Models/WireEnums.h"

#include <QAbstractListModel>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// The composer's manual model choice: a provider's own model id (automatic is its absence).
struct MacModelChoice {
  /// A `ProviderID` raw value.
  std::string provider;
  std::string model;
  bool operator==(const MacModelChoice &) const = default;
};

/// The picker's sections, in the order they are listed.
enum class MacModelGroup {
  /// A vendor plan the user already pays for, run through its command-line tool.
  plans = 0,
  /// A one-click connected provider.
  oneClick = 1,
  /// A cloud provider reached with the user's own key.
  keys = 2,
  /// A model on this computer (local engines, loopback custom endpoints).
  local = 3,
  /// The shared free pool.
  free = 4,
};

template <>
struct EnumTraits<MacModelGroup> {
  static constexpr std::array<std::string_view, 5> rawValues = {"plans", "oneClick", "keys", "local", "free"};
};

/// One picker row. What choosing it does is read from its fields in this order: `agentID` (make
/// that bot active), `selectsLocal` (offline mode on), group `free` (the free pool), no `choice`
/// but a `discoverQuery` (open Discover with that query), else the `choice`.
struct MacModelRow {
  std::string id;
  std::string name;
  std::string subtitle;
  bool isFree = false;
  bool isConnected = true;
  /// Absent for rows that act otherwise; present and holding no model for "automatic".
  std::optional<std::optional<MacModelChoice>> choice;
  std::optional<std::string> discoverQuery;
  MacModelGroup group = MacModelGroup::keys;
  ReceiptSourceKind kind = ReceiptSourceKind::byok;
  std::optional<std::string> agentID;
  bool selectsLocal = false;

  bool operator==(const MacModelRow &) const = default;
};

/// The picker rows for the current `query`.
class MacModelRowListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    NameRole,
    SubtitleRole,
    IsFreeRole,
    IsConnectedRole,
    HasChoiceRole,
    ChoiceProviderRole,
    ChoiceModelRole,
    DiscoverQueryRole,
    GroupRole,
    KindRole,
    AgentIDRole,
    SelectsLocalRole,
  };

  using Builder = std::function<std::vector<MacModelRow>(const QString &query)>;

  explicit MacModelRowListModel(Builder builder, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(rows_.size()); }
  const std::vector<MacModelRow> &rows() const { return rows_; }
  QString query() const { return query_; }
  void setQuery(const QString &query);
  /// Builds the rows again (an input changed).
  void rebuild();

Q_SIGNALS:
  void queryChanged();
  void countChanged();

private:
  void apply(std::vector<MacModelRow> next);

  Builder builder_;
  QString query_;
  std::vector<MacModelRow> rows_;
};

} // namespace corvane
