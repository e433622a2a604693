#pragma once

// Signing and verification of receipts and other signed documents, the receipt chain hash and
// the check of a whole chain. What is signed is the canonical JSON of the record without its
// top-level "sig"; the chain hash covers the whole receipt, "sig" included. Signatures travel
// as unpadded base64url text and are accepted in that one form only.

#include "Crypto/JCS.h"
#include "Models/Receipt.h"
#include "Crypto/ReceiptSigning.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The bytes of canonical unpadded base64url text (RFC 4648 section 5). Absent for padded text,
/// the standard alphabet, whitespace, a length that leaves a remainder of one when divided by
/// four, or a last character with bits set beyond the final byte. The empty text gives empty bytes.
std::optional<std::string> base64URLDecode(std::string_view text);
/// Unpadded base64url text of `bytes`.
std::string base64URLEncode(std::string_view bytes);

class ReceiptVerifier final {
public:
  ReceiptVerifier() = delete;

  /// The prev_hash of the first receipt of every chain: 64 "0" characters.
  static constexpr std::string_view genesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

  struct ChainVerdict {
    bool ok = true;
    /// The index of the first receipt that breaks the chain.
    std::optional<std::size_t> breakAt;
    bool operator==(const ChainVerdict &) const = default;
  };

  /// The canonical JSON of a record.
  template <WireRecord T>
  static std::string canonicalize(const T &value) {
    return JCS::canonicalize(value);
  }

  /// The canonical JSON of the receipt without its top-level "sig": the bytes that are signed.
  static std::string signedBytes(const ReceiptV2 &receipt);

  /// A copy of `receipt` carrying the signer's kid and the signature of its signed bytes. Every
  /// other member stays as given (the caller links prev_hash first). Canonicalisation and signer
  /// failures are passed on; the caller's receipt is never changed.
  static ReceiptV2 sign(const ReceiptV2 &receipt, const ReceiptSigning &signer);

  /// True when the receipt's version is exactly "cv.v2" and its own sig verifies under the raw
  /// public key. Any failure, including one to canonicalise, is false.
  static bool verify(const ReceiptV2 &receipt, std::string_view publicKeyRaw) noexcept;

  /// Whether `signature` (unpadded base64url of 64 bytes) is a valid Ed25519 signature, under
  /// the raw 32-byte public key, of the canonical JSON of `value` without its top-level "sig".
  /// Any failure, including one to canonicalise, is false.
  template <WireRecord T>
  static bool verifySignedValue(const T &value, std::string_view signature, std::string_view publicKeyRaw) noexcept {
    try {
      return verifySignedJSON(value.toJSON(), signature, publicKeyRaw);
    } catch (...) {
      return false;
    }
  }
  static bool verifySignedJSON(const JSON &value, std::string_view signature, std::string_view publicKeyRaw) noexcept;

  /// Whether `signature` (64 raw bytes) is a valid Ed25519 signature (RFC 8032, as libsodium
  /// checks it: canonical S, no small-order key or R) of `message` under the raw 32-byte key.
  static bool verifyEd25519(std::string_view message, std::string_view signature,
                            std::string_view publicKeyRaw) noexcept;

  /// The chain hash: SHA-256 of the canonical JSON of the whole receipt, as 64 lower-case hex
  /// characters. Encoding and canonicalisation failures are thrown.
  static std::string hash(const ReceiptV2 &receipt);

  /// Checks receipts in chain order: each links to the one before (the first to the genesis
  /// hash), carries the first receipt's signer block, an id not seen before and the version
  /// "cv.v2", and verifies under the key. The first receipt that fails any check (or cannot be
  /// canonicalised) is reported; later receipts are not examined. Never throws.
  static ChainVerdict verifyChain(const std::vector<ReceiptV2> &receipts, std::string_view publicKeyRaw) noexcept;

  /// `verify` over a receipt as it was stored or received: its JSON text must decode as a receipt,
  /// and the signature is checked over the canonical form of that text without "sig", so a member
  /// this build does not know is signed like any other and one added unsigned breaks the
  /// signature. Any failure is false.
  static bool verifyStored(std::string_view json, std::string_view publicKeyRaw) noexcept;

  /// `verifyChain` over receipts as stored, in chain order: the links are read from each decoded
  /// text, the signature and the chain hash are taken over the text itself.
  static ChainVerdict verifyStoredChain(const std::vector<std::string> &texts, std::string_view publicKeyRaw) noexcept;
};

} // namespace corvane
