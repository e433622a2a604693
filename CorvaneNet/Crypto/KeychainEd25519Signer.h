#pragma once

// The device's receipt-signing key, kept in the secret store and created on first use.

#include "Crypto/KeychainFailure.h"
#include "Crypto/ReceiptSigning.h"
#include "Platform/SecretItemStore.h"

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

/// An Ed25519 signer whose key lives in one secret item of the given service, account "device".
/// The item holds {"id": kid, "privateKey": standard padded base64 of the 32-byte seed}. The key
/// is never rotated, exported or deleted here: every construction with the same service yields
/// the same kid and public key. Immutable after construction; signs from any thread.
class KeychainEd25519Signer final : public ReceiptSigning {
public:
  /// The service the application uses for the device key.
  static constexpr std::string_view defaultService = "ai.corvane.receipt-key";
  static constexpr std::string_view account = "device";

  /// Reads the item, or creates it with a new random key and the kid "dev_" + ULID when there is
  /// none. When another caller adds the item first, that item's key is used and the new one is
  /// discarded. Blocking: it calls the store directly and touches nothing tied to a thread, so it
  /// may run on the store's worker thread.
  ///
  /// Throws KeychainFailure (a store status other than success or not-found; duplicate when the
  /// item is reported duplicate but cannot then be read), DecodingError (the item is not the
  /// stored-signer JSON, or its privateKey is not base64) or SigningKeyError (the stored key is not
  /// 32 bytes). A failed read leaves the item untouched.
  KeychainEd25519Signer(SecretItemStore &store, std::string_view service);

  const std::string &kid() const override { return key_->kid(); }
  std::string sign(std::string_view bytes) const override { return key_->sign(bytes); }
  const std::string &publicKeyRaw() const override { return key_->publicKeyRaw(); }

private:
  std::unique_ptr<const Ed25519SeedSigner> key_;
};

} // namespace corvane
