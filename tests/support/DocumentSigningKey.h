#pragma once

// An Ed25519 key pair made for a test run, signing documents as the maker's service does: over
// the canonical JSON without the top-level "sig", which then carries the signature.

#include "Crypto/JCS.h"
#include "Crypto/ReceiptVerifier.h"
#include "Models/JSONCoding.h"

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace corvane::test {

struct DocumentSigningKey {
  std::string publicKey = std::string(crypto_sign_PUBLICKEYBYTES, '\0');
  std::string secretKey = std::string(crypto_sign_SECRETKEYBYTES, '\0');

  DocumentSigningKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
  }

  JSON sign(JSON document) const {
    const std::string message = JCS::canonicalize(dumpJSON(document), "sig");
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char *>(secretKey.data()));
    document["sig"] = base64URLEncode(signature);
    return document;
  }
};

} // namespace corvane::test
