#pragma once

// The signer seam of receipts, and an Ed25519 signer over a given 32-byte seed.

#include <exception>
#include <string>
#include <string_view>

namespace corvane {

/// A key that signs receipts. Implementations are immutable and may sign from any thread.
class ReceiptSigning {
public:
  virtual ~ReceiptSigning() = default;

  /// The identifier of the signing key, written into each signed receipt's signer block.
  virtual const std::string &kid() const = 0;
  /// The signature of `bytes` (64 bytes for Ed25519). May throw.
  virtual std::string sign(std::string_view bytes) const = 0;
  /// The raw public key that verifies the signatures (32 bytes for Ed25519).
  virtual const std::string &publicKeyRaw() const = 0;
};

/// A private key that cannot be made from the given bytes.
class SigningKeyError : public std::exception {
public:
  enum class Kind { invalidSeedLength, cryptoUnavailable };

  explicit SigningKeyError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char *what() const noexcept override;
  std::string userMessage() const;
  bool operator==(const SigningKeyError &other) const noexcept { return kind_ == other.kind_; }

private:
  Kind kind_;
};

/// Makes sure libsodium is initialised; throws SigningKeyError(cryptoUnavailable) when it cannot be.
void ensureSodium();

/// Ed25519 (RFC 8032) signatures with a key made from a 32-byte seed. Signing is deterministic.
/// The secret key is wiped from memory when the signer goes away.
class Ed25519SeedSigner final : public ReceiptSigning {
public:
  /// Throws SigningKeyError(invalidSeedLength) unless `seed` is exactly 32 bytes.
  Ed25519SeedSigner(std::string kid, std::string_view seed);
  ~Ed25519SeedSigner() override;

  Ed25519SeedSigner(const Ed25519SeedSigner &) = delete;
  Ed25519SeedSigner &operator=(const Ed25519SeedSigner &) = delete;

  const std::string &kid() const override { return kid_; }
  std::string sign(std::string_view bytes) const override;
  const std::string &publicKeyRaw() const override { return publicKey_; }

private:
  std::string kid_;
  std::string publicKey_;
  unsigned char secretKey_[64];
};

} // namespace corvane
