// Decodes arbitrary bytes as a receipt, a free-route manifest, a model index and a connected
// model, then writes, hashes and verifies what decoded. Decoding may fail only with a
// DecodingError; verification never throws; a decoded record always writes, canonicalises and
// reads back equal. Anything else (a crash, another exception, a trap) is a bug.
#include "Crypto/ReceiptVerifier.h"
#include "Crypto/DocumentRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace corvane;

const std::string &fuzzKey() {
  static const std::string key = Ed25519SeedSigner("fuzz", std::string(32, 'f')).publicKeyRaw();
  return key;
}

template <typename T>
void roundTrip(const T &value) {
  if (!(T::fromJSON(parseJSON(dumpJSON(value.toJSON()))) == value)) __builtin_trap();
}

void checkReceipt(const JSON &json) {
  ReceiptV2 receipt;
  try {
    receipt = ReceiptV2::fromJSON(json);
  } catch (const DecodingError &) {
    return;
  }
  roundTrip(receipt);
  (void)ReceiptVerifier::verify(receipt, fuzzKey());
  (void)ReceiptVerifier::verify(receipt, std::string_view(receipt.sig));
  (void)ReceiptVerifier::verifyChain({receipt, receipt}, fuzzKey());
  (void)receipt.sourceKind();
  // A decoded receipt holds valid UTF-8 and finite numbers, so it always canonicalises.
  const std::string hash = ReceiptVerifier::hash(receipt);
  if (hash.size() != 64) __builtin_trap();
  const std::string signedBytes = ReceiptVerifier::signedBytes(receipt);
  if (signedBytes.empty()) __builtin_trap();
}

template <typename Document>
void checkDocument(const JSON &json, std::string_view text) {
  Document document;
  try {
    document = Document::fromJSON(json);
  } catch (const DecodingError &) {
    return;
  }
  roundTrip(document);
  (void)verifyDocumentText(text, document.sig, fuzzKey());
  (void)JCS::canonicalize(document, "sig");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  (void)base64URLDecode(text);
  JSON json;
  try {
    json = parseJSON(text);
  } catch (const DecodingError &) {
    return 0;
  }
  checkReceipt(json);
  (void)ReceiptVerifier::verifyStored(text, fuzzKey());
  (void)ReceiptVerifier::verifyStoredChain({std::string(text), std::string(text)}, fuzzKey());
  checkDocument<FreeRouteManifest>(json, text);
  checkDocument<ModelIndex>(json, text);
  try {
    roundTrip(ConnectedModel::fromJSON(json));
  } catch (const DecodingError &) {
  }
  return 0;
}
