#pragma once

// The workspace's lists as the screens read them: the loaded receipts (and a filtered view of
// them), the free-request meter's segments, the router bots, the key accounts and one bot's
// recent conversations. Each reload announces only the rows that changed (see StableListModel).

#include "Bots/MacBot.h"
#include "Keys/MacAccount.h"
#include "Workspace/MacConversationListModel.h"
#include "Workspace/MacReceiptDisplay.h"
#include "Workspace/MacReceiptFilter.h"
#include "StableListModel.h"

#include <QSortFilterProxyModel>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane {

/// The loaded receipts, newest first, identified by receipt id. Each row offers the whole record
/// ("receipt") and every property of it as a role of its own name ("receiptID" for its id).
class MacReceiptListModel final : public StableListModel {
  Q_OBJECT

public:
  /// The first role; the record's properties follow in declaration order.
  static constexpr int ReceiptRole = Qt::UserRole + 1;

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<MacReceiptDisplay> &receipts() const { return rows_; }
  void setReceipts(std::vector<MacReceiptDisplay> receipts);
  /// The row's record (the row must exist).
  const MacReceiptDisplay &at(int row) const { return rows_[std::size_t(row)]; }

private:
  std::vector<MacReceiptDisplay> rows_;
};

/// The receipts that pass a filter, in the order of the list they come from. `filter` takes a
/// filter's raw value ("all", "plan", "byok", "freeCloud", "local"); any other text is ignored.
class MacReceiptFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT
  Q_PROPERTY(QString filter READ filterText WRITE setFilterText NOTIFY filterChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  explicit MacReceiptFilterModel(MacReceiptListModel *source, QObject *parent = nullptr);

  MacReceiptFilter filter() const { return filter_; }
  void setFilter(MacReceiptFilter filter);
  QString filterText() const;
  void setFilterText(const QString &raw);
  int count() const { return rowCount(); }
  /// The records that pass, in order.
  std::vector<MacReceiptDisplay> receipts() const;

Q_SIGNALS:
  void filterChanged();
  void countChanged();

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
  MacReceiptListModel *source_;
  MacReceiptFilter filter_ = MacReceiptFilter::all;
  int lastCount_ = 0;
};

/// One segment of the free-request meter.
struct MacPoolSegment {
  std::string name;
  std::int64_t remaining = 0;
  std::int64_t limit = 0;

  bool operator==(const MacPoolSegment &) const = default;
};

/// The meter's segments. Two segments may share a name, so rows are identified by position.
class MacPoolSegmentListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role { NameRole = Qt::UserRole + 1, RemainingRole, LimitRole };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<MacPoolSegment> &segments() const { return rows_; }
  void setSegments(std::vector<MacPoolSegment> segments) { reconcileByPosition(rows_, std::move(segments)); }

private:
  std::vector<MacPoolSegment> rows_;
};

/// The router bots, identified by bot id.
class MacBotListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role {
    BotIDRole = Qt::UserRole + 1,
    NameRole,
    SubtitleRole,
    MonogramRole,
    /// The avatar's colour tone ("c1" … "c6").
    ToneRole,
    /// A provider's wire text, empty for other bots.
    ProviderRole,
    /// A plan's raw value, empty for other bots.
    PlanRole,
    IsAutomaticRole,
  };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<MacBot> &bots() const { return rows_; }
  void setBots(std::vector<MacBot> bots);

private:
  std::vector<MacBot> rows_;
};

/// The key accounts in file order, identified by account id; never a key.
class MacAccountListModel final : public StableListModel {
  Q_OBJECT

public:
  enum Role {
    AccountIDRole = Qt::UserRole + 1,
    ProviderRole,
    ProviderTitleRole,
    LabelRole,
    KeyLast4Role,
    EnabledRole,
    CreatedAtRole,
    BaseURLRole,
    /// The account whose key the provider uses first.
    IsActiveRole,
    /// Why the provider refuses the key (401, 403); empty while it does not.
    RefusalRole,
  };

  using StableListModel::StableListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  /// `refusals` maps refused accounts to the status their provider answered.
  void setAccounts(const std::vector<MacAccount> &accounts, const std::map<ProviderID, std::string> &activeIDs,
                   const std::map<std::string, std::int64_t> &refusals = {});

private:
  struct Row {
    MacAccount account;
    bool active = false;
    QString refusal;
    bool operator==(const Row &) const = default;
  };
  std::vector<Row> rows_;
};

/// One bot's conversations among the recent ones, newest first (the rows of the recents list
/// whose bot is `botID`).
class MacSessionListModel final : public QSortFilterProxyModel {
  Q_OBJECT
  Q_PROPERTY(QString botID READ botID CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  MacSessionListModel(MacConversationListModel *recents, QString botID, QObject *parent = nullptr);

  QString botID() const { return botID_; }
  int count() const { return rowCount(); }
  std::vector<StoredConversation> conversations() const;

Q_SIGNALS:
  void countChanged();

protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
  MacConversationListModel *recents_;
  QString botID_;
  std::string botIDText_;
  int lastCount_ = 0;
};

} // namespace corvane
