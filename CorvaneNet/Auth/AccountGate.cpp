/*
 * Runs the account gate. A pure reducer turns events into a guest, login or signed-in state, and
 * AccountGate does the asynchronous work around it with QCoro tasks on the Qt event loop. The
 * constructor starts the launch sequence, which reads the keyring item once and then fulfils
 * launched_; every public operation awaits that first. Both sign-ins go through beginAttempt,
 * runAttempt and finishSignIn. A rising attempt number decides which answer may still change
 * anything. Failed deletes and failed stores fall back to a server sign-out in the background, and
 * a settings flag makes the next launch finish the sign-out.
 */
#include "Auth/AccountGate.h"

#include "Auth/AccountCopy.h"
#include "Net/URLSessionTransport.h"
#include "Platform/Deadline.h"
#include "Platform/TextTrim.h"
#include "Vault/LibsecretSecretItemStore.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

std::string text(std::string_view view) { return std::string(view); }

/// The wait after a 429: the service's seconds, else 60, kept between 1 and 900.
std::chrono::milliseconds rateLimitWait(const std::optional<double> &retryAfter) {
  // Example: a Retry-After of 2000 s is capped at 900 s and 0.2 s is raised to 1 s. No value gives
  // 60 s, which becomes 60000 ms.
  const double seconds = std::clamp(retryAfter.value_or(60.0), 1.0, 900.0);
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

/// The line shown for a failed sign-in; absent for a cancellation.
std::optional<std::string> failureText(std::exception_ptr failure, std::optional<double> &rateLimited) {
  // Rethrowing is how the stored exception's type is recovered; each handler maps one error family
  // to a line of copy.
  try {
    std::rethrow_exception(failure);
  } catch (const GatewayAuthError &error) {
    switch (error.kind()) {
    case GatewayAuthError::Kind::server:
      if (error.status() == 429) {
        // The wait goes out through the parameter so failWith can start the client-side block; it
        // is clamped later in rateLimitWait.
        rateLimited = error.retryAfter().value_or(60.0);
        return text(AccountCopy::errorTooMany);
      }
      // Other server answers show the service's own message when it sent a non-empty one.
      if (error.message() && !error.message()->empty()) return *error.message();
      return text(AccountCopy::errorNotFinished);
    case GatewayAuthError::Kind::missingSessionCookie: return text(AccountCopy::errorNotFinished);
    case GatewayAuthError::Kind::network:
    case GatewayAuthError::Kind::egressRefused: return text(AccountCopy::errorUnreachable);
    }
  } catch (const ProviderSignInError &error) {
    switch (error.kind()) {
    case ProviderSignInError::Kind::cancelled: return std::nullopt;
    case ProviderSignInError::Kind::unavailable: return text(AccountCopy::errorProviderOff);
    case ProviderSignInError::Kind::stateMismatch:
    case ProviderSignInError::Kind::missingCode: return text(AccountCopy::errorNotFinished);
    // A refusal appends the provider's reason after the short line, separated by one space.
    case ProviderSignInError::Kind::refused: return text(AccountCopy::errorNotFinishedShort) + " " + error.reason();
    case ProviderSignInError::Kind::notFinished: return text(AccountCopy::errorNotFinishedInBrowser);
    }
  } catch (const CancelledError &) {
    return std::nullopt;
  } catch (...) {
  }
  // Unknown exceptions, and any switch that falls through, end with the generic not-finished line.
  return text(AccountCopy::errorNotFinished);
}

/// Calls the server sign-out until it confirms, at most `attempts` times. Runs on its own.
QCoro::Task<void> signOutInBackground(GatewayAuthClient client, StoredSession session, int attempts) {
  // Stops at the first confirmed sign-out. Unconfirmed tries follow each other with no delay, and
  // an attempts value of 0 or less never calls the service.
  for (int i = 0; i < attempts; ++i) {
    const bool confirmed = co_await client.signOut(session);
    if (confirmed) co_return;
  }
}

} // namespace

std::ostream &operator<<(std::ostream &out, const GateState &state) {
  switch (state.kind) {
  // The reason prints as its underlying number, so sessionEnded prints as login(2).
  case GateState::Kind::login: return out << "login(" << static_cast<int>(state.reason) << ")";
  case GateState::Kind::signedIn: return out << "signedIn(" << *state.account << ")";
  case GateState::Kind::guest: return out << "guest";
  }
  return out;
}

// From login, a sign-in, a resolved launch, a guest choice or a deferred read moves the state on.
// From signedIn, only a check result or a sign-out does, and from guest only a sign-in or a
// resolved launch. Events that lack their payload are ignored.
GateState GateReducer::next(const GateState &state, const GateEvent &event) {
  using K = GateEvent::Kind;
  switch (state.kind) {
  case GateState::Kind::login:
    if (event.kind == K::signedIn && event.summary) return GateState::signedIn(*event.summary);
    if (event.kind == K::launchResolved && event.state) return *event.state;
    if (event.kind == K::guestChosen) return GateState::guest();
    if (event.kind == K::readDeferred) return GateState::login(LoginReason::fresh);
    return state;
  case GateState::Kind::signedIn:
    if (event.kind == K::meResult) {
      // A check keeps the user signed in only when it names the same account id, and the new
      // summary replaces the old one, so a changed e-mail shows. An absent summary or another id
      // drops to guest.
      if (event.summary && state.account && event.summary->id == state.account->id) {
        return GateState::signedIn(*event.summary);
      }
      return GateState::guest();
    }
    if (event.kind == K::signedOut) return GateState::guest();
    return state;
  case GateState::Kind::guest:
    if (event.kind == K::signedIn && event.summary) return GateState::signedIn(*event.summary);
    if (event.kind == K::launchResolved && event.state) return *event.state;
    return state;
  }
  return state;
}

AccountGate::AccountGate(AccountSessionStore store, GatewayAuthClient client, std::shared_ptr<SettingsStore> settings,
                         std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), store_(std::move(store)), client_(std::move(client)), settings_(std::move(settings)),
      clock_(std::move(clock)) {
  // The first keyring read is awaited on the store's thread; everything else waits for it.
  launchSequence();
}

std::unique_ptr<AccountGate> AccountGate::live(QObject *parent) {
  auto transport = std::make_shared<URLSessionTransport>();
  GatewayAuthClient client(transport);
  AccountSessionStore store(LibsecretSecretItemStore::shared(), std::string(AccountSessionStore::liveService));
  return std::make_unique<AccountGate>(std::move(store), std::move(client), std::make_shared<QSettingsStore>(),
                                       SystemClock::shared(), parent);
}

// Without retryUntil_ there is no block; the comparison is strict, so the instant itself is
// already free.
bool AccountGate::isRateLimited() const { return retryUntil_ && clock_->now() < *retryUntil_; }

QCoro::Task<void> AccountGate::launched() const {
  // Awaits a copy of launched_ as it is now, because resume() assigns a fresh one-shot to the
  // member.
  const OneShot<void> done = launched_;
  co_await done;
}

// MARK: - Launch

QCoro::Task<void> AccountGate::launchSequence() {
  // The QPointer turns null if the gate is destroyed while suspended, and each resume point checks
  // it before touching members.
  QPointer<AccountGate> self(this);
  readDeferred_ = false;
  heldSession_.reset();

  std::optional<StoredSession> session;
  std::optional<AccountStoreError> readFailure;
  try {
    session = co_await store_.read();
  } catch (const AccountStoreError &error) {
    readFailure = error;
  } catch (...) {
    // Any other exception counts as a keyring refusal, so the item is kept.
    readFailure = AccountStoreError::keychain(SecretStatus::unavailable);
  }
  if (!self) co_return;

  if (readFailure) {
    // An unreadable item is removed; a keyring refusal leaves it for the next launch.
    if (readFailure->kind() == AccountStoreError::Kind::decode) {
      co_await deleteItem();
      if (!self) co_return;
    }
    // Both failure kinds show the session-ended notice and leave the state as it was.
    setLoginNotice(text(AccountCopy::sessionEnded));
  } else if (pendingFlag()) {
    // Finishes a sign-out that an earlier run did not complete: one server try, then the item is
    // removed. The flag is cleared only once the item is gone, so a refused delete is retried at
    // the next launch.
    if (session) startBackgroundSignOut(*session, 1);
    const bool deleted = co_await deleteItem();
    if (!self) co_return;
    if (deleted) settings_->remove(QString::fromUtf16(signOutPendingKey));
  } else if (session && session->expiresAt() <= clock_->now()) {
    const bool deleted = co_await deleteItem();
    if (!self) co_return;
    if (!deleted) setPendingFlag(true);
    setLoginNotice(text(AccountCopy::sessionEnded));
  } else if (session) {
    // Only a readable, unexpired session with no pending sign-out restores signedIn, and the
    // service is not asked here.
    heldSession_ = session;
    setSignInSheetPresented(false);
    setLoginNotice(std::nullopt);
    setErrorText(std::nullopt);
    apply(GateEvent::launchResolved(GateState::signedIn(session->account())));
  }
  // Every path that reaches this line fulfils launched_, including the one where no item was
  // found; a gate destroyed mid-sequence returns earlier.
  launched_.setValue();
}

QCoro::Task<void> AccountGate::resume() {
  QPointer<AccountGate> self(this);
  co_await launched();
  if (!self) co_return;
  // Re-runs only when a read was deferred, the user is still a guest and no sign-in is running.
  if (!readDeferred_ || !isGuest() || busy_) co_return;
  // A fresh one-shot makes later operations wait for the new sequence.
  launched_ = OneShot<void>();
  co_await launchSequence();
}

QCoro::Task<bool> AccountGate::deleteItem() {
  try {
    co_await store_.remove();
    co_return true;
  } catch (...) {
    // Any failure, not only AccountStoreError, counts as not removed.
    co_return false;
  }
}

// MARK: - Sign-in

std::optional<std::int64_t> AccountGate::beginAttempt(const std::function<bool()> &checks) {
  // Refused while signed in or while another attempt runs. The error line is cleared before the
  // checks so they can set their own.
  if (state_.kind == GateState::Kind::signedIn || busy_) return std::nullopt;
  setErrorText(std::nullopt);
  if (!checks()) return std::nullopt;
  // The rate limit is checked after the input checks, so a bad e-mail still shows its own error
  // during the wait.
  if (isRateLimited()) {
    setErrorText(text(AccountCopy::errorTooMany));
    return std::nullopt;
  }
  setBusy(true);
  // The pre-incremented number names this attempt; any later increment, from a new attempt or a
  // dismissal, makes it stale.
  return ++signInAttempt_;
}

QCoro::Task<void> AccountGate::signIn(std::string email, std::string password) {
  QPointer<AccountGate> self(this);
  co_await launched();
  if (!self) co_return;
  const std::string trimmed = TextTrim::whitespaceAndNewlines(email);
  // beginAttempt calls the lambda synchronously, so the reference captures of trimmed and password
  // are still alive.
  const auto attempt = beginAttempt([&] {
    if (!AccountCopy::looksLikeEmail(trimmed)) {
      setErrorText(text(AccountCopy::errorBadEmail));
      return false;
    }
    if (password.empty()) {
      setErrorText(text(AccountCopy::errorNoPassword));
      return false;
    }
    return true;
  });
  if (!attempt) co_return;

  auto call = client_.signIn(trimmed, password);
  auto running = runAttempt(*attempt, std::move(call));
  co_await std::move(running);
}

QCoro::Task<void> AccountGate::signIn(std::string provider, Opener open) {
  QPointer<AccountGate> self(this);
  co_await launched();
  if (!self) co_return;
  // A provider sign-in has no input checks of its own.
  const auto attempt = beginAttempt([] { return true; });
  if (!attempt) co_return;

  auto call = providerCall(*attempt, std::move(provider), std::move(open));
  auto running = runAttempt(*attempt, std::move(call));
  co_await std::move(running);
}

QCoro::Task<void> AccountGate::runAttempt(std::int64_t attempt, QCoro::Task<GatewayAuthClient::SignIn> call) {
  QPointer<AccountGate> self(this);
  std::optional<GatewayAuthClient::SignIn> result;
  std::exception_ptr failure;
  try {
    result = co_await std::move(call);
  } catch (...) {
    // Failures are kept as an exception_ptr, so finishSignIn can decide by attempt number whether
    // to show them.
    failure = std::current_exception();
  }
  if (!self) co_return;
  auto finishing = finishSignIn(attempt, std::move(result), failure);
  co_await std::move(finishing);
  // After a dismissal `busy` was already cleared, and a newer attempt may own it.
  if (self && signInAttempt_ == attempt) setBusy(false);
}

QCoro::Task<GatewayAuthClient::SignIn> AccountGate::providerCall(std::int64_t attempt, std::string provider,
                                                                 Opener open) {
  QPointer<AccountGate> self(this);
  // The local copy of the client is used across the awaits, so the calls do not read client_
  // through this while suspended.
  const GatewayAuthClient client = client_;
  std::optional<GatewayAuthClient::ProviderConfig> config = co_await client.providerConfig();
  // An absent config, or a provider the service does not list, fails as unavailable before any
  // browser opens.
  if (!config || std::find(config->providers.begin(), config->providers.end(), provider) == config->providers.end()) {
    throw ProviderSignInError::unavailable();
  }
  // A local development server on 127.0.0.1 runs its auth server there too.
  std::optional<int> loopbackPort;
  if (client.baseURL().host() == u"127.0.0.1" && client.baseURL().port() != -1) loopbackPort = client.baseURL().port();
  std::string verifier = ProviderSignIn::randomToken();
  std::string state = ProviderSignIn::randomToken();
  const ProviderSignInRequest request =
      ProviderSignIn::makeRequest(config->supabaseURL, provider, std::move(verifier), std::move(state), loopbackPort);
  // A dismissal or a newer attempt during the config fetch ends here, before the browser opens;
  // CancelledError shows no text.
  if (!self || signInAttempt_ != attempt) throw CancelledError();

  auto cancel = std::make_shared<CancelSource>();
  // Kept in webSignIn_ so dismissSignInSheet can cancel the browser wait through this source.
  webSignIn_ = cancel;
  // A browser tab that is closed is never reported: the wait ends with the callback's window.
  // Running out cancels the opener, which stops waiting, so a late callback finds no one.
  const std::shared_ptr<Clock> clock = clock_;
  std::function<QCoro::Task<QUrl>(CancelToken)> opening = [open, request](CancelToken token) {
    return open(request, std::move(token));
  };
  // Races the opener against browserSignInWindow on the injected clock, and the cancel token lets
  // a dismissal end it early.
  auto racing = raceDeadline<QUrl>(std::move(opening), *clock, browserSignInWindow, cancel->token());
  DeadlineOutcome<QUrl> outcome = co_await std::move(racing);
  if (outcome.timedOut()) throw ProviderSignInError::notFinished();
  const QUrl callback = std::move(*outcome.value);
  const std::string code = ProviderSignIn::code(callback, request);
  // The code from the callback is exchanged together with the verifier made for this request.
  auto exchange = client.signInWithCode(code, request.verifier);
  GatewayAuthClient::SignIn signedIn = co_await std::move(exchange);
  co_return signedIn;
}

QCoro::Task<void> AccountGate::finishSignIn(std::int64_t attempt, std::optional<GatewayAuthClient::SignIn> result,
                                            std::exception_ptr failure) {
  QPointer<AccountGate> self(this);
  if (!result) {
    if (signInAttempt_ != attempt) co_return; // a late failure of an old attempt is dropped
    // Only the current attempt's failure reaches the user, and its cancel source is dropped
    // because the wait is over.
    failWith(failure);
    webSignIn_.reset();
    co_return;
  }
  const StoredSession session = result->session;
  // A success is kept only for the current attempt and only while not signed in; any other success
  // goes to the server sign-out below.
  if (signInAttempt_ == attempt && state_.kind != GateState::Kind::signedIn) {
    bool stored = true;
    try {
      // The session is written before the state changes, so this path reaches signedIn only with
      // the item stored.
      QByteArray data = session.encode();
      auto writing = store_.writeRaw(std::move(data));
      co_await std::move(writing);
    } catch (...) {
      stored = false;
    }
    if (!self) co_return;
    if (!stored) {
      // A session that could not be stored gets one server sign-out try.
      startBackgroundSignOut(session, 1);
      setErrorText(text(AccountCopy::errorNotFinished));
    } else {
      // Clears any pending sign-out flag and the rate limit, and marks the session as checked, so
      // validateOnce skips it in this process.
      settings_->remove(QString::fromUtf16(signOutPendingKey));
      setRetryUntil(std::nullopt);
      validated_ = true;
      heldSession_ = session;
      readDeferred_ = false;
      setSignInSheetPresented(false);
      setLoginNotice(std::nullopt);
      apply(GateEvent::signedIn(result->account));
    }
  } else {
    // A late answer of a stale attempt (or one while signed in): end that server session now.
    const GatewayAuthClient client = client_;
    // This sign-out is tried once and its answer is ignored.
    co_await client.signOut(session);
    if (!self) co_return;
  }
  // Only the current attempt may drop webSignIn_, since a newer attempt may have stored its own
  // source.
  if (signInAttempt_ == attempt) webSignIn_.reset();
}

void AccountGate::failWith(std::exception_ptr failure) {
  std::optional<double> rateLimited;
  auto line = failureText(failure, rateLimited);
  // Example: a 429 with Retry-After 30 sets retryUntil_ to now plus 30000 ms. A cancellation sets
  // no line.
  if (rateLimited) setRetryUntil(clock_->now() + rateLimitWait(rateLimited));
  if (line) setErrorText(std::move(line));
}

// MARK: - Sheet

void AccountGate::requestSignIn() {
  // Does nothing when signed in or already shown, so an error on the open sheet is kept.
  if (state_.kind == GateState::Kind::signedIn || signInSheetPresented_) return;
  setErrorText(std::nullopt);
  setSignInSheetPresented(true);
}

void AccountGate::dismissSignInSheet() {
  setSignInSheetPresented(false);
  // Bumping the attempt makes a running attempt stale: its failure is dropped and its late success
  // is signed out on the server.
  ++signInAttempt_;
  // std::exchange takes the source out of the member, so it is cancelled only once.
  if (auto cancel = std::exchange(webSignIn_, nullptr)) cancel->cancel();
  // busy is cleared here at once; runAttempt leaves it alone for the stale attempt.
  setBusy(false);
  setErrorText(std::nullopt);
}

void AccountGate::continueAsGuest() {
  dismissSignInSheet();
  // The guest choice moves the state only from login; in other states the reducer keeps it.
  apply(GateEvent::simple(GateEvent::Kind::guestChosen));
}

// MARK: - Sign-out and validation

QCoro::Task<void> AccountGate::signOut() {
  QPointer<AccountGate> self(this);
  co_await launched();
  if (!self || state_.kind != GateState::Kind::signedIn) co_return;
  // The held session is taken out so later code cannot reuse it.
  std::optional<StoredSession> session = std::exchange(heldSession_, std::nullopt);
  // The flag is set before the delete, so an interruption or a refused delete makes the next
  // launch finish the sign-out.
  setPendingFlag(true);
  const bool deleted = co_await deleteItem();
  if (!self) co_return;
  if (deleted) settings_->remove(QString::fromUtf16(signOutPendingKey));
  setErrorText(std::nullopt);
  setLoginNotice(std::nullopt);
  // The state moves to guest even when the keyring refused the delete.
  apply(GateEvent::simple(GateEvent::Kind::signedOut));
  // With the item still stored, the server sign-out gets three tries instead of one.
  if (session) startBackgroundSignOut(*session, deleted ? 1 : 3);
}

QCoro::Task<void> AccountGate::validateOnce() {
  QPointer<AccountGate> self(this);
  co_await launched();
  if (!self || validated_ || state_.kind != GateState::Kind::signedIn) co_return;
  // Marked before the first await, so a second call during the check returns at once and a failed
  // check is not retried in this process.
  validated_ = true;
  const AccountSummary shown = *state_.account;

  std::optional<StoredSession> session;
  try {
    session = co_await store_.read();
  } catch (...) {
    co_return;
  }
  // No item means nothing to check, and a keyring failure above ends the check quietly.
  if (!self || !session) co_return;

  std::optional<AccountSummary> me;
  try {
    const GatewayAuthClient client = client_;
    auto call = client.me(session);
    me = co_await std::move(call);
  } catch (...) {
    co_return; // a failed check changes nothing
  }
  // A sign-out or another account during the request makes the answer refer to a session no longer
  // shown, so it is dropped.
  if (!self || state_.kind != GateState::Kind::signedIn || state_.account->id != shown.id) co_return;

  std::optional<StoredSession> again;
  try {
    again = co_await store_.read();
  } catch (...) {
    co_return;
  }
  // The item must still hold the same token; otherwise the answer belongs to a replaced session.
  if (!self || !again || again->token() != session->token()) co_return;

  if (me && me->id == shown.id) {
    // A changed e-mail is written into the stored session, and meResult then refreshes the shown
    // summary.
    if (me->email != state_.account->email) {
      StoredSession updated = again->withEmail(me->email);
      try {
        // Replaced in place: a failed write leaves the stored session as it was.
        QByteArray data = updated.encode();
        auto writing = store_.writeRaw(std::move(data));
        co_await std::move(writing);
      } catch (...) {
      }
      if (!self) co_return;
      heldSession_ = updated;
    }
    apply(GateEvent::meResult(me));
  } else {
    // An absent answer or another account ends the session: notice, delete, then the reducer moves
    // to guest. A refused delete sets the flag for the next launch.
    heldSession_.reset();
    setLoginNotice(text(AccountCopy::sessionEnded));
    const bool deleted = co_await deleteItem();
    if (!self) co_return;
    if (!deleted) setPendingFlag(true);
    apply(GateEvent::meResult(me));
  }
}

void AccountGate::startBackgroundSignOut(StoredSession session, int attempts) {
  // Runs on its own; a newer one does not cancel an older one, and nothing awaits it.
  signOutInBackground(client_, std::move(session), attempts);
}

// MARK: - Properties

void AccountGate::apply(const GateEvent &event) { setState(GateReducer::next(state_, event)); }

// Each setter goes through assign, so an equal value emits no signal.
void AccountGate::setState(GateState value) { assign(state_, std::move(value), &AccountGate::stateChanged); }
void AccountGate::setSignInSheetPresented(bool value) {
  assign(signInSheetPresented_, value, &AccountGate::signInSheetPresentedChanged);
}
void AccountGate::setBusy(bool value) { assign(busy_, value, &AccountGate::busyChanged); }
void AccountGate::setErrorText(std::optional<std::string> value) {
  assign(errorText_, std::move(value), &AccountGate::errorTextChanged);
}
void AccountGate::setRetryUntil(std::optional<WallTime> value) {
  assign(retryUntil_, value, &AccountGate::retryUntilChanged);
}
void AccountGate::setLoginNotice(std::optional<std::string> value) {
  assign(loginNotice_, std::move(value), &AccountGate::loginNoticeChanged);
}

// The flag lives in the settings store, so it survives a restart.
void AccountGate::setPendingFlag(bool value) { settings_->setBool(QString::fromUtf16(signOutPendingKey), value); }

bool AccountGate::pendingFlag() const {
  // An unset flag reads as false.
  return settings_->boolValue(QString::fromUtf16(signOutPendingKey)).value_or(false);
}

} // namespace corvane
