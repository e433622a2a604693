#include "EngineFakes.h"

#include "Candidates/USDAtoms.h"
#include "Ledger/USDMicros.h"

namespace corvane::test {

QCoro::Task<void> FakeLedger::append(ReceiptV2 receipt) {
  ++appendCalls;
  if (appendFailure) throw *appendFailure;
  if (conflictsToInject > 0) {
    --conflictsToInject;
    throw LedgerError(LedgerError::Kind::chainConflict);
  }
  if (receipt.sig.empty()) throw LedgerError(LedgerError::Kind::invalidReceipt);
  const std::string last = stored.empty() ? std::string(ReceiptVerifier::genesisHash) : ReceiptVerifier::hash(stored.back());
  if (receipt.prevHash != last) throw LedgerError(LedgerError::Kind::chainConflict);
  stored.push_back(std::move(receipt));
  co_return;
}

QCoro::Task<std::string> FakeLedger::lastHash() {
  if (failReads) throw LedgerError(LedgerError::Kind::invalidDatabase);
  co_return stored.empty() ? std::string(ReceiptVerifier::genesisHash) : ReceiptVerifier::hash(stored.back());
}

QCoro::Task<std::vector<ReceiptV2>> FakeLedger::receipts(ReceiptFilter, std::int64_t limit,
                                                         std::optional<std::chrono::system_clock::time_point>) {
  std::vector<ReceiptV2> newestFirst(stored.rbegin(), stored.rend());
  if (static_cast<std::int64_t>(newestFirst.size()) > limit) newestFirst.resize(static_cast<std::size_t>(limit));
  co_return newestFirst;
}

QCoro::Task<std::optional<QuotaCounter>> FakeLedger::quota(std::string pool, std::optional<std::string> model) {
  if (failReads) throw LedgerError(LedgerError::Kind::invalidDatabase);
  auto it = counters.find({pool, model.value_or("")});
  if (it == counters.end()) co_return std::nullopt;
  // Copied into a local first: g++ 12 moves from an lvalue named in co_return.
  std::optional<QuotaCounter> found = it->second;
  co_return found;
}

QCoro::Task<std::vector<QuotaCounter>> FakeLedger::quotas() {
  if (failReads) throw LedgerError(LedgerError::Kind::invalidDatabase);
  std::vector<QuotaCounter> all;
  for (const auto &[key, counter] : counters) all.push_back(counter);
  co_return all;
}

QCoro::Task<void> FakeLedger::put(QuotaCounter counter) {
  counters[{counter.pool, counter.providerModel.value_or("")}] = counter;
  co_return;
}

QCoro::Task<CapPolicy> FakeLedger::cap() {
  if (failReads) throw LedgerError(LedgerError::Kind::invalidDatabase);
  CapPolicy policy = capPolicy;
  std::int64_t reserved = 0;
  std::int64_t spent = USDMicros::parse(capPolicy.spentUSD);
  for (const auto &[id, reservation] : reservations) {
    if (!reservation.settled) {
      reserved += reservation.worstCaseMicros;
    } else {
      spent += reservation.settledMicros.value_or(reservation.worstCaseMicros);
    }
  }
  policy.reservedUSD = USDMicros::format(reserved);
  policy.spentUSD = USDMicros::format(spent);
  co_return policy;
}

QCoro::Task<std::string> FakeLedger::reserve(std::int64_t worstCaseMicros) {
  if (refuseReservations) throw LedgerError(LedgerError::Kind::wouldExceedCap);
  const std::string id = "resv_" + std::to_string(reservations.size() + 1);
  reservations[id] = Reservation{worstCaseMicros, std::nullopt, false};
  reservationOrder.push_back(id);
  co_return id;
}

QCoro::Task<void> FakeLedger::settle(std::string reservationID, std::optional<std::int64_t> actualMicros) {
  auto it = reservations.find(reservationID);
  if (it == reservations.end() || it->second.settled) throw LedgerError(LedgerError::Kind::unknownReservation);
  it->second.settled = true;
  it->second.settledMicros = actualMicros;
  co_return;
}

QCoro::Task<ConsentState> FakeLedger::consent() {
  if (failReads) throw LedgerError(LedgerError::Kind::invalidDatabase);
  ConsentState copy = consentState;
  co_return copy;
}

QCoro::Task<void> FakeLedger::setConsent(ConsentState state) {
  consentState = std::move(state);
  co_return;
}

QCoro::Task<std::vector<VaultEntryMeta>> FakeVault::list() {
  if (failList) throw std::runtime_error("keyring locked");
  std::vector<VaultEntryMeta> copy = entries;
  co_return copy;
}

QCoro::Task<std::optional<std::string>> FakeVault::key(std::string provider) {
  ++keyReads;
  if (failingKeys.contains(provider)) throw std::runtime_error("keyring locked");
  auto it = keys.find(provider);
  if (it == keys.end()) co_return std::nullopt;
  std::optional<std::string> found = it->second;
  co_return found;
}

QCoro::Task<void> FakeVault::store(std::string secret, std::string provider, VaultEntryMeta meta) {
  keys[provider] = std::move(secret);
  std::erase_if(entries, [&](const VaultEntryMeta &entry) { return rawValue(entry.provider) == provider; });
  entries.push_back(std::move(meta));
  co_return;
}

QCoro::Task<void> FakeVault::remove(std::string provider) {
  keys.erase(provider);
  std::erase_if(entries, [&](const VaultEntryMeta &entry) { return rawValue(entry.provider) == provider; });
  co_return;
}

void FakeVault::add(ProviderID provider, std::optional<std::string> key, std::string baseURL) {
  if (key) keys[std::string(rawValue(provider))] = std::move(*key);
  VaultEntryMeta meta;
  meta.provider = provider;
  meta.label = std::string(rawValue(provider));
  meta.baseURL = std::move(baseURL);
  meta.createdAt = "2023-11-14T22:13:20.000Z";
  entries.push_back(std::move(meta));
}

QCoro::Task<std::vector<Candidate>> FakeOfflineRouter::localCandidates() {
  ++candidateCalls;
  std::vector<Candidate> copy = candidates;
  co_return copy;
}

AsyncStream<std::string> FakeOfflineRouter::streamChat(std::string, std::vector<ChatMessage>, std::int64_t maxTokens) {
  maxTokensSeen.push_back(maxTokens);
  Script script = scripts.empty() ? Script{} : scripts.front();
  if (!scripts.empty()) scripts.pop_front();
  auto [stream, out] = AsyncStream<std::string>::make();
  for (const auto &chunk : script.chunks) out.yield(chunk);
  if (script.hang) {
    openStreams.push_back(out);
  } else if (script.error) {
    out.finish(script.error);
  } else {
    out.finish();
  }
  return std::move(stream);
}

} // namespace corvane::test
