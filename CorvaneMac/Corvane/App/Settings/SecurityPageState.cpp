/*
 * Backs the settings security page. The workspace's accounts become masked key rows in a list
 * model, which is reloaded on every accountsChanged. Revoking takes two steps: revoke opens the
 * confirmation and confirm removes the account, after which reloadKeys asks for focus on the row
 * that took the removed one's place. copyGateway puts the gateway address on the clipboard and
 * shows a copied flag for 1.5 s, and alive_ cancels that timer when the page is destroyed.
 */
#include "Corvane/App/Settings/SecurityPageState.h"

#include "AppInfo.h"
#include "Bots/MacBot.h"
#include "Bots/MacVendorMask.h"
#include "Design/CVCandy.h"
#include "Models/JSONCoding.h"
#include "Platform/QtText.h"
#include "Workspace/MacShownText.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <map>

namespace corvane {

namespace {

class ApplicationClipboard final : public TextClipboard {
public:
  // The application clipboard may be absent, and then both calls do nothing.
  void clear() override {
    if (auto *board = QGuiApplication::clipboard()) board->clear();
  }
  void setText(const QString &text) override {
    if (auto *board = QGuiApplication::clipboard()) board->setText(text);
  }
};

} // namespace

std::vector<SecurityKeyRow> SecurityKeyRow::rows(const std::vector<MacAccount> &accounts) {
  std::map<ProviderID, int> perProvider;
  // Accounts are counted per provider first, so every row of a provider with two or more accounts
  // gets its label. For example, two keys of one provider both read "Provider · label", while a
  // lone key shows only the title.
  for (const auto &account : accounts) ++perProvider[account.provider];
  std::vector<SecurityKeyRow> rows;
  rows.reserve(accounts.size());
  for (const auto &account : accounts) {
    SecurityKeyRow row;
    row.id = account.id;
    row.title = std::string(MacVendorMask::providerTitle(account.provider));
    if (perProvider[account.provider] >= 2) row.title += " \u00b7 " + account.label;
    row.masked = "\u2022\u2022\u2022\u2022" + account.keyLast4;
    row.monogram = MacBot::bot(account.provider).monogram();
    row.tone = std::string(rawValue(CVCandyTokens::tone(account.provider)));
    rows.push_back(std::move(row));
  }
  // Only the final row is flagged last.
  if (!rows.empty()) rows.back().last = true;
  return rows;
}

QVariant SecurityKeyListModel::data(const QModelIndex &index, int role) const {
  // An index outside the rows yields an empty variant.
  if (!isRow(index, rows_.size())) return {};
  const SecurityKeyRow &row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case AccountIDRole: return QString::fromStdString(row.id);
  case TitleRole: return shownPrefix(row.title);
  case MaskedRole: return QString::fromStdString(row.masked);
  case MonogramRole: return QString::fromStdString(row.monogram);
  case ToneRole: return QString::fromStdString(row.tone);
  case LastRole: return row.last;
  default: return {};
  }
}

QHash<int, QByteArray> SecurityKeyListModel::roleNames() const {
  return {{AccountIDRole, "accountID"}, {TitleRole, "title"}, {MaskedRole, "masked"},
          {MonogramRole, "monogram"},   {ToneRole, "tone"},   {LastRole, "last"}};
}

void SecurityKeyListModel::setRows(std::vector<SecurityKeyRow> rows) {
  // Rows are keyed by account id when the list is updated.
  reconcile(rows_, std::move(rows), [](const SecurityKeyRow &row) { return row.id; });
}

SecurityPageState::SecurityPageState(QObject *parent)
    : QObject(parent), clock_(SystemClock::shared()), clipboard_(std::make_shared<ApplicationClipboard>()),
      gatewayURL_(qtText(AppInfo::gatewayBaseURL().value_or(std::string()))), keys_(this) {
  connect(&keys_, &SecurityKeyListModel::countChanged, this, &SecurityPageState::keyCountChanged);
}

SecurityPageState::~SecurityPageState() { alive_.cancel(); }

void SecurityPageState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) connect(workspace_, &MacRouterWorkspaceModel::accountsChanged, this, &SecurityPageState::reloadKeys);
  reloadKeys();
  Q_EMIT workspaceChanged();
}

void SecurityPageState::reloadKeys() {
  keys_.setRows(workspace_ ? SecurityKeyRow::rows(workspace_->accounts()) : std::vector<SecurityKeyRow>());
  // With no revoke pending, a reload only refreshes the rows.
  if (revokedID_.empty()) return;
  const auto &rows = keys_.rows();
  if (std::any_of(rows.begin(), rows.end(), [&](const SecurityKeyRow &row) { return row.id == revokedID_; })) return;
  revokedID_.clear();
  // Once the revoked id is gone, focus goes to its old row, clamped to the new last row. For
  // example, revoking row 2 of 3 focuses row 1, and an empty list gives -1.
  Q_EMIT focusRowWanted(rows.empty() ? -1 : std::min(revokedRow_, int(rows.size()) - 1));
}

void SecurityPageState::setConfirming(const QString &id) {
  if (id == confirming_) return;
  confirming_ = id;
  Q_EMIT confirmingChanged();
}

void SecurityPageState::revoke(const QString &accountID) { setConfirming(accountID); }

void SecurityPageState::cancel() { setConfirming(QString()); }

void SecurityPageState::confirm(const QString &accountID) {
  // The confirmation closes first, even when nothing is then removed.
  setConfirming(QString());
  if (!workspace_) return;
  const std::string id = accountID.toStdString();
  const auto &accounts = workspace_->accounts();
  // A row that went meanwhile (removed elsewhere, or a second press) removes nothing.
  if (std::none_of(accounts.begin(), accounts.end(), [&](const MacAccount &a) { return a.id == id; })) return;
  const auto &rows = keys_.rows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const SecurityKeyRow &r) { return r.id == id; });
  revokedID_ = id;
  // The index is taken before removal; an id present in the accounts but missing from the rows
  // falls back to row 0.
  revokedRow_ = row == rows.end() ? 0 : int(row - rows.begin());
  // A remover set on the page takes the place of the workspace's removeAccount.
  if (remover_) {
    remover_(id);
  } else {
    workspace_->removeAccount(id);
  }
}

void SecurityPageState::setCopied(bool value) {
  if (value == copied_) return;
  copied_ = value;
  Q_EMIT copiedChanged();
}

void SecurityPageState::copyGateway() {
  // Nothing is copied when no gateway address is configured, because gatewayURL_ is then empty.
  if (gatewayURL_.isEmpty()) return;
  clipboard_->clear();
  clipboard_->setText(gatewayURL_);
  setCopied(true);
  endCopied(alive_.token());
}

QCoro::Task<void> SecurityPageState::endCopied(CancelToken token) {
  QPointer<SecurityPageState> self(this);
  const std::shared_ptr<Clock> clock = clock_;
  try {
    // Cancellation skips only the wait; the flag is still reset afterwards while the page exists.
    co_await clock->sleep(std::chrono::milliseconds(1500), token);
  } catch (const CancelledError &) {
  }
  if (self) self->setCopied(false);
}

} // namespace corvane
