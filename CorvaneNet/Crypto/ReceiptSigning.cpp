#include "Crypto/ReceiptSigning.h"

#include <sodium.h>

namespace corvane {

static_assert(crypto_sign_SECRETKEYBYTES == 64);

const char *SigningKeyError::what() const noexcept {
  switch (kind_) {
  case Kind::invalidSeedLength: return "invalidSeedLength";
  case Kind::cryptoUnavailable: return "cryptoUnavailable";
  }
  return "invalidSeedLength";
}

std::string SigningKeyError::userMessage() const {
  switch (kind_) {
  case Kind::invalidSeedLength: return "The receipt signing key is damaged.";
  case Kind::cryptoUnavailable: return "The cryptography library could not be started.";
  }
  return "The receipt signing key is damaged.";
}

void ensureSodium() {
  // sodium_init is thread-safe and returns 1 once it has already run.
  if (sodium_init() < 0) throw SigningKeyError(SigningKeyError::Kind::cryptoUnavailable);
}

Ed25519SeedSigner::Ed25519SeedSigner(std::string kid, std::string_view seed) : kid_(std::move(kid)) {
  if (seed.size() != crypto_sign_SEEDBYTES) throw SigningKeyError(SigningKeyError::Kind::invalidSeedLength);
  ensureSodium();
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(publicKey, secretKey_, reinterpret_cast<const unsigned char *>(seed.data()));
  publicKey_.assign(reinterpret_cast<const char *>(publicKey), sizeof publicKey);
}

Ed25519SeedSigner::~Ed25519SeedSigner() { sodium_memzero(secretKey_, sizeof secretKey_); }

std::string Ed25519SeedSigner::sign(std::string_view bytes) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), secretKey_);
  return signature;
}

} // namespace corvane
