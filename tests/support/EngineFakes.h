#pragma once

// Test doubles for the routing engine: an in-memory ledger with the chain rules and failure
// injection, a key vault, a scripted local-model router.

#include "Crypto/ReceiptVerifier.h"
#include "Vault/DeviceVault.h"
#include "Engine/OfflineRouting.h"
#include "Ledger/LedgerError.h"
#include "Ledger/LedgerStore.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {

/// An in-memory ledger that keeps the chain rules of the real one (a receipt must link to the last
/// stored hash) and can be told to fail.
class FakeLedger final : public LedgerStore {
public:
  QCoro::Task<void> append(ReceiptV2 receipt) override;
  QCoro::Task<std::string> lastHash() override;
  QCoro::Task<std::vector<ReceiptV2>> receipts(ReceiptFilter filter, std::int64_t limit,
                                               std::optional<std::chrono::system_clock::time_point> before) override;
  QCoro::Task<std::optional<QuotaCounter>> quota(std::string pool, std::optional<std::string> model) override;
  QCoro::Task<std::vector<QuotaCounter>> quotas() override;
  QCoro::Task<void> put(QuotaCounter counter) override;
  QCoro::Task<CapPolicy> cap() override;
  QCoro::Task<std::string> reserve(std::int64_t worstCaseMicros) override;
  QCoro::Task<void> settle(std::string reservationID, std::optional<std::int64_t> actualMicros) override;
  QCoro::Task<ConsentState> consent() override;
  QCoro::Task<void> setConsent(ConsentState state) override;

  struct Reservation {
    std::int64_t worstCaseMicros = 0;
    std::optional<std::int64_t> settledMicros;
    bool settled = false;
  };

  std::vector<ReceiptV2> stored;
  std::map<std::pair<std::string, std::string>, QuotaCounter> counters;
  std::map<std::string, Reservation> reservations;
  std::vector<std::string> reservationOrder;
  ConsentState consentState;
  CapPolicy capPolicy{"10", true, "2023-11-01T00:00:00.000Z", "0", "0"};
  bool refuseReservations = false;
  bool failReads = false;
  /// The next N appends fail as chain conflicts (another writer got there first).
  int conflictsToInject = 0;
  /// Every append fails with this error.
  std::optional<LedgerError> appendFailure;
  int appendCalls = 0;
};

/// An in-memory key vault whose listing and key reads can be told to fail.
class FakeVault final : public DeviceVault {
public:
  QCoro::Task<std::optional<std::string>> key(std::string provider) override;
  QCoro::Task<void> store(std::string secret, std::string provider, VaultEntryMeta meta) override;
  QCoro::Task<void> remove(std::string provider) override;
  QCoro::Task<std::vector<VaultEntryMeta>> list() override;

  /// Lists `provider`, with a key when one is given.
  void add(ProviderID provider, std::optional<std::string> key, std::string baseURL = {});
  std::map<std::string, std::string> keys;
  std::vector<VaultEntryMeta> entries;
  std::set<std::string> failingKeys;
  bool failList = false;
  int keyReads = 0;
};

/// A local-model router whose chats are scripted: each streamChat answers with the next script.
class FakeOfflineRouter final : public OfflineRouting {
public:
  struct Script {
    std::vector<std::string> chunks;
    /// The stream ends with this error after its chunks.
    std::exception_ptr error;
    /// The stream stays open after its chunks, as a local model that stops answering.
    bool hang = false;
  };
  QCoro::Task<std::vector<Candidate>> localCandidates() override;
  AsyncStream<std::string> streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                      std::int64_t maxTokens) override;

  std::vector<Candidate> candidates;
  std::deque<Script> scripts;
  int candidateCalls = 0;
  std::vector<std::int64_t> maxTokensSeen;
  /// The producer ends of streams left open.
  std::vector<AsyncStream<std::string>::Continuation> openStreams;
};

} // namespace corvane::test
