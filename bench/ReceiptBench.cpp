// Receipt signing and chain verification, the per-request and the whole-ledger costs.
#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace corvane;

namespace {

const Ed25519SeedSigner &benchSigner() {
  static const Ed25519SeedSigner signer("dev_01JBENCH00000000000000000", std::string(32, 'b'));
  return signer;
}

std::vector<ReceiptV2> makeChain(std::size_t count) {
  std::vector<ReceiptV2> chain;
  chain.reserve(count);
  std::string previous(ReceiptVerifier::genesisHash);
  for (std::size_t i = 0; i < count; ++i) {
    ReceiptV2 receipt = test::fullReceipt("rcpt_" + std::to_string(i));
    receipt.prevHash = previous;
    chain.push_back(ReceiptVerifier::sign(receipt, benchSigner()));
    previous = ReceiptVerifier::hash(chain.back());
  }
  return chain;
}

} // namespace

// What the engine does for each finished request: canonicalise, sign, and hash for the next link.
static void BM_SignReceipt(benchmark::State &state) {
  ReceiptV2 receipt = test::fullReceipt();
  std::string previous(ReceiptVerifier::genesisHash);
  for (auto _ : state) {
    receipt.prevHash = previous;
    const ReceiptV2 signed_ = ReceiptVerifier::sign(receipt, benchSigner());
    previous = ReceiptVerifier::hash(signed_);
    benchmark::DoNotOptimize(previous);
  }
}
BENCHMARK(BM_SignReceipt)->Unit(benchmark::kMicrosecond);

static void BM_VerifyChain10k(benchmark::State &state) {
  const std::vector<ReceiptV2> chain = makeChain(10'000);
  const std::string key = benchSigner().publicKeyRaw();
  for (auto _ : state) {
    const auto verdict = ReceiptVerifier::verifyChain(chain, key);
    if (!verdict.ok) state.SkipWithError("chain did not verify");
    benchmark::DoNotOptimize(verdict);
  }
}
// Long chains are checked on several threads: wall time is what counts, CPU time is summed over
// the process.
BENCHMARK(BM_VerifyChain10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// Verifying one receipt read back from the ledger: from its stored text (decoded, then checked
// over the text), against the record path that checks the decoded receipt written out again.
static void BM_VerifyReceiptJSON(benchmark::State &state) {
  const ReceiptV2 receipt = makeChain(1).front();
  const std::string text = dumpJSON(receipt.toJSON());
  const std::string key = benchSigner().publicKeyRaw();
  for (auto _ : state) {
    if (!ReceiptVerifier::verifyStored(text, key)) state.SkipWithError("receipt did not verify");
  }
}
BENCHMARK(BM_VerifyReceiptJSON)->Unit(benchmark::kMicrosecond);

static void BM_VerifyReceiptRecord(benchmark::State &state) {
  const ReceiptV2 receipt = makeChain(1).front();
  const std::string text = dumpJSON(receipt.toJSON());
  const std::string key = benchSigner().publicKeyRaw();
  for (auto _ : state) {
    const ReceiptV2 decoded = ReceiptV2::fromJSON(parseJSON(text));
    if (!ReceiptVerifier::verify(decoded, key)) state.SkipWithError("receipt did not verify");
  }
}
BENCHMARK(BM_VerifyReceiptRecord)->Unit(benchmark::kMicrosecond);
