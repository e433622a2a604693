#include "Ledger/LedgerError.h"

namespace corvane {

const char *LedgerError::what() const noexcept {
  switch (kind_) {
  case Kind::unsupportedVersion: return "unsupportedVersion";
  case Kind::invalidMoney: return "invalidMoney";
  case Kind::wouldExceedCap: return "wouldExceedCap";
  case Kind::unknownReservation: return "unknownReservation";
  case Kind::chainConflict: return "chainConflict";
  case Kind::invalidReceipt: return "invalidReceipt";
  case Kind::invalidDatabase: return "invalidDatabase";
  }
  return "invalidDatabase";
}

QString LedgerError::userMessage() const {
  switch (kind_) {
  case Kind::unsupportedVersion:
    return QStringLiteral("This database was written by a newer version of Corvane.");
  case Kind::invalidMoney:
    return QStringLiteral("An amount of money is not valid.");
  case Kind::wouldExceedCap:
    return QStringLiteral("This request would go over your monthly spending cap.");
  case Kind::unknownReservation:
    return QStringLiteral("The spending reservation for this request no longer exists.");
  case Kind::chainConflict:
    return QStringLiteral("The receipt could not be added because the receipt chain changed.");
  case Kind::invalidReceipt:
    return QStringLiteral("The receipt is not valid.");
  case Kind::invalidDatabase:
    return QStringLiteral("The local database is damaged or could not be read.");
  }
  return QStringLiteral("The local database is damaged or could not be read.");
}

} // namespace corvane
