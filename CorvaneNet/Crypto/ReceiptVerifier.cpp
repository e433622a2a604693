#include "Crypto/ReceiptVerifier.h"

#include <sodium.h>

#include <array>
#include <unordered_set>

namespace corvane {

namespace {

constexpr std::string_view kReceiptVersion = "cv.v2";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> makeURLDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto &value : table) value = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kURLAlphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kURLDecodeTable = makeURLDecodeTable();

} // namespace

std::string base64URLEncode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    text.push_back(kURLAlphabet[(group >> 18) & 63]);
    text.push_back(kURLAlphabet[(group >> 12) & 63]);
    text.push_back(kURLAlphabet[(group >> 6) & 63]);
    text.push_back(kURLAlphabet[group & 63]);
  }
  if (bytes.size() - i == 1) {
    const unsigned group = byte(i) << 16;
    text.push_back(kURLAlphabet[(group >> 18) & 63]);
    text.push_back(kURLAlphabet[(group >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    const unsigned group = (byte(i) << 16) | (byte(i + 1) << 8);
    text.push_back(kURLAlphabet[(group >> 18) & 63]);
    text.push_back(kURLAlphabet[(group >> 12) & 63]);
    text.push_back(kURLAlphabet[(group >> 6) & 63]);
  }
  return text;
}

std::optional<std::string> base64URLDecode(std::string_view text) {
  // A final group of one character cannot hold a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = kURLDecodeTable[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
      accumulator &= (1u << bits) - 1;
    }
  }
  // Only one text encodes given bytes: the bits left over after the last byte must be zero.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (base64URLEncode(bytes) != text) return std::nullopt;
  return bytes;
}

std::string ReceiptVerifier::signedBytes(const ReceiptV2 &receipt) { return JCS::canonicalize(receipt, "sig"); }

ReceiptV2 ReceiptVerifier::sign(const ReceiptV2 &receipt, const ReceiptSigning &signer) {
  ReceiptV2 copy = receipt;
  copy.signer.kid = signer.kid();
  const std::string signature = signer.sign(signedBytes(copy));
  copy.sig = base64URLEncode(signature);
  return copy;
}

bool ReceiptVerifier::verify(const ReceiptV2 &receipt, std::string_view publicKeyRaw) noexcept {
  if (receipt.receiptVersion != kReceiptVersion) return false;
  return verifySignedValue(receipt, receipt.sig, publicKeyRaw);
}

bool ReceiptVerifier::verifySignedJSON(const JSON &value, std::string_view signature,
                                       std::string_view publicKeyRaw) noexcept {
  try {
    const auto signatureBytes = base64URLDecode(signature);
    if (!signatureBytes || signatureBytes->size() != crypto_sign_BYTES) return false;
    if (publicKeyRaw.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return verifyEd25519(JCS::canonicalize(value, "sig"), *signatureBytes, publicKeyRaw);
  } catch (...) {
    return false;
  }
}

bool ReceiptVerifier::verifyEd25519(std::string_view message, std::string_view signature,
                                    std::string_view publicKeyRaw) noexcept {
  if (signature.size() != crypto_sign_BYTES || publicKeyRaw.size() != crypto_sign_PUBLICKEYBYTES) return false;
  try {
    ensureSodium();
  } catch (...) {
    return false;
  }
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.data()),
                                     reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char *>(publicKeyRaw.data())) == 0;
}

std::string ReceiptVerifier::hash(const ReceiptV2 &receipt) {
  const std::string bytes = JCS::canonicalize(receipt);
  ensureSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

ReceiptVerifier::ChainVerdict ReceiptVerifier::verifyChain(const std::vector<ReceiptV2> &receipts,
                                                           std::string_view publicKeyRaw) noexcept {
  std::size_t index = 0;
  try {
    std::string expected(genesisHash);
    std::unordered_set<std::string_view> seen;
    seen.reserve(receipts.size());
    for (; index < receipts.size(); ++index) {
      const ReceiptV2 &receipt = receipts[index];
      const bool linked = receipt.prevHash == expected && receipt.signer == receipts.front().signer &&
                          seen.insert(receipt.id).second && receipt.receiptVersion == kReceiptVersion &&
                          verifySignedValue(receipt, receipt.sig, publicKeyRaw);
      if (!linked) return {false, index};
      expected = hash(receipt);
    }
  } catch (...) {
    return {false, index};
  }
  return {true, std::nullopt};
}

} // namespace corvane
