// Feeds arbitrary bytes to the secret-like text guard. The scan and the check must agree, the
// guard's own scan of the text must agree with the scan over its pattern list, the PEM pattern
// must find the same span as its plain shortest-run form, redaction must leave no secret-like
// text behind, and redacting twice must change nothing. Around the expressions: a pattern list
// the engine cannot use, and text that is not UTF-8, fail closed; a literal redacted from the text
// is gone afterwards unless the whole text was withheld.
#include "Engine/PrivacyGuard.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using corvane::PrivacyGuard;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const bool secret = PrivacyGuard::hasSecretLikeText(text);
  const auto result = PrivacyGuard::check(text);
  if (result.ok == secret) __builtin_trap();
  if (result.ok != !result.reason.has_value()) __builtin_trap();

  // The text as valid UTF-8 (invalid sequences read as U+FFFD), as the guard reads it.
  const QString decoded = QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  const std::string utf8 = decoded.toStdString();
  if (PrivacyGuard::scan(PrivacyGuard::patterns(), utf8) != secret) __builtin_trap();
  // Text that is not UTF-8 is an engine error for a pattern list: it fails closed.
  if (utf8 != text && !PrivacyGuard::scan(PrivacyGuard::patterns(), text)) __builtin_trap();

  static const QRegularExpression shortestRun(
      QStringLiteral("-----BEGIN ([A-Z0-9][A-Z0-9 -]*)-----[\\s\\S]*?(?:-----END \\1-----|(?=\\R?\\z))"));
  const auto expected = shortestRun.match(decoded);
  const auto actual = PrivacyGuard::patterns().front().find(utf8, 0, true);
  if (expected.isValid() && !actual.engineError) {
    if (expected.hasMatch() != actual.found) __builtin_trap();
    if (actual.found) {
      const auto bytesBefore = [&](qsizetype at) {
        return static_cast<std::size_t>(QStringView(decoded).left(at).toUtf8().size());
      };
      if (bytesBefore(expected.capturedStart(0)) != actual.start || bytesBefore(expected.capturedEnd(0)) != actual.end) {
        __builtin_trap();
      }
    }
  }

  const auto once = PrivacyGuard::redact(text);
  if (PrivacyGuard::hasSecretLikeText(once)) __builtin_trap();
  if (PrivacyGuard::redact(once) != once) __builtin_trap();

  // A pattern the engine cannot use: the scan reports secret-like text, the redaction withholds all.
  const std::string replacement(PrivacyGuard::kRedacted);
  static const std::vector<PrivacyGuard::Pattern> broken = [] {
    std::vector<PrivacyGuard::Pattern> list;
    list.emplace_back("(");
    return list;
  }();
  if (!PrivacyGuard::scan(broken, utf8)) __builtin_trap();
  if (PrivacyGuard::redact(broken, utf8) != replacement) __builtin_trap();

  // The input's first line, as a literal, redacted from the rest: afterwards the rest holds it no
  // more, unless the replacements kept bringing it back and the whole text was withheld.
  const qsizetype lineEnd = decoded.indexOf(u'\n');
  if (lineEnd > 0 && lineEnd <= 16) {
    std::vector<PrivacyGuard::Pattern> literal;
    literal.emplace_back(QRegularExpression::escape(decoded.left(lineEnd)).toStdString());
    const std::string rest = decoded.mid(lineEnd + 1).toStdString();
    const std::string redacted = PrivacyGuard::redact(literal, rest);
    if (PrivacyGuard::scan(literal, redacted) && redacted != replacement) __builtin_trap();
    if (!PrivacyGuard::scan(literal, rest) && redacted != rest) __builtin_trap();
  }
  return 0;
}
