// The session cookie parser: splitting a combined Set-Cookie value, the strict reading with its
// name preference and Max-Age rules, and the general parser behind it.

#include "Auth/SessionCookie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

const QUrl kURL(QStringLiteral("https://account.example/api/auth/signin"));

std::optional<SessionCookie::Parsed> parseValue(const std::string &value) {
  return SessionCookie::parse({{"Set-Cookie", QByteArray::fromStdString(value)}}, kURL,
                              std::chrono::system_clock::now());
}

/// Parses `value` and checks the cookie's name and token; returns it for further checks.
std::optional<SessionCookie::Parsed> expectCookie(const char *name, const std::string &value,
                                                  const std::optional<std::string> &cookie, const std::string &token) {
  const auto parsed = parseValue(value);
  if (!cookie) {
    EXPECT_EQ(parsed, std::nullopt) << name;
    return std::nullopt;
  }
  EXPECT_TRUE(parsed.has_value()) << name;
  if (!parsed) return std::nullopt;
  EXPECT_EQ(parsed->name, *cookie) << name;
  EXPECT_EQ(parsed->token, token) << name;
  return parsed;
}

TEST(SessionCookie, ReadsTheSessionCookieFromCombinedValues) {
  struct Case {
    const char *name;
    std::string value;
    std::optional<std::string> cookie; // expected name
    std::string token;
    std::optional<double> maxAge;
  };
  const std::optional<std::string> host = "__Host-cv_session";
  const std::optional<std::string> plain = "cv_session";
  const std::vector<Case> cases = {
      {"host cookie after plain", "cv_session=p1; Path=/, __Host-cv_session=h1; Path=/; Secure", host, "h1", {}},
      {"host cookie before plain", "__Host-cv_session=h1; Path=/, cv_session=p1", host, "h1", {}},
      {"percent in first token", "__Host-cv_session=a%41; Path=/, __Host-cv_session=second", host, "second", {}},
      {"max-age 0 refuses that cookie", "__Host-cv_session=h; Max-Age=0, cv_session=p; Max-Age=60", plain, "p", 60},
      {"negative max-age refuses", "__Host-cv_session=h; Max-Age=-5, cv_session=p", plain, "p", {}},
      {"max-age in capitals", "__Host-cv_session=h; MAX-AGE=3600", host, "h", 3600},
      {"first max-age counts", "__Host-cv_session=h; max-age=10; Max-Age=20", host, "h", 10},
      {"max-age not a number", "__Host-cv_session=h; Max-Age=soon", host, "h", {}},
      {"max-age with a fraction", "__Host-cv_session=h; Max-Age=1.5", host, "h", 1.5},
      {"infinite max-age", "__Host-cv_session=h; Max-Age=inf", host, "h", {}},
      {"not-a-number max-age", "__Host-cv_session=h; Max-Age=nan", host, "h", {}},
      {"huge max-age cut to 400 days", "__Host-cv_session=h; Max-Age=1e30", host, "h", 34'560'000},
      {"401 days cut", "__Host-cv_session=h; Max-Age=34646400", host, "h", 34'560'000},
      {"expires with a comma", "__Host-cv_session=h; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Path=/", host, "h", {}},
      {"token characters", "cv_session=Az09-_.~", plain, "Az09-_.~", {}},
      {"empty token skipped", "__Host-cv_session=; Path=/, cv_session=p", plain, "p", {}},
      {"name differing in case", "CV_SESSION=x", {}, "", {}},
      {"other cookies only", "theme=dark, lang=en", {}, "", {}},
      {"empty value", "", {}, "", {}},
  };
  for (const auto &c : cases) {
    if (const auto parsed = expectCookie(c.name, c.value, c.cookie, c.token)) {
      EXPECT_EQ(parsed->maxAge, c.maxAge) << c.name;
    }
  }
}

TEST(SessionCookie, GeneralParserTakesWhatTheStrictReadingRefuses) {
  struct Case {
    const char *name;
    std::string value;
    std::optional<std::string> cookie;
    std::string token;
    std::optional<double> maxAge; // compared within two seconds
  };
  const std::vector<Case> cases = {
      {"token outside the strict set", "__Host-cv_session=a/b+c; Max-Age=600", "__Host-cv_session", "a/b+c", 600},
      {"future expiry date", "cv_session=a%20b; Expires=Wed, 21 Oct 2099 07:28:00 GMT", "cv_session", "a%20b", {}},
      {"expired date", "__Host-cv_session=a/b; Expires=Wed, 21 Oct 2015 07:28:00 GMT", {}, "", {}},
      {"expired host cookie, then plain", "__Host-cv_session=a/b; Max-Age=0, cv_session=c/d", "cv_session", "c/d", {}},
      {"no expiry", "cv_session=x y", "cv_session", "x y", {}},
  };
  for (const auto &c : cases) {
    const auto parsed = expectCookie(c.name, c.value, c.cookie, c.token);
    if (!parsed) continue;
    if (c.name == std::string("future expiry date")) {
      ASSERT_TRUE(parsed->maxAge.has_value());
      EXPECT_EQ(*parsed->maxAge, SessionCookie::maxMaxAge) << "an expiry decades away is cut to 400 days";
    } else if (c.maxAge) {
      ASSERT_TRUE(parsed->maxAge.has_value()) << c.name;
      EXPECT_NEAR(*parsed->maxAge, *c.maxAge, 2.0) << c.name;
    } else {
      EXPECT_EQ(parsed->maxAge, std::nullopt) << c.name;
    }
  }
}

TEST(SessionCookie, OnlyTheFirstSetCookieFieldCounts) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(SessionCookie::parse({{"Content-Type", "application/json"}}, kURL, now), std::nullopt);
  const auto upper = SessionCookie::parse({{"SET-COOKIE", "cv_session=x"}}, kURL, now);
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->token, "x");
  EXPECT_EQ(SessionCookie::parse({{"Set-Cookie", "theme=dark"}, {"set-cookie", "cv_session=x"}}, kURL, now),
            std::nullopt);
}

TEST(SessionCookie, SplitsCookiesButNotDates) {
  EXPECT_EQ(SessionCookie::cookieStrings("a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT, b=2"),
            (std::vector<std::string>{"a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT", " b=2"}));
  EXPECT_EQ(SessionCookie::cookieStrings(",a=1,,b=2"), (std::vector<std::string>{"a=1,", "b=2"}));
  EXPECT_EQ(SessionCookie::cookieStrings("x y=1, z=2"), (std::vector<std::string>{"x y=1", " z=2"}));
  EXPECT_TRUE(SessionCookie::cookieStrings("").empty());
}

} // namespace
} // namespace corvane
