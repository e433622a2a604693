#include "Workspace/MacRouterWorkspaceModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvane {

void MacRouterWorkspaceModel::setCapPolicy(CapPolicy policy) {
  if (capPolicy_ == policy) return;
  capPolicy_ = std::move(policy);
  Q_EMIT capPolicyChanged();
}

int MacRouterWorkspaceModel::monthlyCapDollars() const {
  // The ledger writes the cap as decimal dollars; it is read the same way whatever the user's
  // locale.
  const std::string &text = capPolicy_.monthlyUSD;
  double dollars = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), dollars);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(dollars)) return 0;
  const double rounded = std::round(dollars); // halves away from zero
  return static_cast<int>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

QCoro::Task<void> MacRouterWorkspaceModel::setMonthlyCap(int dollars) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  auto ledger = ledger_;
  if (!ledger) co_return;
  const std::int64_t micros = std::int64_t{std::clamp(dollars, 0, 100)} * 1'000'000;
  try {
    auto storing = ledger->setMonthlyCap(micros);
    co_await std::move(storing);
  } catch (...) {
    // The policy read below shows what the ledger holds.
  }
  std::optional<CapPolicy> policy;
  try {
    auto reading = ledger->cap();
    policy = co_await std::move(reading);
  } catch (...) {
  }
  if (guard && policy) setCapPolicy(std::move(*policy));
}

} // namespace corvane
