#pragma once

// The receipt ledger as the routing engine and the workspace see it: the hash-chained receipts,
// quota counters, the monthly spend cap with its reservations, and the stored consents. Every
// operation is asynchronous and may fail (`LedgerError` and the storage layer's failures).

#include "Models/Receipt.h"
#include "Models/AccountRecords.h"
#include "Models/JSONCoding.h"

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Which receipts a list shows. A receipt paid from "byok_free" matches both `freePool` and `byok`.
enum class ReceiptFilter { all, freePool, byok, orchestrated };

template <>
struct EnumTraits<ReceiptFilter> {
  static constexpr std::array<std::string_view, 4> rawValues = {"all", "free_pool", "byok", "orchestrated"};
};

class LedgerStore {
public:
  virtual ~LedgerStore() = default;

  /// Appends a signed receipt to the chain. Appending the identical receipt again succeeds
  /// without change; anything that would break the chain fails with `chainConflict`.
  virtual QCoro::Task<void> append(ReceiptV2 receipt) = 0;
  /// The chain hash of the newest receipt, or the genesis hash when there is none.
  virtual QCoro::Task<std::string> lastHash() = 0;
  /// At most `limit` receipts matching `filter`, created strictly before `before` when given,
  /// newest first.
  virtual QCoro::Task<std::vector<ReceiptV2>> receipts(ReceiptFilter filter, std::int64_t limit,
                                                       std::optional<std::chrono::system_clock::time_point> before) = 0;
  /// The counter of a pool (and model inside it, when given).
  virtual QCoro::Task<std::optional<QuotaCounter>> quota(std::string pool, std::optional<std::string> model) = 0;
  /// Every stored counter, ordered by pool, then model.
  virtual QCoro::Task<std::vector<QuotaCounter>> quotas() = 0;
  /// Stores a counter, replacing the one of the same pool and model.
  virtual QCoro::Task<void> put(QuotaCounter counter) = 0;
  /// The monthly cap with what the current month has settled and holds.
  virtual QCoro::Task<CapPolicy> cap() = 0;
  /// Holds a worst-case amount against this month's cap; returns the reservation id.
  virtual QCoro::Task<std::string> reserve(std::int64_t worstCaseMicros) = 0;
  /// Settles a reservation at `actualMicros` (absent: the worst case; 0: released).
  virtual QCoro::Task<void> settle(std::string reservationID, std::optional<std::int64_t> actualMicros) = 0;
  /// The stored consents, or the empty state.
  virtual QCoro::Task<ConsentState> consent() = 0;
  /// Replaces the stored consents.
  virtual QCoro::Task<void> setConsent(ConsentState state) = 0;
};

} // namespace corvane
