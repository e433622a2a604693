// The account gate: the reducer, the launch sequence, both sign-ins with their refusals, rate
// limit and error lines, stale attempts, sign-out and the one check with the service.

#include "GateFixture.h"

#include "Auth/AccountCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using test::runTask;
using GK = GateState::Kind;
using EK = GateEvent::Kind;

// kA and kA2 share an id and differ only in e-mail, so a "me" result of kA2 counts as the same
// account with a new address; kB is another account with no e-mail.
const AccountSummary kA{"acct_1", "a@b.co"};
const AccountSummary kA2{"acct_1", "new@b.co"};
const AccountSummary kB{"acct_2", std::nullopt};
// The notice the gate shows when a session ends at launch, on validation or on sign-out.
const std::string kEnded(AccountCopy::sessionEnded);

// The reducer rules these cases pin down: from login, a sign-in or a resolved launch adopts its
// state, choosing guest gives guest, a deferred read restarts login with the fresh reason, and
// everything else is ignored. From signed-in, a "me" result with the same id updates the e-mail,
// while another id, no account or a sign-out gives guest. From guest, only a sign-in or a resolved
// launch moves it.
TEST(GateReducerTest, Transitions) {
  const GateState login = GateState::login(LoginReason::sessionEnded);
  const GateState in = GateState::signedIn(kA);
  const GateState guest = GateState::guest();
  struct Case {
    GateState state;
    GateEvent event;
    GateState next;
  };
  const std::vector<Case> cases = {
      {login, GateEvent::signedIn(kB), GateState::signedIn(kB)},
      {login, GateEvent::launchResolved(in), in},
      {login, GateEvent::simple(EK::guestChosen), guest},
      {login, GateEvent::simple(EK::readDeferred), GateState::login(LoginReason::fresh)},
      {login, GateEvent::simple(EK::signInRequested), login},
      {login, GateEvent::meResult(kA), login},
      {login, GateEvent::simple(EK::signedOut), login},
      {in, GateEvent::meResult(kA2), GateState::signedIn(kA2)},
      {in, GateEvent::meResult(kB), guest},
      {in, GateEvent::meResult(std::nullopt), guest},
      {in, GateEvent::simple(EK::signedOut), guest},
      {in, GateEvent::signedIn(kB), in},
      {in, GateEvent::launchResolved(guest), in},
      {in, GateEvent::simple(EK::guestChosen), in},
      {in, GateEvent::simple(EK::readDeferred), in},
      {guest, GateEvent::signedIn(kA), in},
      {guest, GateEvent::launchResolved(in), in},
      {guest, GateEvent::meResult(kA), guest},
      {guest, GateEvent::simple(EK::signedOut), guest},
      {guest, GateEvent::simple(EK::guestChosen), guest},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Streaming the index names the failing row, since the states alone may print alike.
    EXPECT_EQ(GateReducer::next(cases[i].state, cases[i].event), cases[i].next) << i;
  }
  // Of the three kinds only login keeps the gate closed; guest passes as well as signed-in.
  EXPECT_FALSE(login.isPassed());
  EXPECT_TRUE(in.isPassed());
  EXPECT_TRUE(guest.isPassed());
}

// MARK: - Launch

class GateLaunch : public test::GateTest {};

// A stored session still valid at the clock's now is adopted at launch without asking the service.
TEST_F(GateLaunch, RestoresAValidSession) {
  storeSession(validSession());
  auto gate = makeGate();
  EXPECT_EQ(gate->state(), GateState::signedIn(kA));
  EXPECT_EQ(gate->loginNotice(), std::nullopt);
  EXPECT_EQ(service_.server.requestCount(), 0);
  EXPECT_EQ(AccountGate::currentScopeID(), QStringLiteral("local"));
}

// The session was issued an hour ago and expires exactly at now; equality already counts as
// expired. The item is removed locally, no pending flag is left, and no request is sent.
TEST_F(GateLaunch, ExpiryExactlyNowIsExpired) {
  storeSession(StoredSession("cv_session", "t", "acct_1", std::nullopt, clock_->now() - std::chrono::hours(1),
                             clock_->now()));
  auto gate = makeGate();
  EXPECT_EQ(gate->state(), GateState::guest());
  EXPECT_EQ(gate->loginNotice(), kEnded);
  EXPECT_EQ(storedSession(), std::nullopt);
  EXPECT_FALSE(pendingFlag());
  EXPECT_EQ(service_.server.requestCount(), 0) << "no server call for an expired session";
}

// With a zero-length session that cannot be deleted, the gate records a pending sign-out so a
// later launch tries the delete again.
TEST_F(GateLaunch, ExpiredSessionThatCannotBeDeletedMarksASignOut) {
  storeSession(StoredSession("cv_session", "t", "acct_1", std::nullopt, clock_->now(), clock_->now()));
  items_->refuseDeletesWith = SecretStatus::unavailable;
  auto gate = makeGate();
  EXPECT_TRUE(pendingFlag());
  EXPECT_EQ(gate->loginNotice(), kEnded);
}

// The launch deletes the item, clears the flag and sends exactly one sign-out carrying the stored
// cookie, built from validSession's name and token. Draining events afterwards proves no second
// request follows.
TEST_F(GateLaunch, PendingSignOutWithASessionSignsOutOnce) {
  storeSession(validSession());
  setPendingFlag();
  auto gate = makeGate();
  EXPECT_EQ(gate->state(), GateState::guest());
  EXPECT_EQ(storedSession(), std::nullopt);
  EXPECT_FALSE(settings_->contains(QString::fromUtf16(AccountGate::signOutPendingKey)));
  ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/signout") == 1; }));
  EXPECT_EQ(service_.server.requests().back().header("Cookie"), QByteArray("__Host-cv_session=tok-stored"));
  test::drainEvents();
  EXPECT_EQ(service_.server.requestCount(), 1);
}

// Without a stored item there is nothing to end on the server: the flag is dropped and no request
// goes out.
TEST_F(GateLaunch, PendingSignOutWithoutItemOnlyClearsTheFlag) {
  setPendingFlag();
  auto gate = makeGate();
  EXPECT_FALSE(settings_->contains(QString::fromUtf16(AccountGate::signOutPendingKey)));
  test::drainEvents();
  EXPECT_EQ(service_.server.requestCount(), 0);
}

// When the delete is refused the flag stays set, so the next launch repeats the sign-out.
TEST_F(GateLaunch, PendingSignOutKeepsTheFlagWhenTheItemStays) {
  storeSession(validSession());
  setPendingFlag();
  items_->refuseDeletesWith = SecretStatus::unavailable;
  auto gate = makeGate();
  EXPECT_EQ(gate->state(), GateState::guest());
  EXPECT_TRUE(pendingFlag());
}

// An item the store holds but cannot read as a session is deleted at launch and the ended notice
// is shown.
TEST_F(GateLaunch, UnreadableItemIsDeletedKeyringRefusalIsKept) {
  ASSERT_EQ(memory_->add("ai.corvane.account", "gateway.session", R"({"v":2})"), SecretStatus::success);
  auto gate = makeGate();
  EXPECT_EQ(gate->loginNotice(), kEnded);
  std::string raw;
  EXPECT_EQ(memory_->copy("ai.corvane.account", "gateway.session", raw), SecretStatus::itemNotFound);

  storeSession(validSession());
  // When every keyring call is refused the gate still opens as guest with the notice, but the item
  // is left as it was.
  memory_->failAllWith(SecretStatus::unavailable);
  auto locked = makeGate();
  EXPECT_EQ(locked->state(), GateState::guest());
  EXPECT_EQ(locked->loginNotice(), kEnded);
  // Refusals are switched back off first so the check below can read the item.
  memory_->failAllWith(0);
  EXPECT_TRUE(storedSession().has_value()) << "a keyring refusal leaves the item";
}

// MARK: - Sign-in

class GateSignIn : public test::GateTest {};

TEST_F(GateSignIn, EmailSignInStoresTheSession) {
  auto gate = makeGate();
  int stateChanges = 0;
  int sheetChanges = 0;
  // Counters show that each notification fires only on a real change.
  QObject::connect(gate.get(), &AccountGate::stateChanged, [&] { ++stateChanges; });
  QObject::connect(gate.get(), &AccountGate::signInSheetPresentedChanged, [&] { ++sheetChanges; });
  gate->requestSignIn();
  // Asking for the sheet twice notifies once, since the second request writes an equal value.
  gate->requestSignIn(); // already shown: no second notification
  EXPECT_EQ(sheetChanges, 1);
  // Set before signing in to show that a successful sign-in clears a pending sign-out.
  setPendingFlag();

  // The e-mail is trimmed before sending but the password goes out as typed, trailing space
  // included, as the request body below shows.
  runTask(gate->signIn("  a@b.co \n", "secret "));
  EXPECT_EQ(gate->state(), GateState::signedIn(kA));
  EXPECT_EQ(stateChanges, 1);
  EXPECT_FALSE(gate->signInSheetPresented());
  EXPECT_FALSE(gate->busy());
  EXPECT_FALSE(pendingFlag());
  ASSERT_TRUE(storedSession().has_value());
  // The token comes from the Set-Cookie of the service's default sign-in answer.
  EXPECT_EQ(storedSession()->token(), "tok-1");
  EXPECT_EQ(service_.server.requests().back().body, R"({"email":"a@b.co","password":"secret "})");

  // Signed in: another sign-in does nothing at all, not even clearing the text.
  const int before = service_.server.requestCount();
  // Once signed in, a sign-in is ignored without a request or state change.
  runTask(gate->signIn("a@b.co", "x"));
  runTask(gate->validateOnce()); // a fresh session is not checked again
  EXPECT_EQ(service_.server.requestCount(), before);
  EXPECT_EQ(stateChanges, 1);
}

// The e-mail is checked before the password: "user@localhost" is refused as a bad address even
// though its password is empty too.
TEST_F(GateSignIn, InputRefusals) {
  auto gate = makeGate();
  struct Case {
    std::string email;
    std::string password;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"user@localhost", "", std::string(AccountCopy::errorBadEmail)},
      {"not an address", "pw", std::string(AccountCopy::errorBadEmail)},
      {"a@b.co", "", std::string(AccountCopy::errorNoPassword)},
  };
  for (const auto &c : cases) {
    runTask(gate->signIn(c.email, c.password));
    EXPECT_EQ(gate->errorText(), c.text) << c.email;
    EXPECT_FALSE(gate->busy());
  }
  // Every refusal happens locally; none of the three attempts reaches the service.
  EXPECT_EQ(service_.server.requestCount(), 0);
}

TEST_F(GateSignIn, BusyRefusesWithoutTouchingTheText) {
  auto gate = makeGate();
  // The sign-in request is held so the first attempt stays in flight while the gate is busy.
  service_.hold("/api/auth/signin");
  auto first = gate->signIn("a@b.co", "pw");
  ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/signin"].size() == 1; }));
  EXPECT_TRUE(gate->busy());
  // While busy, even invalid input is refused without writing an error line, so the busy check
  // comes before input checks.
  runTask(gate->signIn("x", ""));
  EXPECT_EQ(gate->errorText(), std::nullopt);
  // A 401 with an error message shows that message verbatim.
  service_.held["/api/auth/signin"].front()->respond(401, {}, R"({"error":{"message":"Invite only."}})");
  runTask(std::move(first));
  EXPECT_EQ(gate->errorText(), "Invite only.");
  EXPECT_FALSE(gate->busy());

  // A 401 whose error has no message falls back to the generic not-finished line.
  service_.answer("/api/auth/signin", 401, {}, R"({"error":{"code":"nope"}})");
  runTask(gate->signIn("a@b.co", "pw"));
  EXPECT_EQ(gate->errorText(), std::string(AccountCopy::errorNotFinished));
}

// Retry-After handling these cases pin down: no header waits 60 s, "0" is raised to 1 s, 3600 is
// cut to 900 s, and "12.5" is read as 12 s. The header name is matched without regard to case.
TEST_F(GateSignIn, RateLimitAfterA429) {
  struct Case {
    HTTPHeaders headers;
    std::chrono::seconds wait;
  };
  const std::vector<Case> cases = {
      {{}, std::chrono::seconds(60)},
      {{{"Retry-After", "0"}}, std::chrono::seconds(1)},
      {{{"retry-after", "3600"}}, std::chrono::seconds(900)},
      {{{"Retry-After", "12.5"}}, std::chrono::seconds(12)},
  };
  for (const auto &c : cases) {
    auto gate = makeGate();
    service_.answer("/api/auth/signin", 429, c.headers, "");
    runTask(gate->signIn("a@b.co", "pw"));
    EXPECT_EQ(gate->errorText(), std::string(AccountCopy::errorTooMany));
    ASSERT_TRUE(gate->retryUntil().has_value());
    // The deadline may lie up to one second past the expected wait, so the bound is checked from
    // both sides.
    EXPECT_GE(*gate->retryUntil() - clock_->now(), c.wait);
    EXPECT_LE(*gate->retryUntil() - clock_->now(), c.wait + std::chrono::seconds(1));
    EXPECT_TRUE(gate->isRateLimited());

    // Both sign-ins are refused meanwhile, without a request.
    const int before = service_.server.requestCount();
    // Dismissing the sheet clears the attempt but keeps the rate limit.
    gate->dismissSignInSheet(); // keeps the limit
    runTask(gate->signIn("a@b.co", "pw"));
    EXPECT_EQ(gate->errorText(), std::string(AccountCopy::errorTooMany));
    gate->dismissSignInSheet();
    // The provider path is refused under the same limit, before the browser function is ever
    // called.
    runTask(gate->signIn(std::string(ProviderSignIn::google), [](ProviderSignInRequest, CancelToken) -> QCoro::Task<QUrl> {
      co_return QUrl();
    }));
    EXPECT_EQ(gate->errorText(), std::string(AccountCopy::errorTooMany));
    EXPECT_EQ(service_.server.requestCount(), before);

    // One second past the wait the limit has lapsed.
    clock_->advance(c.wait + std::chrono::seconds(1));
    EXPECT_FALSE(gate->isRateLimited());
  }
  // A successful sign-in lifts the limit.
  auto gate = makeGate();
  service_.answer("/api/auth/signin", 429, {}, "");
  runTask(gate->signIn("a@b.co", "pw"));
  // 61 s clears the default 60 s wait so the next sign-in is sent.
  clock_->advance(std::chrono::seconds(61));
  service_.answer("/api/auth/signin", 200, {{"Set-Cookie", "cv_session=t2"}}, test::kAccountAnswer);
  runTask(gate->signIn("a@b.co", "pw"));
  // Success clears the deadline itself, not only the lapsed limit.
  EXPECT_EQ(gate->retryUntil(), std::nullopt);
}

/// What the fake browser does with the authorize URL.
using Browser = std::function<QCoro::Task<QUrl>(ProviderSignInRequest, CancelToken)>;

// Wraps a plain function into a browser that returns its callback URL at once, given the request
// so the callback can echo its state.
Browser answering(std::function<QUrl(const ProviderSignInRequest &)> callback) {
  return [callback](ProviderSignInRequest request, CancelToken) -> QCoro::Task<QUrl> {
    co_return callback(request);
  };
}

// The throw sits in a coroutine body, because the co_return makes the lambda a coroutine, so the
// error is raised when the gate awaits the task, not when it calls the browser.
Browser failing(ProviderSignInError error) {
  return [error](ProviderSignInRequest, CancelToken) -> QCoro::Task<QUrl> {
    throw error;
    co_return QUrl();
  };
}

// Echoes the request's state so the gate accepts the callback; extra appends a code or an error.
QUrl callbackFor(const ProviderSignInRequest &request, const QString &extra) {
  return QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + QString::fromStdString(request.state) + extra);
}

// Each row starts from the default script, applies its own answer and signs in with Google on a
// fresh gate; the row's expected error line, or none, is then checked.
TEST_F(GateSignIn, ErrorLines) {
  const std::string unreachable(AccountCopy::errorUnreachable);
  const std::string notFinished(AccountCopy::errorNotFinished);
  const std::string providerOff(AccountCopy::errorProviderOff);
  const Browser codeBrowser = answering([](const auto &r) { return callbackFor(r, QStringLiteral("&code=abcd-1234")); });
  struct Case {
    const char *name;
    std::function<void()> arrange;
    Browser browser;
    std::optional<std::string> text;
  };
  // A 500 shows the server's message. A 200 without a session cookie does not finish. A
  // 70,000-byte blank body gives the unreachable line. A closed browser is quiet, an unavailable
  // one reports the provider as off, and a wrong state, missing code or unknown exception does not
  // finish. An access_denied error is shown with the underscore turned into a space.
  const std::vector<Case> cases = {
      {"signed in", [] {}, codeBrowser, std::nullopt},
      {"server message", [&] { service_.answer("/api/auth/oauth", 500, {}, R"({"error":{"message":"Down."}})"); },
       codeBrowser, "Down."},
      {"no session cookie", [&] { service_.answer("/api/auth/oauth", 200, {}, test::kAccountAnswer); }, codeBrowser,
       notFinished},
      {"service unreachable", [&] { service_.answer("/api/auth/oauth", 200, {}, QByteArray(70'000, ' ')); },
       codeBrowser, unreachable},
      {"browser closed", [] {}, failing(ProviderSignInError::cancelled()), std::nullopt},
      {"browser unavailable", [] {}, failing(ProviderSignInError::unavailable()), providerOff},
      {"wrong state", [] {}, answering([](const auto &) { return QUrl(QStringLiteral("corvane://auth-callback?cv_state=x&code=abcd1234")); }),
       notFinished},
      {"no code", [] {}, answering([](const auto &r) { return callbackFor(r, QString()); }), notFinished},
      {"refused", [] {}, answering([](const auto &r) { return callbackFor(r, QStringLiteral("&error=access_denied")); }),
       "Sign-in did not finish. access denied"},
      {"anything else", [] {},
       [](ProviderSignInRequest, CancelToken) -> QCoro::Task<QUrl> {
         throw std::runtime_error("odd");
         co_return QUrl();
       },
       notFinished},
      {"provider not offered",
       [&] {
         service_.answer("/api/auth/oauth-config", 200, {},
                         R"({"enabled":true,"supabase_url":"http://127.0.0.1:1","providers":[{"id":"github"}]})");
       },
       failing(ProviderSignInError::refused("the browser must not open")), providerOff},
      {"provider sign-in off", [&] { service_.answer("/api/auth/oauth-config", 200, {}, R"({"enabled":false})"); },
       failing(ProviderSignInError::refused("the browser must not open")), providerOff},
  };
  for (const auto &c : cases) {
    // Restores every path's default answer, undoing the previous row's override.
    service_.reset();
    c.arrange();
    // Removes any item the previous row stored so each new gate launches without a session.
    memory_->remove("ai.corvane.account", "gateway.session");
    auto gate = makeGate();
    runTask(gate->signIn(std::string(ProviderSignIn::google), c.browser));
    EXPECT_EQ(gate->errorText(), c.text) << c.name;
    EXPECT_FALSE(gate->busy()) << c.name;
    // Only the first row may end signed in.
    EXPECT_EQ(gate->state().kind == GK::signedIn, c.text == std::nullopt && c.name == std::string("signed in")) << c.name;
  }
}

TEST_F(GateSignIn, ProviderSignInSendsCodeAndVerifier) {
  auto gate = makeGate();
  std::optional<ProviderSignInRequest> seen;
  runTask(gate->signIn(std::string(ProviderSignIn::google), answering([&](const auto &request) {
                         seen = request;
                         // The code arrives in the fragment here, which the gate accepts as well
                         // as the query.
                         return callbackFor(request, QStringLiteral("#code=abcd-1234"));
                       })));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(gate->state(), GateState::signedIn(kA));
  // The local development server's auth server is on the same loopback port.
  EXPECT_EQ(seen->authorizeURL.port(), service_.server.port());
  EXPECT_EQ(seen->authorizeURL.path(), QStringLiteral("/auth/v1/authorize"));
  const auto &exchange = service_.server.requests().back();
  EXPECT_EQ(exchange.target, "/api/auth/oauth");
  EXPECT_EQ(parseJSON(exchange.body.toStdString()),
            JSON({{"code", "abcd-1234"}, {"code_verifier", seen->verifier}}));
  // The verifier sent in the exchange must be a separate value from the state in the callback.
  EXPECT_NE(seen->verifier, seen->state);
}

TEST_F(GateSignIn, DismissingDuringTheBrowserWaitCancelsQuietly) {
  auto gate = makeGate();
  gate->requestSignIn();
  bool cancelled = false;
  bool opened = false;
  OneShot<QUrl> never;
  // Copies of the one-shot share a result, so setting an exception on the copy held by the cancel
  // handler ends the await on the other copy.
  auto signingIn = gate->signIn(std::string(ProviderSignIn::google),
                                [&, never](ProviderSignInRequest, CancelToken token) -> QCoro::Task<QUrl> {
                                  opened = true;
                                  // Kept in a local so the cancel callback stays registered for
                                  // the whole wait.
                                  auto registration = token.onCancel([&, never]() mutable {
                                    cancelled = true;
                                    never.setException(std::make_exception_ptr(ProviderSignInError::cancelled()));
                                  });
                                  const OneShot<QUrl> wait = never;
                                  QUrl url = co_await wait;
                                  co_return url;
                                });
  ASSERT_TRUE(eventually([&] { return opened; }));
  EXPECT_TRUE(gate->busy());
  // Dismissal clears busy at once, before the browser task has even finished.
  gate->dismissSignInSheet();
  EXPECT_FALSE(gate->busy());
  runTask(std::move(signingIn));
  EXPECT_TRUE(cancelled);
  // A cancelled attempt leaves no error line and the gate stays guest.
  EXPECT_EQ(gate->errorText(), std::nullopt);
  EXPECT_FALSE(gate->busy());
  EXPECT_EQ(gate->state(), GateState::guest());
}

// The exchange is held until after the sheet is dismissed, so its session arrives for an attempt
// that no longer counts.
TEST_F(GateSignIn, DismissingDuringTheExchangeSignsTheLateSessionOut) {
  auto gate = makeGate();
  service_.hold("/api/auth/oauth");
  auto signingIn = gate->signIn(std::string(ProviderSignIn::google),
                                answering([](const auto &r) { return callbackFor(r, QStringLiteral("&code=abcd-1234")); }));
  ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/oauth"].size() == 1; }));
  gate->dismissSignInSheet();
  EXPECT_FALSE(gate->busy());
  // The late answer still sets a session cookie; the gate must end it on the server rather than
  // keep it.
  service_.held["/api/auth/oauth"].front()->respond(200, {{"Set-Cookie", "__Host-cv_session=late"}}, test::kAccountAnswer);
  runTask(std::move(signingIn));
  EXPECT_EQ(gate->state(), GateState::guest());
  EXPECT_EQ(storedSession(), std::nullopt);
  ASSERT_EQ(service_.count("/api/auth/signout"), 1);
  // The sign-out carries the late cookie, so exactly the session just created is the one ended.
  EXPECT_EQ(service_.server.requests().back().header("Cookie"), QByteArray("__Host-cv_session=late"));
}

// After the first attempt is dismissed and a second started, two sign-ins are held at once.
TEST_F(GateSignIn, AnOldAttemptsLateFailureLeavesTheNewOneAlone) {
  auto gate = makeGate();
  service_.hold("/api/auth/signin");
  auto first = gate->signIn("a@b.co", "one");
  ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/signin"].size() == 1; }));
  gate->dismissSignInSheet();
  auto second = gate->signIn("a@b.co", "two");
  ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/signin"].size() == 2; }));
  service_.held["/api/auth/signin"][0]->respond(401, {}, R"({"error":{"message":"Old failure."}})");
  runTask(std::move(first));
  // The stale attempt's 401 neither sets an error line nor clears the newer attempt's busy state.
  EXPECT_EQ(gate->errorText(), std::nullopt);
  EXPECT_TRUE(gate->busy());
  service_.held["/api/auth/signin"][1]->respond(200, {{"Set-Cookie", "cv_session=two"}}, test::kAccountAnswer);
  runTask(std::move(second));
  EXPECT_EQ(gate->state(), GateState::signedIn(kA));
  EXPECT_FALSE(gate->busy());
}

// The server issued a session the store could not keep, so the gate reports not-finished, stays
// guest and sends one sign-out to end it.
TEST_F(GateSignIn, AFailedWriteEndsTheNewServerSession) {
  auto gate = makeGate();
  items_->refuseWritesWith = SecretStatus::unavailable;
  runTask(gate->signIn("a@b.co", "pw"));
  EXPECT_EQ(gate->errorText(), std::string(AccountCopy::errorNotFinished));
  EXPECT_EQ(gate->state(), GateState::guest());
  ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/signout") == 1; }));
}

// MARK: - Sign-out and validation

class GateSession : public test::GateTest {};

// Sign-out answers 500 and the local delete is refused. The gate becomes guest, keeps the pending
// flag and sends three sign-out requests in all, with none after draining. A later launch with
// deletes allowed finishes the job with a fourth request and clears the flag.
TEST_F(GateSession, SignOutWithAnUndeletableItemRetriesAndTheNextLaunchAgain) {
  storeSession(validSession());
  service_.answer("/api/auth/signout", 500, {}, "");
  {
    auto gate = makeGate();
    items_->refuseDeletesWith = SecretStatus::unavailable;
    runTask(gate->signOut());
    EXPECT_EQ(gate->state(), GateState::guest());
    EXPECT_TRUE(pendingFlag());
    ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/signout") == 3; }));
    test::drainEvents();
    EXPECT_EQ(service_.count("/api/auth/signout"), 3);
  }
  items_->refuseDeletesWith = 0;
  auto next = makeGate();
  EXPECT_EQ(next->state(), GateState::guest());
  EXPECT_FALSE(pendingFlag());
  EXPECT_EQ(storedSession(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/signout") == 4; }));
}

// With the delete succeeding, a 500 from the service still gives exactly one sign-out request.
TEST_F(GateSession, SignOutDeletesAndCallsTheServerOnce) {
  storeSession(validSession());
  auto gate = makeGate();
  service_.answer("/api/auth/signout", 500, {}, "");
  runTask(gate->signOut());
  EXPECT_EQ(gate->state(), GateState::guest());
  EXPECT_FALSE(pendingFlag());
  EXPECT_EQ(storedSession(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return service_.count("/api/auth/signout") == 1; }));
  test::drainEvents();
  EXPECT_EQ(service_.count("/api/auth/signout"), 1);
}

// Validation table: a matching account keeps the session, and a new e-mail updates both state and
// stored item. No account or another id ends the session with the notice. An error status or
// unreachable service leaves everything as it was.
TEST_F(GateSession, ValidateOnce) {
  struct Case {
    const char *name;
    int status;
    QByteArray body;
    GateState state;
    bool stored;
    std::optional<std::string> storedEmail;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {"same account", 200, test::kAccountAnswer, GateState::signedIn(kA), true, "a@b.co", std::nullopt},
      {"new e-mail", 200, R"({"account":{"id":"acct_1","email":"new@b.co"}})", GateState::signedIn(kA2), true,
       "new@b.co", std::nullopt},
      {"no account", 200, R"({"account":null})", GateState::guest(), false, std::nullopt, kEnded},
      {"another account", 200, R"({"account":{"id":"acct_2"}})", GateState::guest(), false, std::nullopt, kEnded},
      {"error status", 401, R"({"error":{"message":"expired"}})", GateState::signedIn(kA), true, "a@b.co", std::nullopt},
      {"unreachable", 200, QByteArray(70'000, ' '), GateState::signedIn(kA), true, "a@b.co", std::nullopt},
  };
  for (const auto &c : cases) {
    storeSession(validSession());
    service_.answer("/api/me", c.status, {}, c.body);
    auto gate = makeGate();
    runTask(gate->validateOnce());
    EXPECT_EQ(gate->state(), c.state) << c.name;
    EXPECT_EQ(gate->loginNotice(), c.notice) << c.name;
    const auto stored = storedSession();
    EXPECT_EQ(stored.has_value(), c.stored) << c.name;
    if (stored) {
      EXPECT_EQ(stored->email(), c.storedEmail) << c.name;
    }
    // A second call in the same process does nothing.
    const int before = service_.server.requestCount();
    runTask(gate->validateOnce());
    EXPECT_EQ(service_.server.requestCount(), before) << c.name;
    // Removing the item lets each row start from the session it writes itself.
    memory_->remove("ai.corvane.account", "gateway.session");
  }
}

// The state takes the new e-mail even though rewriting the stored item fails, so the item keeps
// the old address.
TEST_F(GateSession, AFailedEmailRefreshKeepsTheStoredSession) {
  storeSession(validSession());
  service_.answer("/api/me", 200, {}, R"({"account":{"id":"acct_1","email":"new@b.co"}})");
  auto gate = makeGate();
  items_->refuseWritesWith = SecretStatus::unavailable;
  runTask(gate->validateOnce());
  items_->refuseWritesWith = 0;
  EXPECT_EQ(gate->state(), GateState::signedIn(kA2));
  ASSERT_TRUE(storedSession().has_value());
  EXPECT_EQ(storedSession()->email(), "a@b.co");
}

TEST_F(GateSession, NotificationsOnlyOnChange) {
  auto gate = makeGate();
  int busy = 0, error = 0, notice = 0, retry = 0, sheet = 0, state = 0;
  QObject::connect(gate.get(), &AccountGate::busyChanged, [&] { ++busy; });
  QObject::connect(gate.get(), &AccountGate::errorTextChanged, [&] { ++error; });
  QObject::connect(gate.get(), &AccountGate::loginNoticeChanged, [&] { ++notice; });
  QObject::connect(gate.get(), &AccountGate::retryUntilChanged, [&] { ++retry; });
  QObject::connect(gate.get(), &AccountGate::signInSheetPresentedChanged, [&] { ++sheet; });
  QObject::connect(gate.get(), &AccountGate::stateChanged, [&] { ++state; });
  // The gate already reads as guest with no sheet, so both calls write equal values and emit
  // nothing.
  gate->dismissSignInSheet(); // nothing was shown: every write is equal
  gate->continueAsGuest();
  EXPECT_EQ(busy + error + notice + retry + sheet + state, 0);
  runTask(gate->signIn("bad", "pw"));
  // The first refusal sets the text once; the second clears it and sets it again, three changes in
  // all. Busy never changes because input refusals happen before the busy step.
  runTask(gate->signIn("bad", "pw")); // the same text again: cleared and set, two changes each
  EXPECT_EQ(error, 3);
  EXPECT_EQ(busy, 0);
}

} // namespace
} // namespace corvane
