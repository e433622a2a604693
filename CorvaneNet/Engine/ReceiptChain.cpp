#include "Engine/ReceiptChain.h"

#include "Crypto/ReceiptVerifier.h"
#include "Ledger/LedgerError.h"

namespace corvane {

AsyncMutex &receiptChainLock() {
  static AsyncMutex lock;
  return lock;
}

namespace {

ReceiptV2 signOrKeepUnsigned(ReceiptV2 receipt, const ReceiptSigning &signer) {
  try {
    return ReceiptVerifier::sign(receipt, signer);
  } catch (...) {
    receipt.sig.clear();
    return receipt;
  }
}

} // namespace

QCoro::Task<ChainedReceipt> appendToChain(ReceiptV2 receipt, std::shared_ptr<LedgerStore> ledger,
                                          std::shared_ptr<ReceiptSigning> signer) {
  auto guard = co_await receiptChainLock().lock();
  constexpr int kRetriesAfterConflict = 2;
  ChainedReceipt result{receipt, false};
  for (int round = 0; round <= kRetriesAfterConflict; ++round) {
    std::string prevHash;
    try {
      prevHash = co_await ledger->lastHash();
    } catch (...) {
      prevHash = std::string(ReceiptVerifier::genesisHash);
    }
    receipt.prevHash = prevHash;
    receipt.sig.clear();
    result.receipt = signOrKeepUnsigned(receipt, *signer);
    if (result.receipt.sig.empty()) co_return result; // an unsigned receipt is never stored
    try {
      co_await ledger->append(result.receipt);
      result.stored = true;
      co_return result;
    } catch (const LedgerError &error) {
      if (error.kind() != LedgerError::Kind::chainConflict) co_return result;
    } catch (...) {
      co_return result;
    }
  }
  co_return result;
}

} // namespace corvane
