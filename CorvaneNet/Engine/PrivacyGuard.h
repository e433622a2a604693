#pragma once

// Recognises text that looks like a credential (provider API keys, the system's own tokens,
// HTTP bearer credentials, PEM-armoured blocks), so that such text never leaves through the
// shared free pool.
//
// The guard fails closed: when the regular-expression engine cannot give an answer for a pattern
// (a match or heap limit, an invalid pattern), the text counts as secret-like and `redact`
// replaces the whole text.

#include <QRegularExpression>
#include <QStringView>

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

  /// The six compiled patterns, in scan order, built once per process on first use.
  static const std::vector<QRegularExpression> &patterns();

  /// True when any pattern matches anywhere in `text` (UTF-8; invalid sequences read as U+FFFD).
  static bool hasSecretLikeText(std::string_view text);
  /// `ok` false with reason "secret_like" exactly when `hasSecretLikeText` is true.
  static CheckResult check(std::string_view text);
  /// Replaces every match of each pattern, pattern by pattern, with "[REDACTED]".
  static std::string redact(std::string_view text);

  /// The scan and the redaction over any pattern list (the guard's own list in production; tests
  /// use it to show that an engine failure fails closed).
  static bool scan(const std::vector<QRegularExpression> &patterns, QStringView text);
  static QString redact(const std::vector<QRegularExpression> &patterns, QString text);
};

} // namespace corvane
