#pragma once

#include <QString>

#include <exception>

namespace corvane {

/// The failures of the receipt ledger and of the SQLite-backed stores. No payload.
class LedgerError : public std::exception {
public:
  enum class Kind {
    unsupportedVersion,
    invalidMoney,
    wouldExceedCap,
    unknownReservation,
    chainConflict,
    invalidReceipt,
    invalidDatabase,
  };

  explicit LedgerError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  /// The case name, for diagnostics.
  const char *what() const noexcept override;
  /// One plain sentence for the user.
  QString userMessage() const;

  bool operator==(const LedgerError &other) const noexcept { return kind_ == other.kind_; }

private:
  Kind kind_;
};

} // namespace corvane
