#pragma once

// The composer's model picker: its sections, its rows, its search, and the rows as a list model
// whose search text is a property. The rows are built again only when one of their inputs
// changes; typing only filters them, and a row keeps its id, so a view keeps its place while the
// user types.

#include "Models/Receipt.h"
#include "Models/WireEnums.h"
#include "StableListModel.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// The composer's manual model choice: a provider's own model id (automatic is its absence).
struct MacModelChoice {
  /// A `ProviderID` raw value.
  std::string provider;
  std::string model;
  /// For a custom endpoint's model: the base URL of the endpoint that listed it.
  std::optional<std::string> endpoint = std::nullopt;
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

/// The picker's search. A row stays when its lower-cased name or subtitle contains the query,
/// trimmed and lower-cased, or when the row is free and the word "free" contains the query (so
/// "fre" and "ee" keep every free row). An empty query keeps every row.
class MacModelRowSearch {
public:
  /// A row's name and subtitle as the search compares them, lower-cased once per row.
  struct Text {
    explicit Text(const MacModelRow &row);
    QString name;
    QString subtitle;
  };

  explicit MacModelRowSearch(const QString &query);
  bool keepsAll() const { return needle_.isEmpty(); }
  bool keeps(const MacModelRow &row, const Text &text) const;

private:
  QString needle_;
  bool freeMatches_ = false;
};

/// The rows a picker list showed at one moment. It holds on to them, so it stays valid and
/// unchanged while the list moves on.
class MacModelRowSnapshot {
public:
  class const_iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = MacModelRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const MacModelRow *;
    using reference = const MacModelRow &;

    const_iterator() = default;
    explicit const_iterator(std::vector<const MacModelRow *>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    const_iterator &operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    difference_type operator-(const const_iterator &other) const { return at_ - other.at_; }
    bool operator==(const const_iterator &) const = default;

  private:
    std::vector<const MacModelRow *>::const_iterator at_;
  };
  using iterator = const_iterator;
  using value_type = MacModelRow;
  using size_type = std::size_t;
  using reference = const MacModelRow &;
  using const_reference = const MacModelRow &;

  MacModelRowSnapshot(std::vector<const MacModelRow *> rows, std::vector<std::shared_ptr<const void>> owners)
      : rows_(std::move(rows)), owners_(std::move(owners)) {}

  const_iterator begin() const { return const_iterator(rows_.begin()); }
  const_iterator end() const { return const_iterator(rows_.end()); }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const MacModelRow &operator[](std::size_t at) const { return *rows_[at]; }
  /// Equal when the rows are equal field by field.
  bool operator==(const MacModelRowSnapshot &other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

private:
  std::vector<const MacModelRow *> rows_;
  /// What keeps the rows alive.
  std::vector<std::shared_ptr<const void>> owners_;
};

/// The picker rows for the current `query`. The rows are built once per change of an input
/// (`rebuild`), each with its search text; a new query only filters them again, and reaches a
/// view as rows removed and inserted in runs. A row keeps its id while the user types.
class MacModelRowListModel final : public StableListModel {
  Q_OBJECT
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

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

  /// Every row, in the order they are listed, before any search.
  using Builder = std::function<std::vector<MacModelRow>()>;

  explicit MacModelRowListModel(Builder builder, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(shown_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  /// The rows shown now.
  MacModelRowSnapshot rows() const;
  QString query() const { return query_; }
  void setQuery(const QString &query);
  /// Builds the rows again (an input changed) and filters them by the current query.
  void rebuild();

Q_SIGNALS:
  void queryChanged();
  /// A rebuild has ended (its changes were announced before).
  void rebuilt();

private:
  struct Entry {
    explicit Entry(MacModelRow value) : row(std::move(value)), text(row) {}
    MacModelRow row;
    MacModelRowSearch::Text text;
  };
  using Entries = std::vector<Entry>;
  /// A shown row; two are equal when their rows are, whichever build they come from.
  struct Shown {
    const Entry *entry = nullptr;
    bool operator==(const Shown &other) const { return entry->row == other.entry->row; }
    bool operator<(const Shown &other) const { return entry < other.entry; }
  };

  /// The rows of `all_` the current query keeps, in order.
  std::vector<Shown> filtered() const;

  Builder builder_;
  QString query_;
  std::shared_ptr<const Entries> all_ = std::make_shared<const Entries>();
  /// The build `shown_` may still point into while a rebuild is reconciled.
  std::shared_ptr<const Entries> previous_;
  std::vector<Shown> shown_;
  bool rebuilding_ = false;
  bool rebuildAgain_ = false;
};

} // namespace corvane
