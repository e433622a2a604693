/*
 * Connects the settings account card to an account gate and a browser sign-in session. Gate
 * signals are forwarded as the card's own. canSignIn is cached and recomputed when the gate's busy
 * flag or retry deadline changes, and once more by a timer just after the deadline. signIn runs
 * the gate's sign-in through the opener built by setWeb, and the session and deadline timer end
 * with the card.
 */
#include "Corvane/App/Settings/AccountCardState.h"

#include "Auth/AccountCopy.h"
#include "Auth/ProviderSignIn.h"
#include "Corvane/App/Settings/MacSubscription.h"
#include "Corvane/Design/DesktopUrlOpener.h"
#include "Workspace/MacShownText.h"

namespace corvane {

namespace {

QCoro::Task<void> signInWith(QPointer<AccountGate> gate, AccountGate::Opener opener) {
  // If the gate is already gone, the task ends at once.
  if (!gate) co_return;
  co_await gate->signIn(std::string(ProviderSignIn::google), std::move(opener));
}

UrlOpener &desktopOpener() {
  // One desktop opener, built on first use, serves every card that has no opener set.
  static DesktopUrlOpener opener;
  return opener;
}

} // namespace

AccountCardState::AccountCardState(QObject *parent) : QObject(parent), clock_(SystemClock::shared()) {}

AccountCardState::~AccountCardState() {
  if (deadline_) deadline_->cancel();
  // Leaving the page ends a sign-in it started that the browser never answered.
  if (session_) session_->abandon();
}

void AccountCardState::setGate(AccountGate *gate) {
  if (gate == gate_) return;
  // Every connection from the old gate to this card is dropped, including the lambdas.
  if (gate_) disconnect(gate_, nullptr, this, nullptr);
  gate_ = gate;
  if (gate_) {
    connect(gate_, &AccountGate::stateChanged, this, &AccountCardState::accountChanged);
    connect(gate_, &AccountGate::errorTextChanged, this, &AccountCardState::errorTextChanged);
    connect(gate_, &AccountGate::busyChanged, this, [this] {
      Q_EMIT busyChanged();
      updateCanSignIn();
    });
    connect(gate_, &AccountGate::retryUntilChanged, this, [this] {
      updateCanSignIn();
      watchDeadline();
    });
  }
  // All derived values may differ under a new gate, so every notification fires and the deadline
  // timer is re-armed.
  Q_EMIT gateChanged();
  Q_EMIT accountChanged();
  Q_EMIT errorTextChanged();
  Q_EMIT busyChanged();
  updateCanSignIn();
  watchDeadline();
}

bool AccountCardState::signedIn() const { return gate_ && gate_->account().has_value(); }

QString AccountCardState::emailLine() const {
  if (!gate_) return {};
  const auto account = gate_->account();
  if (!account) return {};
  return shownPrefix(AccountCopy::signedInAs(account->email));
}

QString AccountCardState::errorText() const {
  if (!gate_ || !gate_->errorText()) return {};
  return QString::fromStdString(*gate_->errorText());
}

bool AccountCardState::busy() const { return gate_ && gate_->busy(); }

bool AccountCardState::canDeleteAccount() { return AccountCopy::deleteAccountURL().has_value(); }

bool AccountCardState::canUpgrade() { return MacSubscription::upgradeURL().has_value(); }

void AccountCardState::updateCanSignIn() {
  const bool value = gate_ && !gate_->busy() && !gate_->isRateLimited();
  if (value == canSignIn_) return;
  canSignIn_ = value;
  Q_EMIT canSignInChanged();
}

void AccountCardState::watchDeadline() {
  if (deadline_) deadline_->cancel();
  deadline_.reset();
  if (!gate_ || !gate_->retryUntil()) return;
  // Example: a retry deadline 5 s away gives a wait of 5.2 s; a deadline already past schedules
  // nothing.
  const Duration wait = *gate_->retryUntil() - clock_->now() + std::chrono::milliseconds(200);
  if (wait <= Duration::zero()) return;
  deadline_ = std::make_unique<CancelSource>();
  recheckAfter(wait, deadline_->token());
}

QCoro::Task<void> AccountCardState::recheckAfter(Duration wait, CancelToken token) {
  QPointer<AccountCardState> self(this);
  const std::shared_ptr<Clock> clock = clock_;
  try {
    // The clock is held by a local shared_ptr, so a later setClock cannot free it mid-sleep; a
    // cancelled token ends the task without a recheck.
    co_await clock->sleep(wait, token);
  } catch (const CancelledError &) {
    co_return;
  }
  if (self) self->updateCanSignIn();
}

void AccountCardState::setWeb(MacWebSignIn *web) {
  if (web == web_) return;
  web_ = web;
  // The opener is reset on any session change, so an opener given through setOpener is replaced or
  // cleared here.
  opener_ = {};
  if (session_) session_->abandon();
  session_ = web ? web->makeSession() : nullptr;
  if (session_) {
    // The opener holds its own reference to the session.
    opener_ = [session = session_](ProviderSignInRequest request, CancelToken token) {
      return session->open(std::move(request), std::move(token));
    };
  }
  Q_EMIT webChanged();
}

void AccountCardState::signIn() {
  // The gate refuses a second attempt and a rate-limited one by itself.
  if (!gate_ || !opener_) return;
  signInWith(gate_, opener_);
}

void AccountCardState::signOut() {
  if (gate_) gate_->signOut();
}

void AccountCardState::openDeleteAccount() { open(AccountCopy::deleteAccountURL()); }

void AccountCardState::openUpgrade() { open(MacSubscription::upgradeURL()); }

void AccountCardState::open(const std::optional<QUrl> &url) {
  if (!url) return;
  (urlOpener_ ? *urlOpener_ : desktopOpener()).open(*url);
}

} // namespace corvane
