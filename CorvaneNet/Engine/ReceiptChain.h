#pragma once

// Appending a receipt to the ledger's hash chain: read the last hash, link, sign and append as one
// step with respect to every other receipt append of the process, so concurrent requests never
// fork the chain.

#include "Models/Receipt.h"
#include "Crypto/ReceiptSigning.h"
#include "Ledger/LedgerStore.h"
#include "Platform/AsyncMutex.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace corvane {

/// The one lock every receipt append of this process goes through.
AsyncMutex &receiptChainLock();

struct ChainedReceipt {
  /// The receipt as linked and signed (unsigned, `sig` "", when signing failed).
  ReceiptV2 receipt;
  /// Whether the ledger holds it.
  bool stored = false;
};

/// Links `receipt` to the ledger's last hash (the genesis hash when that cannot be read), signs it
/// and appends it, under `receiptChainLock()`. When the append is refused as a chain conflict,
/// the last hash is read again and the receipt re-linked, re-signed and appended again, at most
/// twice. Never throws: the result says whether the receipt was stored.
QCoro::Task<ChainedReceipt> appendToChain(ReceiptV2 receipt, std::shared_ptr<LedgerStore> ledger,
                                          std::shared_ptr<ReceiptSigning> signer);

} // namespace corvane
