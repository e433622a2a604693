/*
 * Builds the account texts and web addresses. signedInAs and looksLikeEmail check user text, and
 * webAppBase checks a base setting. The page helpers join the build's base, read and checked once,
 * with fixed paths.
 */
#include "Auth/AccountCopy.h"

#include "Platform/TextTrim.h"

#include <unicode/utf8.h>

#ifndef CORVANE_WEB_APP_BASE
// An empty base makes webAppBase give no value, so every page address is absent.
#define CORVANE_WEB_APP_BASE ""
#endif

namespace corvane::AccountCopy {

namespace {

bool hasWhitespace(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    // U8_NEXT decodes one code point and advances `at`. A malformed sequence gives a negative
    // value, which is skipped rather than treated as white space.
    U8_NEXT(text.data(), at, length, c);
    if (c >= 0 && TextTrim::isWhitespaceOrNewline(static_cast<char32_t>(c))) return true;
  }
  return false;
}

const std::optional<QUrl> &buildBase() {
  // A function-local static is initialized once, on the first call.
  static const std::optional<QUrl> base = webAppBase(QString::fromUtf8(CORVANE_WEB_APP_BASE));
  return base;
}

std::optional<QUrl> page(const char16_t *path) {
  const auto &base = buildBase();
  if (!base) return std::nullopt;
  return pageURL(*base, QString::fromUtf16(path));
}

} // namespace

std::string signedInAs(const std::optional<std::string> &email) {
  if (!email) return "Signed in";
  const std::string trimmed = TextTrim::whitespaceAndNewlines(*email);
  if (trimmed.empty()) return "Signed in";
  return "Signed in as " + trimmed;
}

bool looksLikeEmail(std::string_view text) {
  const auto at = text.find('@');
  // Exactly one "@", and not the first character, so "a@b@c" and "@b.c" are rejected.
  if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos) return false;
  if (hasWhitespace(text)) return false;
  const std::string_view domain = text.substr(at + 1);
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label rejects "a@.b", "a@b." and "a@b..c". The final count rejects a single-label
    // domain such as "a@localhost".
    if (label.empty()) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

std::optional<QUrl> webAppBase(const QString &setting) {
  const QString text = setting.trimmed();
  if (text.isEmpty()) return std::nullopt;
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    return std::nullopt;
  }
  QString path = url.path(QUrl::FullyEncoded);
  while (path.endsWith(u'/')) path.chop(1);
  url.setPath(path, QUrl::StrictMode);
  return url;
}

QUrl pageURL(const QUrl &base, const QString &path) {
  // The part after "#" is a route of the web application and stays in the browser.
  return QUrl(base.toString(QUrl::FullyEncoded) + path, QUrl::StrictMode);
}

std::optional<QUrl> requestInviteURL() { return page(u"/#/request-invite"); }
std::optional<QUrl> haveInviteURL() { return page(u"/#/signup"); }
std::optional<QUrl> deleteAccountURL() { return page(u"/#/delete-account"); }
std::optional<QUrl> pricingURL() { return page(u"/pricing"); }
std::optional<QUrl> privacyURL() { return page(u"/privacy"); }
std::optional<QUrl> termsURL() { return page(u"/terms"); }

} // namespace corvane::AccountCopy
