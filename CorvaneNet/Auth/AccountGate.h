#pragma once

// Whether the user of this computer is a guest or signed in to the maker's account service, and
// every account action: restoring the stored session at start-up, provider sign-in in the browser,
// e-mail and password sign-in, sign-out with a server sign-out that survives failures, one check
// of the session with the service per launch, and the client-side wait after a 429 answer.
// Lives on the main thread; every property notifies only when its value changes. Nothing here
// ever blocks the user: every failure ends in one line of text, or in none for a cancellation.

#include "Auth/AccountSessionStore.h"
#include "Auth/GatewayAuthClient.h"
#include "Auth/ProviderSignIn.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"
#include "Platform/SettingsStore.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace corvane {

enum class LoginReason { fresh, signedOut, sessionEnded };

/// The account state.
struct GateState {
  enum class Kind { login, signedIn, guest };

  Kind kind = Kind::guest;
  /// `login` only.
  LoginReason reason = LoginReason::fresh;
  /// `signedIn` only.
  std::optional<AccountSummary> account;

  static GateState login(LoginReason reason) { return {Kind::login, reason, std::nullopt}; }
  static GateState signedIn(AccountSummary account) { return {Kind::signedIn, LoginReason::fresh, std::move(account)}; }
  static GateState guest() { return {}; }

  bool isPassed() const { return kind != Kind::login; }
  bool operator==(const GateState &) const = default;
};

std::ostream &operator<<(std::ostream &out, const GateState &state);

struct GateEvent {
  enum class Kind { signedIn, meResult, launchResolved, guestChosen, signInRequested, signedOut, readDeferred };

  Kind kind;
  /// `signedIn` (always) and `meResult` (when the service named an account).
  std::optional<AccountSummary> summary;
  /// `launchResolved` only.
  std::optional<GateState> state;

  static GateEvent signedIn(AccountSummary s) { return {Kind::signedIn, std::move(s), std::nullopt}; }
  static GateEvent meResult(std::optional<AccountSummary> s) { return {Kind::meResult, std::move(s), std::nullopt}; }
  static GateEvent launchResolved(GateState s) { return {Kind::launchResolved, std::nullopt, std::move(s)}; }
  static GateEvent simple(Kind kind) { return {kind, std::nullopt, std::nullopt}; }
};

struct GateReducer {
  /// The transition function; every pair it does not list leaves the state unchanged.
  static GateState next(const GateState &state, const GateEvent &event);
};

class AccountGate : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signInSheetPresented READ signInSheetPresented NOTIFY signInSheetPresentedChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
  /// The pending server sign-out flag in the settings store.
  static constexpr const char16_t *signOutPendingKey = u"cv.account.signOutPending.v1";

  /// Opens the browser for a provider sign-in and returns the callback URL (WebSignInSession::open).
  using Opener = std::function<QCoro::Task<QUrl>(ProviderSignInRequest, CancelToken)>;

  /// How long a provider sign-in waits for the browser's callback before it ends as not finished.
  static constexpr std::chrono::seconds browserSignInWindow{180};

  /// Starts the launch sequence at once, as a task; every operation awaits its end first.
  AccountGate(AccountSessionStore store, GatewayAuthClient client, std::shared_ptr<SettingsStore> settings,
              std::shared_ptr<Clock> clock, QObject *parent = nullptr);

  /// The production gate: the real transport, the keyring store "ai.corvane.account", the
  /// settings file and the system clock.
  static std::unique_ptr<AccountGate> live(QObject *parent = nullptr);

  // Observed properties.
  const GateState &state() const { return state_; }
  bool signInSheetPresented() const { return signInSheetPresented_; }
  bool busy() const { return busy_; }
  const std::optional<std::string> &errorText() const { return errorText_; }
  const std::optional<WallTime> &retryUntil() const { return retryUntil_; }
  const std::optional<std::string> &loginNotice() const { return loginNotice_; }

  // Derived.
  std::optional<AccountSummary> account() const { return state_.account; }
  bool isGuest() const { return state_.kind == GateState::Kind::guest; }
  bool isPassed() const { return state_.isPassed(); }
  /// Recomputed at every read: nothing notifies when the instant passes.
  bool isRateLimited() const;
  /// The scope of local chat history; signing in or out does not change it.
  static QString currentScopeID() { return QStringLiteral("local"); }

  /// Finishes when the launch sequence has ended.
  QCoro::Task<void> launched() const;

  /// Runs the launch sequence again when a read was deferred (nothing in this system defers one).
  QCoro::Task<void> resume();
  /// One check of the session with the service per process.
  QCoro::Task<void> validateOnce();
  Q_INVOKABLE void requestSignIn();
  Q_INVOKABLE void dismissSignInSheet();
  void continueAsGuest();
  QCoro::Task<void> signIn(std::string email, std::string password);
  QCoro::Task<void> signIn(std::string provider, Opener open);
  QCoro::Task<void> signOut();

Q_SIGNALS:
  void stateChanged();
  void signInSheetPresentedChanged();
  void busyChanged();
  void errorTextChanged();
  void retryUntilChanged();
  void loginNoticeChanged();

private:
  QCoro::Task<void> launchSequence();
  /// The common start of both sign-ins: the number of the new attempt, or absent when refused.
  /// `checks` runs the operation's own checks (false refuses).
  std::optional<std::int64_t> beginAttempt(const std::function<bool()> &checks);
  /// Awaits an attempt's call, then its finishing step.
  QCoro::Task<void> runAttempt(std::int64_t attempt, QCoro::Task<GatewayAuthClient::SignIn> call);
  QCoro::Task<GatewayAuthClient::SignIn> providerCall(std::int64_t attempt, std::string provider, Opener open);
  QCoro::Task<void> finishSignIn(std::int64_t attempt, std::optional<GatewayAuthClient::SignIn> result,
                                 std::exception_ptr failure);
  /// Removes the stored item; false when the keyring refused.
  QCoro::Task<bool> deleteItem();
  void startBackgroundSignOut(StoredSession session, int attempts);
  void apply(const GateEvent &event);
  void failWith(std::exception_ptr failure);

  /// Writes a property and notifies only when the value changes.
  template <typename T>
  void assign(T &field, T value, void (AccountGate::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }
  void setState(GateState value);
  void setSignInSheetPresented(bool value);
  void setBusy(bool value);
  void setErrorText(std::optional<std::string> value);
  void setRetryUntil(std::optional<WallTime> value);
  void setLoginNotice(std::optional<std::string> value);
  void setPendingFlag(bool value);
  bool pendingFlag() const;

  AccountSessionStore store_;
  GatewayAuthClient client_;
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<Clock> clock_;

  GateState state_ = GateState::guest();
  bool signInSheetPresented_ = false;
  bool busy_ = false;
  std::optional<std::string> errorText_;
  std::optional<WallTime> retryUntil_;
  std::optional<std::string> loginNotice_;

  OneShot<void> launched_;
  bool readDeferred_ = false;
  bool validated_ = false;
  std::int64_t signInAttempt_ = 0;
  std::shared_ptr<CancelSource> webSignIn_;
  std::optional<StoredSession> heldSession_;
};

} // namespace corvane
