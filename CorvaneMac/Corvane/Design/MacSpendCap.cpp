#include "Corvane/Design/MacSpendCap.h"

#include "Design/DollarText.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

int wholeDollars(double dollars) {
  if (!std::isfinite(dollars)) return 0;
  return static_cast<int>(std::clamp(std::llround(dollars), 0LL, 100LL));
}

} // namespace

void MacSpendCapState::setWorkspace(MacCapSource *workspace) {
  if (workspace == workspace_) return;
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) {
    connect(workspace_, &MacCapSource::capPolicyChanged, this, &MacSpendCapState::workspaceCapChanged);
    setCapDraft(workspace_->monthlyCapDollars());
  }
  Q_EMIT workspaceChanged();
  Q_EMIT spentTextChanged();
}

void MacSpendCapState::setCapDraft(double dollars) {
  const double whole = wholeDollars(dollars);
  if (whole == capDraft_) return;
  capDraft_ = whole;
  Q_EMIT capDraftChanged();
}

void MacSpendCapState::setEditing(bool editing) {
  if (editing == editing_) return;
  editing_ = editing;
  Q_EMIT editingChanged();
  // One drag stores once, when the user lets go.
  if (!editing_) commit();
}

void MacSpendCapState::commit() {
  if (workspace_) store(wholeDollars(capDraft_));
}

QString MacSpendCapState::valueText() const { return u'$' + QString::number(wholeDollars(capDraft_)); }

QString MacSpendCapState::spentText() const {
  const std::string spent = workspace_ ? workspace_->spentUSD().toStdString() : std::string();
  return QStringLiteral("Spent this month · ") + QString::fromStdString(DollarText::fourDecimals(std::string_view(spent)));
}

void MacSpendCapState::workspaceCapChanged() {
  Q_EMIT spentTextChanged();
  // While the user drags, the slider stays under their hand.
  if (!editing_) setCapDraft(workspace_->monthlyCapDollars());
}

void MacSpendCapState::followWorkspace() {
  if (workspace_ && !editing_ && pendingStores_ == 0) setCapDraft(workspace_->monthlyCapDollars());
}

QCoro::Task<void> MacSpendCapState::store(int dollars) {
  QPointer<MacSpendCapState> self(this);
  QPointer<MacCapSource> source(workspace_);
  ++pendingStores_;
  Q_EMIT pendingStoresChanged();
  try {
    if (source) {
      QCoro::Task<void> stored = source->setMonthlyCap(dollars);
      co_await stored;
    }
  } catch (...) {
    // The workspace promises not to throw; a failure leaves its cap as it was.
  }
  if (!self) co_return;
  --pendingStores_;
  Q_EMIT pendingStoresChanged();
  // Stored, refused or without a ledger: the card shows what the workspace holds now.
  followWorkspace();
}

} // namespace corvane
