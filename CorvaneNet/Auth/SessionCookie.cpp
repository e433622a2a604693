/*
 * Finds the account session cookie in a sign-in answer. parse reads only the first Set-Cookie
 * field, and cookieStrings splits its comma-joined value back into single cookies. strictCookie
 * tries the "__Host-" name across all cookies before the plain name, so the host cookie wins
 * wherever it stands. Only when no strict match exists does fallback hand the same cookies to Qt's
 * general parser. That parser also turns an Expires date into a lifetime measured from the given
 * time.
 */
#include "Auth/SessionCookie.h"

#include "Platform/NumberText.h"
#include "Platform/TextTrim.h"

#include <QDateTime>
#include <QNetworkCookie>

#include <array>
#include <cmath>

namespace corvane {

namespace {

// The order matters: the host-prefixed name is tried first in both the strict and the general
// reading.
constexpr std::array<std::string_view, 2> kNames = {SessionCookie::hostName, SessionCookie::plainName};

// Empty parts are kept, so "a,,b" gives three parts and "" gives one empty part; cookieStrings
// therefore sees every separator.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool isTokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char &c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

/// A lifetime as kept: absent for infinity and not-a-number, cut to 400 days.
std::optional<double> keptLifetime(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  return std::min(seconds, SessionCookie::maxMaxAge);
}

/// The strict reading of one cookie string for one name.
std::optional<SessionCookie::Parsed> strictCookie(std::string_view cookie, std::string_view name) {
  std::vector<std::string> pieces;
  for (const std::string_view piece : splitKeepingEmpty(cookie, ';')) {
    // Empty pieces from ";;" or a trailing ";" are skipped. A piece of only spaces survives as an
    // empty string after trimming.
    if (piece.empty()) continue;
    pieces.push_back(TextTrim::spacesAndTabs(piece));
  }
  if (pieces.empty()) return std::nullopt;
  const std::string &first = pieces.front();
  // The first piece must be exactly name=value. "cv_session=x" matches plainName, while
  // "cv_session_old=x" and a bare "cv_session=" do not.
  if (first.size() <= name.size() || first.compare(0, name.size(), name) != 0 || first[name.size()] != '=') {
    return std::nullopt;
  }
  std::string token = first.substr(name.size() + 1);
  if (token.empty()) return std::nullopt;
  for (const char c : token) {
    if (!isTokenCharacter(c)) return std::nullopt;
  }
  std::optional<double> maxAge;
  // Only the first Max-Age attribute is read, in any letter case. One that is not a number ends
  // the search with no lifetime. For example, Max-Age=999999999 keeps 34,560,000 seconds, while
  // Max-Age=0 rejects the cookie.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (lowered(pieces[i]).rfind("max-age=", 0) != 0) continue;
    const auto number = NumberText::floatingPoint(std::string_view(pieces[i]).substr(8));
    if (number) {
      if (*number <= 0) return std::nullopt; // an expired cookie (also -inf)
      maxAge = keptLifetime(*number);       // not-a-number is neither: no lifetime
    }
    break;
  }
  return SessionCookie::Parsed{std::string(name), std::move(token), maxAge};
}

/// The general Set-Cookie parser's reading, for values the strict reading refuses.
std::optional<SessionCookie::Parsed> fallback(const std::vector<std::string> &cookieStrings, const QUrl &url,
                                              WallTime now) {
  // One cookie per line: the general parser then never has to guess what a comma separates.
  QByteArray header;
  for (const std::string &cookie : cookieStrings) {
    if (!header.isEmpty()) header += '\n';
    header += QByteArray(cookie.data(), static_cast<qsizetype>(cookie.size()));
  }
  QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(header);
  const QDateTime current = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), Qt::UTC);
  for (const std::string_view name : kNames) {
    const QByteArray wanted(name.data(), static_cast<qsizetype>(name.size()));
    for (QNetworkCookie &cookie : cookies) {
      if (cookie.name() != wanted) continue;
      // normalize fills in domain and path from url when the cookie states none.
      cookie.normalize(url);
      // Only the first cookie of each name is judged. An empty or expired one ends that name's
      // search and moves on to the plain name.
      if (cookie.value().isEmpty()) break;
      std::optional<double> maxAge;
      if (!cookie.isSessionCookie()) {
        const QDateTime expiry = cookie.expirationDate();
        if (!expiry.isValid() || expiry <= current) break;
        // An Expires 90 seconds after now gives a maxAge of 90.0. Like a Max-Age, it is cut to
        // maxMaxAge.
        maxAge = keptLifetime(static_cast<double>(current.msecsTo(expiry)) / 1000.0);
      }
      return SessionCookie::Parsed{std::string(name), cookie.value().toStdString(), maxAge};
    }
  }
  return std::nullopt;
}

} // namespace

std::vector<std::string> SessionCookie::cookieStrings(std::string_view value) {
  std::vector<std::string> result;
  std::string current;
  for (const std::string_view part : splitKeepingEmpty(value, ',')) {
    const std::string trimmed = TextTrim::spacesAndTabs(part);
    const std::string_view head = std::string_view(trimmed).substr(0, trimmed.find(';'));
    const auto equals = head.find('=');
    // A part starts a new cookie when, before its first ';', it has an '=' with no space before
    // it. The date tail " 21 Oct 2015 07:28:00 GMT" has none, so "a=1; Expires=Wed, 21 Oct 2015
    // 07:28:00 GMT, b=2" yields two cookies.
    const bool startsCookie = equals != std::string_view::npos && head.substr(0, equals).find(' ') == std::string_view::npos;
    // The first non-empty part always opens a cookie, whatever its form.
    if (current.empty()) {
      current = std::string(part);
    } else if (startsCookie) {
      result.push_back(std::move(current));
      current = std::string(part);
    } else {
      current += ',';
      // The untrimmed part is glued back, so the spacing after the comma is kept as it was.
      current += part;
    }
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

std::optional<SessionCookie::Parsed> SessionCookie::parse(const HTTPHeaders &headers, const QUrl &url, WallTime now) {
  const QByteArray *value = nullptr;
  // Only the first Set-Cookie field is read; any later one is ignored.
  for (const auto &[name, fieldValue] : headers) {
    if (headerNameEquals(std::string_view(name.constData(), static_cast<std::size_t>(name.size())), "set-cookie")) {
      value = &fieldValue;
      break;
    }
  }
  if (!value) return std::nullopt;
  const std::string_view text(value->constData(), static_cast<std::size_t>(value->size()));
  const std::vector<std::string> cookies = cookieStrings(text);
  for (const std::string_view name : kNames) {
    for (const std::string &cookie : cookies) {
      if (auto parsed = strictCookie(cookie, name)) return parsed;
    }
  }
  // A strict match for either name beats anything the general parser would find.
  return fallback(cookies, url, now);
}

std::ostream &operator<<(std::ostream &out, const SessionCookie::Parsed &parsed) {
  out << "SessionCookie.Parsed(" << parsed.name << ", token of " << parsed.token.size() << " bytes, maxAge: ";
  if (parsed.maxAge) {
    out << *parsed.maxAge;
  } else {
    out << "none";
  }
  return out << ")";
}

} // namespace corvane
