#pragma once

// The receipt signer used when the keyring's device key is off or cannot be opened: a fresh
// Ed25519 key held in memory only, so its receipts cannot be verified after the process ends.

#include "Crypto/ReceiptSigning.h"

#include <QUuid>

#include <memory>
#include <string>

namespace corvane {

class EphemeralReceiptSigner final : public ReceiptSigning {
public:
  /// A new random key under the kid made from a new random UUID.
  EphemeralReceiptSigner();

  /// "dev_ephemeral_" followed by the first 12 hexadecimal digits of the UUID, upper case.
  static std::string kidFor(const QUuid &uuid);

  const std::string &kid() const override { return key_->kid(); }
  std::string sign(std::string_view bytes) const override { return key_->sign(bytes); }
  const std::string &publicKeyRaw() const override { return key_->publicKeyRaw(); }

private:
  std::unique_ptr<const Ed25519SeedSigner> key_;
};

} // namespace corvane
