/*
 * Turns an account session into a versioned JSON record and back, and converts between WallTime
 * and seconds since 1970 as a double. encode writes every field, with both times in seconds.
 * decode requires the current version, a non-empty cookie name, token and account ID, and times
 * that timeFromSeconds accepts. It reports every failure as AccountStoreError::decode. The
 * printing helpers hide the token and the email.
 */
#include "Auth/StoredSession.h"

#include "Models/JSONCoding.h"

#include <cmath>

namespace corvane {

namespace {

/// The widest span of seconds a WallTime (64-bit nanoseconds) holds, with a margin for rounding.
constexpr double kMaxSeconds = 9.2e9;

double readSeconds(const ObjectReader &reader, std::string_view key) {
  // A time that timeFromSeconds refuses, such as 1e10, makes the whole record unreadable rather
  // than being clamped.
  const auto seconds = reader.required<double>(key);
  if (!timeFromSeconds(seconds)) throw AccountStoreError::decode();
  return seconds;
}

} // namespace

const char *AccountStoreError::what() const noexcept {
  return kind_ == Kind::decode ? "account session: unreadable item" : "account session: keyring failure";
}

double secondsSince1970(WallTime time) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // Whole seconds and the fraction apart, so a whole second is exact.
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

std::optional<WallTime> timeFromSeconds(double seconds) {
  // 9.2e9 seconds times 1e9 stays below the int64 limit of about 9.22e18, so the multiplication
  // below cannot overflow.
  if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxSeconds) return std::nullopt;
  const double whole = std::trunc(seconds);
  const auto nanos = static_cast<std::int64_t>(whole) * 1'000'000'000 +
                     static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(nanos)));
}

StoredSession::StoredSession(std::string cookieName, std::string token, std::string accountID,
                             std::optional<std::string> email, WallTime issuedAt, WallTime expiresAt)
    : cookieName_(std::move(cookieName)), token_(std::move(token)), accountID_(std::move(accountID)),
      email_(std::move(email)), issuedAt_(issuedAt), expiresAt_(expiresAt) {}

// Returns a changed copy; the original keeps its email.
StoredSession StoredSession::withEmail(std::optional<std::string> email) const {
  StoredSession copy = *this;
  copy.email_ = std::move(email);
  return copy;
}

QByteArray StoredSession::encode() const {
  JSON json = JSON::object();
  // The version is written so that decode can refuse a record of any other version.
  json["v"] = v_;
  json["cookie_name"] = cookieName_;
  json["token"] = token_;
  json["account_id"] = accountID_;
  json["email"] = email_ ? JSON(*email_) : JSON(nullptr);
  json["issued_at"] = secondsSince1970(issuedAt_);
  json["expires_at"] = secondsSince1970(expiresAt_);
  try {
    const std::string text = dumpJSON(json);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } catch (...) {
    // A text that is not UTF-8 cannot be written as JSON.
    throw AccountStoreError::decode();
  }
}

StoredSession StoredSession::decode(std::string_view data) {
  try {
    const JSON json = parseJSON(data);
    const ObjectReader reader(json);
    // The version is checked before any other member, so a record of another version fails even if
    // everything else is well formed.
    if (reader.required<std::int64_t>("v") != currentVersion) throw AccountStoreError::decode();
    auto cookieName = reader.required<std::string>("cookie_name");
    auto token = reader.required<std::string>("token");
    auto accountID = reader.required<std::string>("account_id");
    auto email = reader.optional<std::string>("email");
    // Both times are validated here, so the timeFromSeconds results dereferenced below always hold
    // a value.
    const double issued = readSeconds(reader, "issued_at");
    const double expires = readSeconds(reader, "expires_at");
    // Empty strings are refused only after the type checks, and an empty email is allowed.
    if (token.empty() || accountID.empty() || cookieName.empty()) throw AccountStoreError::decode();
    return StoredSession(std::move(cookieName), std::move(token), std::move(accountID), std::move(email),
                         *timeFromSeconds(issued), *timeFromSeconds(expires));
  } catch (const AccountStoreError &) {
    // An AccountStoreError raised inside is passed on unchanged instead of being caught by the
    // general handler below.
    throw;
  } catch (...) {
    // Not JSON, not an object, a missing member or one of the wrong type.
    throw AccountStoreError::decode();
  }
}

std::string StoredSession::description() const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(expiresAt_.time_since_epoch()).count(); // toward zero
  // Only the version, cookie name, whether an email exists and the expiry appear; the token and
  // email value are never printed.
  return "StoredSession(v: " + std::to_string(v_) + ", cookie: " + cookieName_ +
         ", token: <redacted>, email: " + (email_ ? "<redacted>" : "none") + ", expires: " + std::to_string(seconds) +
         ")";
}

std::ostream &operator<<(std::ostream &out, const StoredSession &session) { return out << session.description(); }

std::ostream &operator<<(std::ostream &out, const AccountSummary &summary) {
  return out << "AccountSummary(id: " << summary.id << ", email: " << (summary.email ? "<redacted>" : "none") << ")";
}

std::ostream &operator<<(std::ostream &out, const AccountStoreError &error) {
  if (error.kind() == AccountStoreError::Kind::decode) return out << "AccountStoreError.decode";
  // Every kind other than decode prints as a keychain failure with its status.
  return out << "AccountStoreError.keychain(" << error.status() << ")";
}

} // namespace corvane
