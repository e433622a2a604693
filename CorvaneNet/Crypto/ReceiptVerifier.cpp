#include "Crypto/ReceiptVerifier.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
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

namespace {

/// What can be checked of one receipt on its own, before the links between receipts.
struct ReceiptCheck {
  bool signatureValid = false;
  bool hashed = false;
  std::string hash;
};

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

// A receipt's JSON text is canonicalised twice: without "sig" for the signature, whole for the
// chain hash (only when `withHash`). `receipt` is that text decoded, for its version and signature.
ReceiptCheck checkText(const ReceiptV2 &receipt, std::string_view text, std::string_view publicKeyRaw,
                       bool withHash = true) noexcept {
  ReceiptCheck check;
  try {
    if (receipt.receiptVersion != kReceiptVersion) return check;
    const auto signature = base64URLDecode(receipt.sig);
    check.signatureValid = signature && ReceiptVerifier::verifyEd25519(JCS::canonicalize(text, "sig"), *signature,
                                                                       publicKeyRaw);
    if (!check.signatureValid || !withHash) return check;
    check.hash = sha256Hex(JCS::canonicalize(text));
    check.hashed = true;
  } catch (...) {
    check.signatureValid = false;
    check.hashed = false;
  }
  return check;
}

// A decoded receipt is written as JSON once. Writing the JSON form already refuses numbers that
// are not finite, and the strict writer refuses text that is not UTF-8.
ReceiptCheck checkReceipt(const ReceiptV2 &receipt, std::string_view publicKeyRaw) noexcept {
  try {
    if (receipt.receiptVersion != kReceiptVersion) return {};
    return checkText(receipt, dumpJSON(receipt.toJSON()), publicKeyRaw);
  } catch (...) {
    return {};
  }
}

// Long chains are checked on several threads: each receipt's signature and hash depend on that
// receipt alone. The links are then followed in order, so the verdict is the sequential one.
constexpr std::size_t kParallelThreshold = 256;
constexpr unsigned kMaxThreads = 8;

/// Runs `check(i)` for every index, on several threads for a long chain.
template <typename Check>
std::vector<ReceiptCheck> checkAll(std::size_t count, const Check &check) {
  std::vector<ReceiptCheck> checks(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    constexpr std::size_t batch = 32;
    for (std::size_t begin = next.fetch_add(batch); begin < count; begin = next.fetch_add(batch)) {
      const std::size_t end = std::min(begin + batch, count);
      for (std::size_t i = begin; i < end; ++i) checks[i] = check(i);
    }
  };
  std::vector<std::thread> helpers;
  if (count >= kParallelThreshold) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error &) {
      // Fewer helpers than hoped; the calling thread does the rest.
    }
  }
  work();
  for (auto &helper : helpers) helper.join();
  return checks;
}

/// Follows the links of checked receipts in chain order; `receiptAt(i)` is the decoded receipt
/// or null when it could not be decoded.
template <typename ReceiptAt>
ReceiptVerifier::ChainVerdict followLinks(std::size_t count, const ReceiptAt &receiptAt,
                                          const std::vector<ReceiptCheck> &checks) {
  std::string_view expected = ReceiptVerifier::genesisHash;
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  const ReceiptV2 *first = count > 0 ? receiptAt(0) : nullptr;
  for (std::size_t index = 0; index < count; ++index) {
    const ReceiptV2 *receipt = receiptAt(index);
    const ReceiptCheck &check = checks[index];
    const bool linked = receipt && first && receipt->prevHash == expected && receipt->signer == first->signer &&
                        seen.insert(receipt->id).second && receipt->receiptVersion == kReceiptVersion &&
                        check.signatureValid && check.hashed;
    if (!linked) return {false, index};
    expected = check.hash;
  }
  return {true, std::nullopt};
}

} // namespace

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
  return sha256Hex(bytes);
}

ReceiptVerifier::ChainVerdict ReceiptVerifier::verifyChain(const std::vector<ReceiptV2> &receipts,
                                                           std::string_view publicKeyRaw) noexcept {
  try {
    if (receipts.empty()) return {true, std::nullopt};
    ensureSodium();
    const auto checks = checkAll(receipts.size(), [&](std::size_t i) { return checkReceipt(receipts[i], publicKeyRaw); });
    return followLinks(receipts.size(), [&](std::size_t i) { return &receipts[i]; }, checks);
  } catch (...) {
    return {false, 0};
  }
}

bool ReceiptVerifier::verifyStored(std::string_view json, std::string_view publicKeyRaw) noexcept {
  try {
    ensureSodium();
    const ReceiptV2 receipt = ReceiptV2::fromJSON(parseJSON(json));
    return checkText(receipt, json, publicKeyRaw, /*withHash=*/false).signatureValid;
  } catch (...) {
    return false;
  }
}

ReceiptVerifier::ChainVerdict ReceiptVerifier::verifyStoredChain(const std::vector<std::string> &texts,
                                                                 std::string_view publicKeyRaw) noexcept {
  try {
    if (texts.empty()) return {true, std::nullopt};
    ensureSodium();
    std::vector<std::optional<ReceiptV2>> decoded(texts.size());
    const auto checks = checkAll(texts.size(), [&](std::size_t i) -> ReceiptCheck {
      try {
        decoded[i] = ReceiptV2::fromJSON(parseJSON(texts[i]));
      } catch (...) {
        return {};
      }
      return checkText(*decoded[i], texts[i], publicKeyRaw);
    });
    return followLinks(
        texts.size(), [&](std::size_t i) { return decoded[i] ? &*decoded[i] : nullptr; }, checks);
  } catch (...) {
    return {false, 0};
  }
}

} // namespace corvane
