#pragma once

// One key account of a provider: everything but the key itself, which lives in the keyring item
// named by `keychainAccount`.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <string>

namespace corvane {

struct MacAccount {
  /// "acct_" and ten lower-case hexadecimal digits; "legacy_" and the provider's raw value for an
  /// account imported from the older per-provider metadata.
  std::string id;
  ProviderID provider{};
  /// The user's name for the account, unique within the provider ignoring case.
  std::string label;
  /// The key's last four characters (empty for a short key); never the key.
  std::string keyLast4;
  /// A disabled account keeps its key but is never used.
  bool enabled = true;
  /// "YYYY-MM-DDTHH:MM:SS.mmmZ" (imported accounts keep the older file's text).
  std::string createdAt;
  /// The endpoint as the caller gave it: a provider's base URL, a custom endpoint or empty.
  std::string baseURL;
  /// The account name of the keyring item that holds the key.
  std::string keychainAccount;

  /// All eight members are required.
  static MacAccount fromJSON(const JSON &json);
  JSON toJSON() const;

  friend bool operator==(const MacAccount &, const MacAccount &) = default;
};

} // namespace corvane
