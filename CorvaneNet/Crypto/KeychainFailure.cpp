#include "Crypto/KeychainFailure.h"

#include "Platform/SecretItemStore.h"

namespace corvane {

KeychainFailure::KeychainFailure(std::int32_t status)
    : status_(status), message_("keyring status " + std::to_string(status)) {}

std::string KeychainFailure::userMessage() const {
  if (status_ == SecretStatus::unavailable) return "The keyring is not available or is locked.";
  return "The keyring could not be used.";
}

} // namespace corvane
