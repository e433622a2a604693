#pragma once

// Recognises text that looks like a credential (provider API keys, the system's own tokens,
// HTTP bearer credentials, PEM-armoured blocks), so that such text never leaves through the
// shared free pool.
//
// The patterns run on the UTF-8 text itself (PCRE2 in UTF mode), so a scan makes no copy of the
// text. Invalid UTF-8 is read with every invalid sequence as U+FFFD.
//
// The guard fails closed: when the regular-expression engine cannot give an answer for a pattern
// (a match or heap limit, an invalid pattern, a subject it refuses), the text counts as
// secret-like and `redact` replaces the whole text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class PrivacyGuard final {
public:
  PrivacyGuard() = delete;

  struct CheckResult {
    bool ok = true;
    std::optional<std::string> reason;
    bool operator==(const CheckResult &) const = default;
  };

  /// The replacement text of one match.
  static constexpr std::string_view kRedacted = "[REDACTED]";
  /// The reason of a failed check.
  static constexpr std::string_view kSecretLikeReason = "secret_like";

  /// One compiled pattern (UTF mode; `caseless` adds case-insensitive matching with Unicode
  /// character properties). A pattern that does not compile stays usable: every match with it
  /// reports an engine error.
  class Pattern {
  public:
    explicit Pattern(std::string_view source, bool caseless = false);
    bool isValid() const { return code_ != nullptr; }
    /// Why the pattern did not compile (empty when it did).
    const std::string &errorString() const { return error_; }

    /// Where the first match at or after `offset` (a character boundary) lies, as byte offsets:
    /// absent when there is none, or `engineError` set when the engine could not answer.
    /// `checkSubject` off only for text already known to be valid UTF-8.
    struct Match {
      bool found = false;
      bool engineError = false;
      std::size_t start = 0;
      std::size_t end = 0;
    };
    Match find(std::string_view text, std::size_t offset, bool checkSubject) const;

  private:
    std::shared_ptr<const void> code_;
    std::string error_;
  };

  /// The six compiled patterns, in scan order, built once per process on first use.
  static const std::vector<Pattern> &patterns();

  /// True when any pattern matches anywhere in `text` (UTF-8; invalid sequences read as U+FFFD).
  static bool hasSecretLikeText(std::string_view text);
  /// `ok` false with reason "secret_like" exactly when `hasSecretLikeText` is true.
  static CheckResult check(std::string_view text);
  /// Replaces every match of each pattern, pattern by pattern, with "[REDACTED]".
  static std::string redact(std::string_view text);

  /// The shortest run of a key that, found in a text, counts as the key itself.
  static constexpr std::size_t kKeyRunBytes = 12;
  /// Whether `text` holds `key`, or any run of 12 of its bytes (the whole key when it is shorter):
  /// a provider that echoes the key it was sent (as a model name, or among its listed models) must
  /// not carry it into requests, receipts or the ledger. False for an empty key.
  static bool revealsKey(std::string_view text, std::string_view key);

  /// The scan and the redaction over any pattern list (the guard's own list in production; tests
  /// use it to show that an engine failure fails closed). `text` is taken as it is: invalid UTF-8
  /// is an engine error here.
  static bool scan(const std::vector<Pattern> &patterns, std::string_view text);
  static std::string redact(const std::vector<Pattern> &patterns, std::string_view text);
};

} // namespace corvane
