// Feeds arbitrary bytes to the secret-like text guard. The scan and the check must agree, the
// detection and redaction forms of the patterns must agree, the PEM pattern must find the same
// span as its plain shortest-run form, redaction must leave no secret-like text behind, and
// redacting twice must change nothing.
#include "Engine/PrivacyGuard.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using corvane::PrivacyGuard;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const bool secret = PrivacyGuard::hasSecretLikeText(text);
  const auto result = PrivacyGuard::check(text);
  if (result.ok == secret) __builtin_trap();
  if (result.ok != !result.reason.has_value()) __builtin_trap();

  const QString decoded = QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (PrivacyGuard::scan(PrivacyGuard::patterns(), decoded) != secret) __builtin_trap();
  static const QRegularExpression shortestRun(
      QStringLiteral("-----BEGIN ([A-Z0-9][A-Z0-9 -]*)-----[\\s\\S]*?(?:-----END \\1-----|(?=\\R?\\z))"));
  const auto expected = shortestRun.match(decoded);
  const auto actual = PrivacyGuard::patterns().front().match(decoded);
  if (expected.isValid() && actual.isValid() &&
      (expected.hasMatch() != actual.hasMatch() || expected.capturedStart(0) != actual.capturedStart(0) ||
       expected.capturedEnd(0) != actual.capturedEnd(0))) {
    __builtin_trap();
  }

  const auto once = PrivacyGuard::redact(text);
  if (PrivacyGuard::hasSecretLikeText(once)) __builtin_trap();
  if (PrivacyGuard::redact(once) != once) __builtin_trap();
  return 0;
}
