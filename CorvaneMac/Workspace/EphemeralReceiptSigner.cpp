#include "Workspace/EphemeralReceiptSigner.h"

#include <sodium.h>

#include <array>

namespace corvane {

std::string EphemeralReceiptSigner::kidFor(const QUuid &uuid) {
  QString digits = uuid.toString(QUuid::WithoutBraces).toUpper();
  digits.remove(QLatin1Char('-'));
  return "dev_ephemeral_" + digits.left(12).toStdString();
}

EphemeralReceiptSigner::EphemeralReceiptSigner() {
  ensureSodium();
  std::array<unsigned char, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  try {
    key_ = std::make_unique<const Ed25519SeedSigner>(
        kidFor(QUuid::createUuid()), std::string_view(reinterpret_cast<const char *>(seed.data()), seed.size()));
  } catch (...) {
    sodium_memzero(seed.data(), seed.size());
    throw;
  }
  sodium_memzero(seed.data(), seed.size());
}

} // namespace corvane
