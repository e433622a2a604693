// The account API client against a fake account service on 127.0.0.1, through the real transport.

#include "AccountTestSupport.h"
#include "ScriptedHttpServer.h"

#include "Auth/GatewayAuthClient.h"
#include "Models/JSONCoding.h"
#include "Net/ProviderError.h"
#include "Net/URLSessionTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::runTask;
using test::ScriptedHttpServer;
using Exchange = ScriptedHttpServer::Exchange;

const QByteArray kAccount = R"({"account":{"id":"acct_9","email":"me@example.org"}})";

// Each test gets a fresh local scripted server, a real transport and a manual clock. The client is
// rooted at the server's "/api" path.
class GatewayAuthClientTest : public ::testing::Test {
protected:
  // server_ is declared first, so it is already built when its url() is read here for client_.
  GatewayAuthClientTest()
      : transport_(std::make_shared<URLSessionTransport>()), clock_(std::make_shared<ManualClock>()),
        client_(transport_, server_.url(QStringLiteral("/api")), clock_) {}

  /// Answers every request with this response.
  void answer(int status, HTTPHeaders headers, QByteArray body) {
    // The new handler replaces the earlier one, so a test can call answer once per case against
    // the same server.
    server_.setHandler(ScriptedHttpServer::replying(status, std::move(headers), std::move(body)));
  }

  template <typename T>
  std::optional<GatewayAuthError> failure(QCoro::Task<T> task) {
    // Yields the GatewayAuthError the task ends with. If the task succeeds or throws another type,
    // a test failure is recorded.
    return test::taskError<GatewayAuthError>(std::move(task));
  }

  ScriptedHttpServer server_;
  std::shared_ptr<URLSessionTransport> transport_;
  std::shared_ptr<ManualClock> clock_;
  GatewayAuthClient client_;
};

TEST_F(GatewayAuthClientTest, HeadersBodiesAndCookiesPerOperation) {
  // Only the config and sign-out targets get special replies. Both sign-ins and both /me calls get
  // the session cookie and the account body.
  server_.setHandler([](std::shared_ptr<Exchange> exchange) {
    const QByteArray target = exchange->request().target;
    if (target == "/api/auth/oauth-config") {
      exchange->respond(200, {}, R"({"enabled":true,"supabase_url":"https://abcdefghijklmnop.supabase.co"})");
    } else if (target == "/api/auth/signout") {
      exchange->respond(200, {}, "{}");
    } else {
      exchange->respond(200, {{"Set-Cookie", "__Host-cv_session=tok; Path=/; Secure; HttpOnly"}}, kAccount);
    }
  });
  const auto signedIn = runTask(client_.signIn("me@example.org", " pass word "));
  runTask(client_.signInWithCode("code-123456", "verifier"));
  runTask(client_.providerConfig());
  runTask(client_.me(std::nullopt)); // the earlier Set-Cookie is never sent back unasked
  runTask(client_.me(signedIn.session));
  EXPECT_TRUE(runTask(client_.signOut(signedIn.session)));

  struct Expected {
    QByteArray method;
    QByteArray target;
    bool cookie;
    QByteArray body;
  };
  // Requests are listed in send order. Only the POSTs carry a JSON body, Content-Type and
  // "x-corvane-csrf: 1". The password's spaces are sent untrimmed, and signOut sends "{}".
  const std::vector<Expected> expected = {
      {"POST", "/api/auth/signin", false, R"({"email":"me@example.org","password":" pass word "})"},
      {"POST", "/api/auth/oauth", false, R"({"code":"code-123456","code_verifier":"verifier"})"},
      {"GET", "/api/auth/oauth-config", false, ""},
      {"GET", "/api/me", false, ""},
      {"GET", "/api/me", true, ""},
      {"POST", "/api/auth/signout", true, "{}"},
  };
  // ASSERT stops the test here, so the loop below never indexes past the recorded requests.
  ASSERT_EQ(server_.requestCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto &request = server_.requests()[i];
    const bool post = expected[i].method == "POST";
    EXPECT_EQ(request.method, expected[i].method) << i;
    EXPECT_EQ(request.target, expected[i].target) << i;
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json")) << i;
    EXPECT_EQ(request.header("Content-Type"), post ? std::optional(QByteArray("application/json")) : std::nullopt) << i;
    EXPECT_EQ(request.header("x-corvane-csrf"), post ? std::optional(QByteArray("1")) : std::nullopt) << i;
    // Only name=value is sent back. The Path, Secure and HttpOnly attributes from Set-Cookie are
    // not echoed.
    EXPECT_EQ(request.header("Cookie"), expected[i].cookie ? std::optional(QByteArray("__Host-cv_session=tok")) : std::nullopt)
        << i;
    EXPECT_EQ(request.body, expected[i].body) << i;
  }
}

// The code sign-in accepts 201, while the password sign-in treats 201 as an error and still reads
// the envelope. Retry-After is read as whole seconds, including with surrounding spaces and a
// lower-case header name. An HTTP-date is ignored.
TEST_F(GatewayAuthClientTest, SignInAnswers) {
  const HTTPHeaders cookie = {{"Set-Cookie", "cv_session=abc; Max-Age=3600; Path=/"}};
  const QByteArray envelope = R"({"error":{"code":"bad_credentials","message":"Wrong password."}})";
  struct Case {
    const char *name;
    bool oauth;
    int status;
    HTTPHeaders headers;
    QByteArray body;
    // nullopt means the call must succeed.
    std::optional<GatewayAuthError> error; // none: signed in
  };
  const std::vector<Case> cases = {
      {"oauth accepts 201", true, 201, cookie, kAccount, std::nullopt},
      {"signin refuses 201", false, 201, cookie, envelope,
       GatewayAuthError::server(201, "bad_credentials", "Wrong password.")},
      {"account null", false, 200, cookie, R"({"account":null})", GatewayAuthError::server(200, "invalid_response")},
      {"account without id", true, 200, cookie, R"({"account":{"email":"x"}})",
       GatewayAuthError::server(200, "invalid_response")},
      {"no Set-Cookie", false, 200, {}, kAccount, GatewayAuthError::missingSessionCookie()},
      {"other cookie only", false, 200, {{"Set-Cookie", "theme=dark"}}, kAccount,
       GatewayAuthError::missingSessionCookie()},
      {"429 with envelope", false, 429, {{"Retry-After", "120"}}, envelope,
       GatewayAuthError::server(429, "bad_credentials", "Wrong password.", 120)},
      {"429 not JSON", false, 429, {{"retry-after", "120"}}, "slow down", GatewayAuthError::server(429, {}, {}, 120)},
      {"HTTP-date Retry-After", false, 429, {{"Retry-After", "Wed, 21 Oct 2099 07:28:00 GMT"}}, "",
       GatewayAuthError::server(429)},
      {"spaced Retry-After", false, 429, {{"Retry-After", " 120 "}}, "", GatewayAuthError::server(429, {}, {}, 120)},
      {"envelope of the wrong shape", false, 401, {}, R"({"error":{"code":7,"message":"m"}})",
       GatewayAuthError::server(401)},
      {"401 with message", false, 401, {}, R"({"error":{"message":"Invite only."}})",
       GatewayAuthError::server(401, {}, "Invite only.")},
  };
  for (const auto &c : cases) {
    answer(c.status, c.headers, c.body);
    // The same canned reply serves both operations, so the oauth flag alone decides which one is
    // judged.
    auto task = c.oauth ? client_.signInWithCode("code-1234", "v") : client_.signIn("a@b.co", "pw");
    if (!c.error) {
      const auto result = runTask(std::move(task));
      EXPECT_EQ(result.account, (AccountSummary{"acct_9", "me@example.org"})) << c.name;
      EXPECT_EQ(result.session.token(), "abc") << c.name;
      EXPECT_EQ(result.session.cookieName(), "cv_session") << c.name;
      // issuedAt comes from the manual clock, and expiresAt adds the cookie's Max-Age, here 3600
      // seconds.
      EXPECT_EQ(result.session.issuedAt(), clock_->now()) << c.name;
      EXPECT_EQ(result.session.expiresAt() - result.session.issuedAt(), std::chrono::seconds(3600)) << c.name;
    } else {
      EXPECT_EQ(failure(std::move(task)), c.error) << c.name;
    }
  }
}

// With neither Max-Age nor Expires, the session lasts 2,592,000 seconds, which is 30 × 86,400.
TEST_F(GatewayAuthClientTest, SessionLifetimeDefaultsToThirtyDays) {
  answer(200, {{"Set-Cookie", "__Host-cv_session=abc"}}, kAccount);
  const auto result = runTask(client_.signIn("a@b.co", "pw"));
  EXPECT_EQ(result.session.expiresAt() - result.session.issuedAt(), std::chrono::seconds(2'592'000));
}

TEST_F(GatewayAuthClientTest, TwoSetCookieLinesThroughTheTransport) {
  // The plain cookie comes first as its own line; the host cookie still wins.
  answer(200,
         {{"Set-Cookie", "cv_session=plain; Path=/"},
          {"Set-Cookie", "__Host-cv_session=host; Expires=Wed, 21 Oct 2099 07:28:00 GMT; Path=/; Secure"}},
         kAccount);
  const auto result = runTask(client_.signIn("a@b.co", "pw"));
  // The name and the token must come from the same chosen line. A mix of the two lines would fail
  // one of these checks.
  EXPECT_EQ(result.session.cookieName(), "__Host-cv_session");
  EXPECT_EQ(result.session.token(), "host");
}

// A body of exactly maxBodyBytes is read, but one more byte fails as URLError::unknown. Space
// padding keeps the JSON valid, so only size decides.
TEST_F(GatewayAuthClientTest, BodyLimitAndStatuses) {
  QByteArray exact = R"({"account":null})";
  exact.append(QByteArray(GatewayAuthClient::maxBodyBytes - exact.size(), ' '));
  answer(200, {}, exact);
  // "account": null means signed out, so me returns none rather than an error.
  EXPECT_EQ(runTask(client_.me(std::nullopt)), std::nullopt);
  answer(200, {}, exact + " ");
  EXPECT_EQ(failure(client_.me(std::nullopt)), GatewayAuthError::network(URLError::unknown));

  answer(200, {}, R"({"ok":true})");
  EXPECT_EQ(runTask(client_.me(std::nullopt)), std::nullopt) << "no account member";
  // A top-level array is not an object, so it fails as invalid_response instead of reading as "no
  // account".
  answer(200, {}, R"(["account"])");
  EXPECT_EQ(failure(client_.me(std::nullopt)), GatewayAuthError::server(200, "invalid_response"));
  // The envelope's code is kept on an error status even without a message.
  answer(503, {}, R"({"error":{"code":"down"}})");
  EXPECT_EQ(failure(client_.me(std::nullopt)), GatewayAuthError::server(503, "down"));

  // A redirect is an answer like any other; it is never followed.
  answer(302, {{"Location", "/api/elsewhere"}}, "");
  // The count before and after shows that exactly one request was sent and the Location target was
  // never fetched.
  const int before = server_.requestCount();
  EXPECT_EQ(failure(client_.me(std::nullopt)), GatewayAuthError::server(302));
  EXPECT_EQ(server_.requestCount(), before + 1);

  // signOut never throws. Every status except 200 gives false, including other 2xx statuses.
  for (const int status : {204, 201, 401, 500}) {
    answer(status, {}, "");
    EXPECT_FALSE(runTask(client_.signOut(test::sampleSession()))) << status;
  }
  answer(200, {}, "");
  EXPECT_TRUE(runTask(client_.signOut(test::sampleSession())));

  // After shutdown, connections are refused, and me reports that as cannotConnectToHost.
  server_.shutdown();
  EXPECT_EQ(failure(client_.me(std::nullopt)), GatewayAuthError::network(URLError::cannotConnectToHost));
  EXPECT_FALSE(runTask(client_.signOut(test::sampleSession())));
}

// Disabled, missing, null or unparsable addresses give none, and a missing providers list gives an
// empty one. Ids keep the server's order, and extra members are ignored.
TEST_F(GatewayAuthClientTest, ProviderConfigRows) {
  struct Case {
    const char *name;
    QByteArray body;
    std::optional<GatewayAuthClient::ProviderConfig> config;
  };
  const QUrl supabase(QStringLiteral("https://abcdefghijklmnop.supabase.co"));
  const std::vector<Case> cases = {
      {"disabled", R"({"enabled":false,"supabase_url":"https://abcdefghijklmnop.supabase.co"})", std::nullopt},
      {"no address", R"({"enabled":true})", std::nullopt},
      {"null address", R"({"enabled":true,"supabase_url":null})", std::nullopt},
      {"unparsable address", R"({"enabled":true,"supabase_url":"http://exa mple.com"})", std::nullopt},
      {"no providers", R"({"enabled":true,"supabase_url":"https://abcdefghijklmnop.supabase.co"})",
       GatewayAuthClient::ProviderConfig{supabase, {}}},
      {"providers in order",
       R"({"enabled":true,"supabase_url":"https://abcdefghijklmnop.supabase.co","providers":[{"id":"github"},{"id":"google","x":1}]})",
       GatewayAuthClient::ProviderConfig{supabase, {"github", "google"}}},
  };
  for (const auto &c : cases) {
    answer(200, {}, c.body);
    EXPECT_EQ(runTask(client_.providerConfig()), c.config) << c.name;
  }
  // These bodies fail: no enabled flag, a provider without an id, a non-boolean enabled, and text
  // that is not JSON.
  for (const QByteArray &body : {QByteArray(R"({"supabase_url":"https://x.supabase.co"})"),
                                QByteArray(R"({"enabled":true,"providers":[{"name":"google"}]})"),
                                QByteArray(R"({"enabled":"yes"})"), QByteArray("not json")}) {
    answer(200, {}, body);
    EXPECT_EQ(failure(client_.providerConfig()), GatewayAuthError::server(200, "invalid_response")) << body.constData();
  }
  answer(404, {}, "");
  EXPECT_EQ(failure(client_.providerConfig()), GatewayAuthError::server(404));
}

TEST_F(GatewayAuthClientTest, EgressRefusalSendsNothing) {
  // Even with the server's address listed as a gateway host, these rules refuse every account
  // call.
  EgressPolicy::Hosts hosts;
  hosts.gatewayHosts = {QStringLiteral("127.0.0.1")};
  auto rules = std::make_shared<const EgressPolicy::Rules>(hosts);
  GatewayAuthClient guarded(transport_, server_.url(QStringLiteral("/api")), clock_, rules);
  answer(200, {{"Set-Cookie", "cv_session=abc"}}, kAccount);
  EXPECT_EQ(failure(guarded.signIn("a@b.co", "pw")), GatewayAuthError::egressRefused());
  EXPECT_EQ(failure(guarded.me(test::sampleSession())), GatewayAuthError::egressRefused());
  // signOut reports the refusal as false instead of throwing.
  EXPECT_FALSE(runTask(guarded.signOut(test::sampleSession())));
  // Without a configured service nothing is sent either.
  GatewayAuthClient unconfigured(transport_, QUrl(), clock_);
  // An empty base URL is refused before any request, not reported as a network error.
  EXPECT_EQ(failure(unconfigured.providerConfig()), GatewayAuthError::egressRefused());
  // The count covers both clients, so it proves that neither sent a single request.
  EXPECT_EQ(server_.requestCount(), 0);
}

} // namespace
} // namespace corvane
