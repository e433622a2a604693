#pragma once

// Pulls the account session cookie out of a sign-in answer's header fields. Several Set-Cookie
// lines arrive joined with commas; a comma inside an attribute (an Expires date) is told apart
// from one between cookies. "__Host-cv_session" is preferred over "cv_session" wherever it stands.
// A strict reading comes first (token characters, Max-Age); when it finds nothing, a general
// Set-Cookie parser gets the same value.

#include "Net/HTTPTransport.h"
#include "Platform/Clock.h"

#include <QUrl>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct SessionCookie {
  static constexpr std::string_view hostName = "__Host-cv_session";
  static constexpr std::string_view plainName = "cv_session";
  /// The lifetime of a session whose cookie states none: 30 days.
  static constexpr double defaultMaxAge = 2'592'000;
  /// The longest lifetime kept: 400 days. A longer Max-Age is cut to it, so every expiry can be
  /// stored.
  static constexpr double maxMaxAge = 34'560'000;

  struct Parsed {
    std::string name;
    std::string token;
    /// Seconds the cookie still lives, when it said; above zero, finite and at most maxMaxAge.
    std::optional<double> maxAge;

    bool operator==(const Parsed &) const = default;
  };

  /// The session cookie of the first "Set-Cookie" field (name in any case) of `headers`, whose
  /// value holds the answer's cookies joined with ", ". `url` is where the request went (default
  /// domain and path for the general parser); `now` judges expiry dates. Absent when none fits.
  static std::optional<Parsed> parse(const HTTPHeaders &headers, const QUrl &url, WallTime now);

  /// Splits a combined Set-Cookie value into single cookie strings (a part that does not start a
  /// cookie is glued back to the one before).
  static std::vector<std::string> cookieStrings(std::string_view value);
};

std::ostream &operator<<(std::ostream &out, const SessionCookie::Parsed &parsed);

} // namespace corvane
