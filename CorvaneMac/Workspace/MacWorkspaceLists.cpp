/*
 * Serves the workspace lists to QML as item models backed by plain row vectors. Each setter hands
 * its new rows to reconcile, keyed by an id (or by position for the meter segments), and data()
 * reads straight from those vectors, giving an empty value for a bad row or an unknown role. The
 * receipt model takes its roles from MacReceiptDisplay's meta-properties, so a property added to
 * the record becomes a role here. The receipt filter and the per-bot session list are
 * QSortFilterProxyModel views over those lists that keep a count property in step through
 * trackCount.
 */
#include "Workspace/MacWorkspaceLists.h"
#include "Platform/QtText.h"
#include "Workspace/MacKeyRefusal.h"

#include "Bots/MacVendorMask.h"
#include "Workspace/MacShownText.h"

#include <QMetaProperty>

namespace corvane {

namespace {

// The record's properties, in declaration order (index 0 is the first property of the record).
int receiptPropertyCount() {
  // Subtracting the offset leaves only the properties the record declares itself.
  const QMetaObject &meta = MacReceiptDisplay::staticMetaObject;
  return meta.propertyCount() - meta.propertyOffset();
}

// Announces `countChanged` of a filtered view whenever its number of rows moves.
template <typename Proxy>
void trackCount(Proxy *proxy, int &last) {
  // The starting count is recorded first, so the first change is compared against the real initial
  // size. The lambda keeps a reference to last, which is the proxy's own lastCount_ member and so
  // lives as long as the connections do.
  last = proxy->rowCount();
  const auto recount = [proxy, &last] {
    if (const int now = proxy->rowCount(); now != last) {
      last = now;
      Q_EMIT proxy->countChanged();
    }
  };
  // These four signals cover inserts, removals, resets and layout changes. Recount emits only when
  // the number differs, so several signals for one change announce it once.
  QObject::connect(proxy, &QAbstractItemModel::rowsInserted, proxy, recount);
  QObject::connect(proxy, &QAbstractItemModel::rowsRemoved, proxy, recount);
  QObject::connect(proxy, &QAbstractItemModel::modelReset, proxy, recount);
  QObject::connect(proxy, &QAbstractItemModel::layoutChanged, proxy, recount);
}

} // namespace

// MARK: - Receipts

QVariant MacReceiptListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
  const MacReceiptDisplay &receipt = rows_[std::size_t(index.row())];
  if (role == ReceiptRole) return QVariant::fromValue(receipt);
  if (role == Qt::DisplayRole) return receipt.routeColumnText();
  // Property roles follow ReceiptRole. For example, ReceiptRole + 1 gives property 0 and
  // ReceiptRole + 3 gives property 2; anything beyond the last property gives an empty value.
  const int property = role - ReceiptRole - 1;
  if (property < 0 || property >= receiptPropertyCount()) return {};
  const QMetaObject &meta = MacReceiptDisplay::staticMetaObject;
  return meta.property(meta.propertyOffset() + property).readOnGadget(&receipt);
}

QHash<int, QByteArray> MacReceiptListModel::roleNames() const {
  QHash<int, QByteArray> names{{ReceiptRole, "receipt"}};
  const QMetaObject &meta = MacReceiptDisplay::staticMetaObject;
  for (int i = 0; i < receiptPropertyCount(); ++i) {
    const QByteArray name = meta.property(meta.propertyOffset() + i).name();
    // "id" is a keyword in QML delegates.
    names.insert(ReceiptRole + 1 + i, name == "id" ? QByteArray("receiptID") : name);
  }
  return names;
}

void MacReceiptListModel::setReceipts(std::vector<MacReceiptDisplay> receipts) {
  // Rows are matched by receipt id.
  reconcile(rows_, std::move(receipts), [](const MacReceiptDisplay &row) { return row.id; });
}

MacReceiptFilterModel::MacReceiptFilterModel(MacReceiptListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent), source_(source) {
  // Counting starts after the source is set, so lastCount_ begins at the real number of passing
  // rows.
  setSourceModel(source);
  trackCount(this, lastCount_);
}

void MacReceiptFilterModel::setFilter(MacReceiptFilter filter) {
  // Setting the same filter again neither re-filters nor emits.
  if (filter == filter_) return;
  filter_ = filter;
  // Every source row is tested again against the new filter.
  invalidateFilter();
  Q_EMIT filterChanged();
}

QString MacReceiptFilterModel::filterText() const { return qtText(rawValue(filter_)); }

void MacReceiptFilterModel::setFilterText(const QString &raw) {
  // Text that is not a filter's raw value leaves the filter unchanged and emits nothing.
  if (const auto filter = fromRawValue<MacReceiptFilter>(raw.toStdString())) setFilter(*filter);
}

std::vector<MacReceiptDisplay> MacReceiptFilterModel::receipts() const {
  std::vector<MacReceiptDisplay> result;
  // Each visible row is mapped back to its row in the source list, which keeps the source order.
  for (int row = 0; row < rowCount(); ++row) result.push_back(source_->at(mapToSource(index(row, 0)).row()));
  return result;
}

bool MacReceiptFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
  // A source row outside the list is rejected before at() is called.
  return sourceRow >= 0 && sourceRow < source_->rowCount() && source_->at(sourceRow).passes(filter_);
}

// MARK: - Pool segments

QVariant MacPoolSegmentListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
  const MacPoolSegment &segment = rows_[std::size_t(index.row())];
  switch (role) {
  case Qt::DisplayRole:
  case NameRole: return QString::fromStdString(segment.name);
  // The 64-bit values are given to QML as qint64.
  case RemainingRole: return QVariant::fromValue<qint64>(segment.remaining);
  case LimitRole: return QVariant::fromValue<qint64>(segment.limit);
  default: return {};
  }
}

QHash<int, QByteArray> MacPoolSegmentListModel::roleNames() const {
  return {{NameRole, "name"}, {RemainingRole, "remaining"}, {LimitRole, "limit"}};
}

// MARK: - Bots

QVariant MacBotListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
  const MacBot &bot = rows_[std::size_t(index.row())];
  switch (role) {
  case BotIDRole: return QString::fromStdString(bot.id);
  case Qt::DisplayRole:
  case NameRole: return QString::fromStdString(bot.name);
  case SubtitleRole: return QString::fromStdString(bot.subtitle());
  case MonogramRole: return QString::fromStdString(bot.monogram());
  case ToneRole: return qtText(rawValue(bot.tone()));
  // A bot without a provider gives an empty string, and likewise for the plan below.
  case ProviderRole: return bot.provider ? qtText(rawValue(*bot.provider)) : QString();
  case PlanRole: return bot.plan ? qtText(rawValue(*bot.plan)) : QString();
  case IsAutomaticRole: return bot.isAutomatic();
  default: return {};
  }
}

QHash<int, QByteArray> MacBotListModel::roleNames() const {
  return {{BotIDRole, "botID"},       {NameRole, "name"},         {SubtitleRole, "subtitle"},
          {MonogramRole, "monogram"}, {ToneRole, "tone"},         {ProviderRole, "provider"},
          {PlanRole, "plan"},         {IsAutomaticRole, "isAutomatic"}};
}

void MacBotListModel::setBots(std::vector<MacBot> bots) {
  reconcile(rows_, std::move(bots), [](const MacBot &row) { return row.id; });
}

// MARK: - Accounts

QVariant MacAccountListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
  const Row &row = rows_[std::size_t(index.row())];
  const MacAccount &account = row.account;
  switch (role) {
  case AccountIDRole: return QString::fromStdString(account.id);
  case ProviderRole: return qtText(rawValue(account.provider));
  case ProviderTitleRole: return qtText(MacVendorMask::providerTitle(account.provider));
  case Qt::DisplayRole:
  // A label is shown on one line and in tool tips: a megabyte one is given by its start.
  case LabelRole: return shownPrefix(account.label);
  case KeyLast4Role: return QString::fromStdString(account.keyLast4);
  case EnabledRole: return account.enabled;
  case CreatedAtRole: return QString::fromStdString(account.createdAt);
  case BaseURLRole: return QString::fromStdString(account.baseURL);
  case IsActiveRole: return row.active;
  case RefusalRole: return row.refusal;
  default: return {};
  }
}

QHash<int, QByteArray> MacAccountListModel::roleNames() const {
  return {{AccountIDRole, "accountID"}, {ProviderRole, "provider"},   {ProviderTitleRole, "providerTitle"},
          {LabelRole, "label"},         {KeyLast4Role, "keyLast4"},   {EnabledRole, "enabled"},
          {CreatedAtRole, "createdAt"}, {BaseURLRole, "baseURL"},     {IsActiveRole, "isActive"},
          {RefusalRole, "refusal"}};
}

void MacAccountListModel::setAccounts(const std::vector<MacAccount> &accounts,
                                      const std::map<ProviderID, std::string> &activeIDs,
                                      const std::map<std::string, std::int64_t> &refusals) {
  std::vector<Row> next;
  next.reserve(accounts.size());
  for (const auto &account : accounts) {
    const auto active = activeIDs.find(account.provider);
    const auto refused = refusals.find(account.id);
    // An account is active when its provider's active id is this account's id. The refusal text
    // comes from chipReason for the stored status and is empty for an account with no refusal.
    next.push_back(Row{account, active != activeIDs.end() && active->second == account.id,
                       refused == refusals.end() ? QString()
                                                 : QString::fromStdString(MacKeyRefusals::chipReason(refused->second))});
  }
  // Rows are matched by account id, and Row compares every field, so a change in the active flag
  // or the refusal alone counts as a change of that row.
  reconcile(rows_, std::move(next), [](const Row &row) { return row.account.id; });
}

// MARK: - Sessions

MacSessionListModel::MacSessionListModel(MacConversationListModel *recents, QString botID, QObject *parent)
    : QSortFilterProxyModel(parent), recents_(recents), botID_(std::move(botID)), botIDText_(botID_.toStdString()) {
  setSourceModel(recents);
  trackCount(this, lastCount_);
}

std::vector<StoredConversation> MacSessionListModel::conversations() const {
  std::vector<StoredConversation> result;
  for (int row = 0; row < rowCount(); ++row) {
    // The mapped source row indexes the recents vector directly.
    result.push_back(recents_->conversations()[std::size_t(mapToSource(index(row, 0)).row())]);
  }
  return result;
}

bool MacSessionListModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
  const auto &rows = recents_->conversations();
  // The row's bound is checked before its bot id is compared with this list's bot.
  return sourceRow >= 0 && std::size_t(sourceRow) < rows.size() && rows[std::size_t(sourceRow)].botID == botIDText_;
}

} // namespace corvane
