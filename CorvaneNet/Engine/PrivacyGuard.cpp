#include "Engine/PrivacyGuard.h"

#include <QByteArrayView>
#include <QString>

#include <climits>
#include <optional>

namespace corvane {

namespace {

// Line terminators: LF, VT, FF, CR, NEL, LS, PS; "\R" matches any of them and CRLF as one line end.
#define CORVANE_LINE_END_CHARS "\\n\\x0b\\x0c\\r\\x{85}\\x{2028}\\x{2029}"
// At the end of the text, or before a final line end.
#define CORVANE_AT_END "(?=\\R?\\z)"
// A pre-encapsulation boundary's label run holds "-----" (a label followed by its closing
// dashes), tested without backtracking: runs of label characters with at most four dashes
// between them, then five dashes.
#define CORVANE_LABEL_THEN_DASHES "[A-Z0-9][A-Z0-9 ]*+(?:-{1,4}+[A-Z0-9 ]++)*+-----"

// The six patterns in scan order; `forRedaction` decides the form of the PEM pattern.
std::vector<QRegularExpression> buildPatterns(bool forRedaction) {
  using Option = QRegularExpression::PatternOption;
  std::vector<QRegularExpression> list;
  list.reserve(6);
  if (forRedaction) {
    // PEM-armoured block: a pre-encapsulation boundary, then the shortest run up to the
    // post-encapsulation boundary with the same label, or up to the end of the text (before a
    // final line end) when there is none. The run is written as a possessive loop that stops
    // exactly where the shortest run would, so that long bodies need no backtracking.
    list.emplace_back(QStringLiteral("-----BEGIN (?=" CORVANE_LABEL_THEN_DASHES ")([A-Z0-9][A-Z0-9 -]*)-----"
                                     "(?:[^-" CORVANE_LINE_END_CHARS "]++|(?!\\R?\\z)[" CORVANE_LINE_END_CHARS
                                     "]|-(?!----END \\1-----))*+"
                                     "(?:-----END \\1-----|" CORVANE_AT_END ")"));
  } else {
    // A PEM pattern matches wherever a pre-encapsulation boundary stands (its run up to a closing
    // boundary or the end of the text always exists), so detection looks for the boundary alone.
    list.emplace_back(QStringLiteral("-----BEGIN " CORVANE_LABEL_THEN_DASHES));
  }
  // HTTP bearer credentials, in any letter case, after a word boundary.
  list.emplace_back(QStringLiteral("\\bBearer\\s++\\S++"),
                    Option::CaseInsensitiveOption | Option::UseUnicodePropertiesOption);
  // OpenAI secret keys.
  list.emplace_back(QStringLiteral("sk-[A-Za-z0-9_-]{16,}+"));
  // The system's own tokens.
  list.emplace_back(QStringLiteral("cv_[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])"));
  // xAI keys, Groq keys, GitHub tokens (personal access, OAuth, user-to-server, server-to-server,
  // refresh).
  list.emplace_back(QStringLiteral("(?:xai-|gsk_|gh[pousr]_)[A-Za-z0-9_-]{16,}+"));
  // Google API keys.
  list.emplace_back(QStringLiteral("AIza[0-9A-Za-z_-]{35}(?![0-9A-Za-z_-])"));
  // Compile now, once, so that later concurrent matches only read the compiled code. A pattern
  // that does not compile stays in the list: matching it reports an error, which fails closed.
  for (const auto &pattern : list) (void)pattern.isValid();
  return list;
}

#undef CORVANE_LINE_END_CHARS
#undef CORVANE_AT_END
#undef CORVANE_LABEL_THEN_DASHES

const std::vector<QRegularExpression> &detectionPatterns() {
  static const std::vector<QRegularExpression> list = buildPatterns(false);
  return list;
}

// One scan; `checkSubject` off only for text that is valid UTF-16 by construction.
bool scanText(const std::vector<QRegularExpression> &patterns, QStringView text, bool checkSubject) {
  if (text.size() > INT_MAX) return true;
  const auto options = checkSubject ? QRegularExpression::NoMatchOption
                                    : QRegularExpression::DontCheckSubjectStringMatchOption;
  for (const auto &pattern : patterns) {
    if (!pattern.isValid()) return true;
    const auto match = pattern.match(text, 0, QRegularExpression::NormalMatch, options);
    // An invalid match is an engine error (a limit, a bad pattern, a bad subject): fail closed.
    if (!match.isValid() || match.hasMatch()) return true;
  }
  return false;
}

// QRegularExpression keeps offsets in int; longer texts are beyond what it can scan.
bool tooLongToScan(std::string_view text) { return text.size() > static_cast<std::size_t>(INT_MAX); }

QString decode(std::string_view text) {
  return QString::fromUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

const std::vector<QRegularExpression> &PrivacyGuard::patterns() {
  static const std::vector<QRegularExpression> list = buildPatterns(true);
  return list;
}

bool PrivacyGuard::scan(const std::vector<QRegularExpression> &patterns, QStringView text) {
  return scanText(patterns, text, true);
}

namespace {

// One pass: for each pattern in order, every match in the current text is replaced. Absent when
// the engine fails on a pattern.
std::optional<QString> redactPass(const std::vector<QRegularExpression> &patterns, QString text,
                                  const QString &replacement, bool &changed) {
  for (const auto &pattern : patterns) {
    if (!pattern.isValid()) return std::nullopt;
    QString out;
    qsizetype copied = 0;
    qsizetype offset = 0;
    bool replaced = false;
    auto options = QRegularExpression::NoMatchOption;
    while (offset <= text.size()) {
      const auto match = pattern.match(QStringView(text), offset, QRegularExpression::NormalMatch, options);
      if (!match.isValid()) return std::nullopt;
      if (!match.hasMatch()) break;
      const qsizetype start = match.capturedStart(0);
      const qsizetype end = match.capturedEnd(0);
      out.append(QStringView(text).mid(copied, start - copied));
      out.append(replacement);
      copied = end;
      replaced = true;
      // Every pattern consumes at least one character; the guard keeps the loop finite anyway.
      offset = end > start ? end : end + 1;
      // The subject was checked by the first match; it does not change within this pattern.
      options = QRegularExpression::DontCheckSubjectStringMatchOption;
    }
    if (!replaced) continue;
    out.append(QStringView(text).mid(copied));
    text = std::move(out);
    changed = true;
  }
  return text;
}

// A pass can bring a secret shape to light that the pass itself could not see: a token whose
// pattern refuses a longer run of key characters matches once a later pattern has replaced the
// rest of that run. Passes repeat until one changes nothing, so the output never holds
// secret-like text and redacting it again changes nothing; text that still changes after this
// many passes is withheld whole.
constexpr int kMaxRedactPasses = 8;

} // namespace

QString PrivacyGuard::redact(const std::vector<QRegularExpression> &patterns, QString text) {
  const QString replacement = QString::fromUtf8(kRedacted.data(), static_cast<qsizetype>(kRedacted.size()));
  if (text.size() > INT_MAX) return replacement;
  for (int pass = 0; pass < kMaxRedactPasses; ++pass) {
    bool changed = false;
    auto result = redactPass(patterns, std::move(text), replacement, changed);
    if (!result) return replacement;
    if (!changed) return *result;
    text = std::move(*result);
    if (text.size() > INT_MAX) return replacement;
  }
  return replacement;
}

bool PrivacyGuard::hasSecretLikeText(std::string_view text) {
  if (tooLongToScan(text)) return true;
  // Decoded UTF-8 is valid UTF-16 (invalid sequences become U+FFFD), so the engine need not check it.
  const QString decoded = decode(text);
  return scanText(detectionPatterns(), decoded, false);
}

PrivacyGuard::CheckResult PrivacyGuard::check(std::string_view text) {
  if (hasSecretLikeText(text)) return CheckResult{false, std::string(kSecretLikeReason)};
  return CheckResult{true, std::nullopt};
}

std::string PrivacyGuard::redact(std::string_view text) {
  if (tooLongToScan(text)) return std::string(kRedacted);
  return redact(patterns(), decode(text)).toStdString();
}

} // namespace corvane
