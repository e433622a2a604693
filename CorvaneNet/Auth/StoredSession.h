#pragma once

// The account session this computer keeps between launches: the session cookie the account service
// set, the account it belongs to, and when it was received and ends. Its JSON form is the data of
// one keyring item; no textual form of it ever shows the token or the e-mail address.

#include "Platform/Clock.h"

#include <QByteArray>

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

/// The signed-in account as the account service reports it.
struct AccountSummary {
  std::string id;
  std::optional<std::string> email;

  bool operator==(const AccountSummary &) const = default;
};

/// A failed session-store call: a keyring status, or an item whose data is not a readable session.
class AccountStoreError : public std::exception {
public:
  enum class Kind { keychain, decode };

  static AccountStoreError keychain(std::int32_t status) { return AccountStoreError(Kind::keychain, status); }
  static AccountStoreError decode() { return AccountStoreError(Kind::decode, 0); }

  Kind kind() const noexcept { return kind_; }
  /// The keyring status of a `keychain` error, unchanged (0 for `decode`).
  std::int32_t status() const noexcept { return status_; }
  const char *what() const noexcept override;

  bool operator==(const AccountStoreError &other) const noexcept {
    return kind_ == other.kind_ && status_ == other.status_;
  }

private:
  AccountStoreError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::int32_t status_;
};

class StoredSession {
public:
  static constexpr std::int64_t currentVersion = 1;

  StoredSession(std::string cookieName, std::string token, std::string accountID, std::optional<std::string> email,
                WallTime issuedAt, WallTime expiresAt);

  std::int64_t v() const { return v_; }
  const std::string &cookieName() const { return cookieName_; }
  const std::string &token() const { return token_; }
  const std::string &accountID() const { return accountID_; }
  const std::optional<std::string> &email() const { return email_; }
  WallTime issuedAt() const { return issuedAt_; }
  WallTime expiresAt() const { return expiresAt_; }

  /// A copy with another e-mail address (the only field that may change).
  StoredSession withEmail(std::optional<std::string> email) const;
  /// The account this session belongs to.
  AccountSummary account() const { return {accountID_, email_}; }

  /// The JSON document of the keyring item ("email" is always written, null when absent).
  QByteArray encode() const;
  /// Reads a keyring item's document; throws AccountStoreError::decode for anything that is not a
  /// version-1 session with a non-empty token, account id and cookie name.
  static StoredSession decode(std::string_view data);

  /// "StoredSession(v: 1, cookie: <name>, token: <redacted>, email: <redacted>|none, expires: <s>)".
  std::string description() const;

  bool operator==(const StoredSession &) const = default;

private:
  std::int64_t v_ = currentVersion;
  std::string cookieName_;
  std::string token_;
  std::string accountID_;
  std::optional<std::string> email_;
  WallTime issuedAt_;
  WallTime expiresAt_;
};

/// Prints the redacted description (also what test frameworks show).
std::ostream &operator<<(std::ostream &out, const StoredSession &session);
/// Prints the id and whether an e-mail is present, never the address.
std::ostream &operator<<(std::ostream &out, const AccountSummary &summary);
std::ostream &operator<<(std::ostream &out, const AccountStoreError &error);

/// Seconds since 1970 (with fraction) of a time, and back. `timeFromSeconds` is absent for a
/// number that is not finite or lies beyond the range of the clock.
double secondsSince1970(WallTime time);
std::optional<WallTime> timeFromSeconds(double seconds);

} // namespace corvane
