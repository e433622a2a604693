#pragma once

// A workspace cap for the spend-cap card over no ledger: stores are recorded, and land, are
// refused or fail as a test sets; a store can be held until the test releases it.

#include "Corvane/Design/MacSpendCap.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <vector>

namespace corvane::testing {

class FakeCapSource final : public MacCapSource {
  Q_OBJECT

public:
  enum class Ledger { open, missing, failing };

  int monthlyCapDollars() const override { return cap; }
  QString spentUSD() const override { return spent; }

  QCoro::Task<void> setMonthlyCap(int dollars) override {
    stores.push_back(dollars);
    if (hold) co_await qCoro(this, &FakeCapSource::released);
    if (ledger != Ledger::open) co_return;
    publish(std::clamp(dollars, 0, 100));
  }

  /// Lets the stores that wait run to their end.
  void release() {
    Q_EMIT released();
    QCoreApplication::processEvents();
  }

  void publish(int dollars) {
    cap = dollars;
    Q_EMIT capPolicyChanged();
  }

  int cap = 20;
  QString spent = QStringLiteral("0");
  Ledger ledger = Ledger::open;
  bool hold = false;
  std::vector<int> stores;

Q_SIGNALS:
  void released();
};

} // namespace corvane::testing
