// PKCE tokens, the provider sign-in request and callback checks, and the OpenRouter key flow.

#include "AccountTestSupport.h"
#include "ScriptedHttpServer.h"

#include "Auth/OpenRouterOAuth.h"
#include "Auth/ProviderSignIn.h"
#include "Models/JSONCoding.h"
#include "Net/ProviderError.h"
#include "Net/URLSessionTransport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <variant>
#include <set>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::runTask;
using test::ScriptedHttpServer;

const QUrl kSupabase(QStringLiteral("https://abcdefghijklmnop.supabase.co"));

std::vector<std::pair<QString, QString>> queryOf(const QUrl &url) {
  std::vector<std::pair<QString, QString>> items;
  for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) items.emplace_back(name, value);
  return items;
}

TEST(PKCE, TokensAndChallenges) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string signInToken = ProviderSignIn::randomToken();
    const std::string verifier = OpenRouterOAuth::pkcePair().first;
    for (const std::string &token : {signInToken, verifier}) {
      ASSERT_EQ(token.size(), 43u);
      EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << token;
      EXPECT_TRUE(seen.insert(token).second) << "a token repeated";
    }
  }
  // RFC 7636, Appendix B.
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  EXPECT_EQ(ProviderSignIn::challenge(verifier), challenge);
  EXPECT_EQ(OpenRouterOAuth::challenge(verifier), challenge);
  const auto [pairVerifier, pairChallenge] = OpenRouterOAuth::pkcePair();
  EXPECT_EQ(pairChallenge, OpenRouterOAuth::challenge(pairVerifier));
}

TEST(ProviderSignInRequestTest, AuthorizeURLRules) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string state = "state-abcdefghijklmnopqrstuvwxyz0123456789AB";
  struct Case {
    const char *name;
    QString address;
    std::string provider;
    std::optional<int> loopbackPort;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"bare host", QStringLiteral("https://abcdefghijklmnop.supabase.co"), "google", {}, true},
      {"root path", QStringLiteral("https://abcdefghijklmnop.supabase.co/"), "google", {}, true},
      {"port 443", QStringLiteral("https://abcdefghijklmnop.supabase.co:443"), "google", {}, true},
      {"own path", QStringLiteral("https://abcdefghijklmnop.supabase.co/auth"), "google", {}, false},
      {"query", QStringLiteral("https://abcdefghijklmnop.supabase.co/?x=1"), "google", {}, false},
      {"fragment", QStringLiteral("https://abcdefghijklmnop.supabase.co/#x"), "google", {}, false},
      {"http", QStringLiteral("http://abcdefghijklmnop.supabase.co"), "google", {}, false},
      {"other host", QStringLiteral("https://auth.example.com"), "google", {}, false},
      {"capital provider", QStringLiteral("https://abcdefghijklmnop.supabase.co"), "Google", {}, false},
      {"one-letter provider", QStringLiteral("https://abcdefghijklmnop.supabase.co"), "g", {}, false},
      {"empty provider", QStringLiteral("https://abcdefghijklmnop.supabase.co"), "", {}, false},
      {"33-character provider", QStringLiteral("https://abcdefghijklmnop.supabase.co"), std::string(33, 'a'), {}, false},
      {"32-character provider", QStringLiteral("https://abcdefghijklmnop.supabase.co"), std::string(32, 'a'), {}, true},
      {"loopback", QStringLiteral("http://127.0.0.1:54321"), "google", 54321, true},
      {"loopback other port", QStringLiteral("http://127.0.0.1:54322"), "google", 54321, false},
      {"loopback by name", QStringLiteral("http://localhost:54321"), "google", 54321, false},
      {"loopback without port", QStringLiteral("http://127.0.0.1"), "google", 80, false},
      {"loopback with user", QStringLiteral("http://u:p@127.0.0.1:54321"), "google", 54321, false},
  };
  for (const auto &c : cases) {
    try {
      const auto request =
          ProviderSignIn::makeRequest(QUrl(c.address, QUrl::StrictMode), c.provider, verifier, state, c.loopbackPort);
      EXPECT_TRUE(c.ok) << c.name;
      EXPECT_EQ(request.authorizeURL.path(), QStringLiteral("/auth/v1/authorize")) << c.name;
      EXPECT_EQ(request.callbackScheme, QStringLiteral("corvane"));
      EXPECT_EQ(request.verifier, verifier);
      EXPECT_EQ(request.state, state);
      const decltype(queryOf(QUrl())) expected = {
          {QStringLiteral("provider"), QString::fromStdString(c.provider)},
          {QStringLiteral("redirect_to"), QStringLiteral("corvane://auth-callback?cv_state=") + QString::fromStdString(state)},
          {QStringLiteral("code_challenge"), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")},
          {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
      EXPECT_EQ(queryOf(request.authorizeURL), expected) << c.name;
    } catch (const ProviderSignInError &error) {
      EXPECT_FALSE(c.ok) << c.name;
      EXPECT_EQ(error, ProviderSignInError::unavailable()) << c.name;
    }
  }
  EXPECT_EQ(ProviderSignIn::redirectURL("abc").toString(), QStringLiteral("corvane://auth-callback?cv_state=abc"));
}

TEST(ProviderSignInCallback, ChecksSchemeStateErrorAndCode) {
  const ProviderSignInRequest request{QUrl(), QStringLiteral("corvane"), "v", "S1"};
  const std::string longReason(250, 'x');
  struct Case {
    const char *name;
    QString url;
    std::variant<std::string, ProviderSignInError> outcome;
  };
  const std::vector<Case> cases = {
      {"query", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd-1234"), std::string("abcd-1234")},
      {"capitals", QStringLiteral("CORVANE://AUTH-CALLBACK?cv_state=S1&code=abcd1234"), std::string("abcd1234")},
      {"fragment only", QStringLiteral("corvane://auth-callback#cv_state=S1&code=abcd1234"), std::string("abcd1234")},
      {"state in query, code in fragment", QStringLiteral("corvane://auth-callback?cv_state=S1#code=abcd1234"),
       std::string("abcd1234")},
      {"first code counts", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd1234&code=zzzz9999"),
       std::string("abcd1234")},
      {"128-character code", QStringLiteral("corvane://auth-callback?cv_state=S1&code=") + QString(128, u'a'),
       std::string(128, 'a')},
      {"7-character code", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abc1234"),
       ProviderSignInError::missingCode()},
      {"129-character code", QStringLiteral("corvane://auth-callback?cv_state=S1&code=") + QString(129, u'a'),
       ProviderSignInError::missingCode()},
      {"underscore in code", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd_1234"),
       ProviderSignInError::missingCode()},
      {"no code", QStringLiteral("corvane://auth-callback?cv_state=S1"), ProviderSignInError::missingCode()},
      {"valueless code", QStringLiteral("corvane://auth-callback?cv_state=S1&code"), ProviderSignInError::missingCode()},
      {"other scheme", QStringLiteral("https://auth-callback?cv_state=S1&code=abcd1234"), ProviderSignInError::missingCode()},
      {"other host", QStringLiteral("corvane://elsewhere?cv_state=S1&code=abcd1234"), ProviderSignInError::missingCode()},
      {"no state", QStringLiteral("corvane://auth-callback?code=abcd1234"), ProviderSignInError::stateMismatch()},
      {"empty state", QStringLiteral("corvane://auth-callback?cv_state=&code=abcd1234"), ProviderSignInError::stateMismatch()},
      {"valueless state", QStringLiteral("corvane://auth-callback?cv_state&code=abcd1234"), ProviderSignInError::stateMismatch()},
      {"another state", QStringLiteral("corvane://auth-callback?cv_state=s1&code=abcd1234"), ProviderSignInError::stateMismatch()},
      {"error with wrong state", QStringLiteral("corvane://auth-callback?cv_state=X&error=access_denied"),
       ProviderSignInError::stateMismatch()},
      {"access denied beside a code", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd1234&error=access_denied"),
       ProviderSignInError::refused("access denied")},
      {"description wins", QStringLiteral("corvane://auth-callback#cv_state=S1&error=server_error&error_description=Email+not%20confirmed"),
       ProviderSignInError::refused("Email not confirmed")},
      {"long description cut", QStringLiteral("corvane://auth-callback?cv_state=S1&error_description=") +
                                   QString::fromStdString(longReason),
       ProviderSignInError::refused(std::string(200, 'x'))},
      {"odd fragment text", QStringLiteral("corvane://auth-callback?cv_state=S1&code=abcd1234#%zz&&=="), std::string("abcd1234")},
  };
  for (const auto &c : cases) {
    std::variant<std::string, ProviderSignInError> outcome;
    try {
      outcome = ProviderSignIn::code(c.url, request);
    } catch (const ProviderSignInError &error) {
      outcome = error;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

// MARK: - OpenRouter

TEST(OpenRouterOAuthTest, AuthorizeURLAndCallback) {
  const QUrl url = OpenRouterOAuth::authorizeURL(QUrl(QStringLiteral("http://localhost:3000/callback")), "CHALLENGE");
  EXPECT_EQ(url.scheme(), QStringLiteral("https"));
  EXPECT_EQ(url.path(), QStringLiteral("/auth"));
  const decltype(queryOf(url)) expected = {{QStringLiteral("callback_url"), QStringLiteral("http://localhost:3000/callback")},
                                           {QStringLiteral("code_challenge"), QStringLiteral("CHALLENGE")},
                                           {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
  EXPECT_EQ(queryOf(url), expected);
  EXPECT_EQ(OpenRouterOAuth::exchangeEndpoint().path(), QStringLiteral("/api/v1/auth/keys"));

  struct Case {
    const char *name;
    const char *url;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"plain", "http://localhost:3000/callback?code=abc", "abc"},
      {"spaces trimmed", "http://localhost:3000/callback?code=%20abc%20%0A", "abc"},
      {"first of two", "http://localhost:3000/callback?code=one&code=two", "one"},
      {"empty", "http://localhost:3000/callback?code=", std::nullopt},
      {"blank", "http://localhost:3000/callback?code=%20%20", std::nullopt},
      {"valueless", "http://localhost:3000/callback?code", std::nullopt},
      {"name in capitals", "http://localhost:3000/callback?Code=abc", std::nullopt},
      {"error only", "http://localhost:3000/callback?error=access_denied", std::nullopt},
      {"no query", "http://localhost:3000/callback", std::nullopt},
  };
  for (const auto &c : cases) {
    try {
      EXPECT_EQ(OpenRouterOAuth::parseCallbackCode(QUrl(QString::fromUtf8(c.url))), c.code) << c.name;
    } catch (const OpenRouterOAuthError &error) {
      EXPECT_FALSE(c.code) << c.name;
      EXPECT_EQ(error, OpenRouterOAuthError::missingAuthorizationCode()) << c.name;
    }
  }
}

TEST(OpenRouterOAuthTest, ExchangeAgainstLoopback) {
  ScriptedHttpServer server;
  auto transport = std::make_shared<URLSessionTransport>();
  const QUrl endpoint = server.url(QStringLiteral("/api/v1/auth/keys"));
  const auto exchange = [&] { return OpenRouterOAuth::exchange("the-code", "the-verifier", transport, endpoint); };

  server.setHandler(ScriptedHttpServer::replying(200, {}, R"({"key":"  sk-or-v1-abc \n","user_id":"u"})"));
  EXPECT_EQ(runTask(exchange()), "sk-or-v1-abc");
  ASSERT_EQ(server.requestCount(), 1);
  const auto &request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
  EXPECT_EQ(parseJSON(request.body.toStdString()),
            JSON::parse(R"({"code":"the-code","code_verifier":"the-verifier","code_challenge_method":"S256"})"));

  server.setHandler(ScriptedHttpServer::replying(400, {}, R"({"error":{"message":"bad code"}})"));
  EXPECT_EQ(test::taskError<ProviderError>(exchange()), ProviderError::http(400));
  server.setHandler(ScriptedHttpServer::replying(200, {}, R"({"key":"   "})"));
  EXPECT_EQ(test::taskError<OpenRouterOAuthError>(exchange()), OpenRouterOAuthError::missingKey());
  server.setHandler(ScriptedHttpServer::replying(200, {}, R"({"key":12})"));
  EXPECT_TRUE(test::taskError<DecodingError>(exchange()).has_value());
  server.setHandler(ScriptedHttpServer::replying(200, {}, R"({"no_key":"x"})"));
  EXPECT_TRUE(test::taskError<DecodingError>(exchange()).has_value());

  // The size limit comes before the status: an oversized error answer is "response_too_large".
  QByteArray exact = R"({"key":"k-1234"})";
  exact.append(QByteArray(OpenRouterOAuth::maxResponseBytes - exact.size(), ' '));
  server.setHandler(ScriptedHttpServer::replying(200, {}, exact));
  EXPECT_EQ(runTask(exchange()), "k-1234");
  server.setHandler(ScriptedHttpServer::replying(500, {}, QByteArray(OpenRouterOAuth::maxResponseBytes + 1, 'x')));
  EXPECT_EQ(test::taskError<ProviderError>(exchange()), ProviderError::decoding("response_too_large"));

  server.shutdown();
  EXPECT_EQ(test::taskError<ProviderError>(exchange()), ProviderError::network(URLError::cannotConnectToHost));
}

} // namespace
} // namespace corvane
