/*
 * Mirrors an AccountGate into properties the sheet can show. setGate connects four gate signals
 * and re-reads the error text, notice and enabled state, then restarts the rate-limit wait. The
 * wait is a cancellable sleep on the clock until the gate's deadline plus a margin, and its end
 * bumps waitTick and re-reads googleEnabled. setWeb replaces the browser session that a Google
 * sign-in hands to the gate. The destructor cancels the wait and abandons the session.
 */
#include "Corvane/App/SignIn/SignInSheetState.h"

#include "Auth/AccountCopy.h"
#include "Auth/ProviderSignIn.h"

#include <QChar>

#include <algorithm>
#include <functional>

namespace corvane {

// The shared pointer to a wait identifies it, so a sleep that ends after its wait was replaced is
// ignored in endWait.
struct SignInSheetState::Wait {
  CancelSource cancel;
};

namespace {

/// Sleeps `duration` on `clock`, then calls `ended`; a cancelled sleep calls nothing.
QCoro::Task<void> sleepThen(std::shared_ptr<Clock> clock, Duration duration, CancelToken token,
                            std::function<void()> ended) {
  // Any failure of the sleep, cancellation included, is swallowed, so `ended` runs only after a
  // full sleep.
  try {
    co_await clock->sleep(duration, std::move(token));
  } catch (...) {
    co_return;
  }
  ended();
}

QCoro::Task<QUrl> unavailableOpen() {
  // The exception leaves through the task, so whoever awaits the opener sees the unavailable
  // error; the trailing co_return only makes this a coroutine.
  throw ProviderSignInError::unavailable();
  co_return QUrl();
}

// Names match exactly and case-sensitively; any other name gives none.
std::optional<QUrl> pageURL(const QString &page) {
  if (page == QLatin1String("requestInvite")) return AccountCopy::requestInviteURL();
  if (page == QLatin1String("haveInvite")) return AccountCopy::haveInviteURL();
  if (page == QLatin1String("privacy")) return AccountCopy::privacyURL();
  if (page == QLatin1String("terms")) return AccountCopy::termsURL();
  return std::nullopt;
}

// No text gives an empty string, which the properties read as no line.
QString shown(const std::optional<std::string> &text) {
  return text ? SignInSheetState::displayText(QString::fromStdString(*text)) : QString();
}

} // namespace

SignInSheetState::SignInSheetState(QObject *parent) : QObject(parent), clock_(SystemClock::shared()) {}

SignInSheetState::~SignInSheetState() {
  if (wait_) wait_->cancel.cancel();
  // A sign-in this sheet started that is still waiting for the browser ends with the sheet.
  if (session_) session_->abandon();
}

void SignInSheetState::setGate(AccountGate *gate) {
  if (gate == gate_) return;
  // Dropping the old connections first keeps a replaced gate's signals from reaching this sheet.
  for (auto &connection : connections_) disconnect(connection);
  gate_ = gate;
  if (gate) {
    connections_[0] = connect(gate, &AccountGate::errorTextChanged, this, &SignInSheetState::readErrorText);
    connections_[1] = connect(gate, &AccountGate::loginNoticeChanged, this, &SignInSheetState::readLoginNotice);
    connections_[2] = connect(gate, &AccountGate::retryUntilChanged, this, [this] {
      restartWait();
      readGoogleEnabled();
    });
    connections_[3] = connect(gate, &AccountGate::busyChanged, this, [this] {
      Q_EMIT busyChanged();
      readGoogleEnabled();
    });
  }
  // Everything is re-read even for a null gate: the lines go empty, Google is disabled and any
  // running wait ends with a tick.
  Q_EMIT gateChanged();
  Q_EMIT busyChanged();
  readErrorText();
  readLoginNotice();
  readGoogleEnabled();
  restartWait();
}

void SignInSheetState::setWeb(MacWebSignIn *web) {
  if (web == web_) return;
  web_ = web;
  // The old session is abandoned, ending a sign-in still waiting on the old browser; a null web
  // leaves no session, so Google sign-in fails as unavailable.
  if (session_) session_->abandon();
  session_ = web ? web->makeSession() : nullptr;
  Q_EMIT webChanged();
}

void SignInSheetState::readErrorText() {
  QString text = gate_ ? shown(gate_->errorText()) : QString();
  if (text == errorText_) return;
  errorText_ = std::move(text);
  Q_EMIT errorTextChanged();
}

void SignInSheetState::readLoginNotice() {
  QString text = gate_ ? shown(gate_->loginNotice()) : QString();
  if (text == loginNotice_) return;
  loginNotice_ = std::move(text);
  Q_EMIT loginNoticeChanged();
}

void SignInSheetState::readGoogleEnabled() {
  const bool enabled = gate_ && !gate_->busy() && !gate_->isRateLimited();
  if (enabled == googleEnabled_) return;
  googleEnabled_ = enabled;
  Q_EMIT googleEnabledChanged();
}

void SignInSheetState::restartWait() {
  if (wait_) {
    wait_->cancel.cancel();
    wait_.reset();
    // The tick makes `waiting` read false even when no new wait follows.
    tick();
  }
  if (!gate_ || !gate_->retryUntil()) return;
  // A deadline already past clamps to zero, so the sleep is just the 200 ms margin; a deadline 3 s
  // ahead sleeps 3.2 s.
  const Duration left = std::max(Duration::zero(), Duration(*gate_->retryUntil() - clock_->now()));
  auto wait = std::make_shared<Wait>();
  wait_ = wait;
  // The guard stops a sleep that outlives the sheet from touching it, and the captured wait is
  // compared in endWait.
  QPointer<SignInSheetState> self(this);
  sleepThen(clock_, left + waitMargin, wait->cancel.token(), [self, wait] {
    if (self) self->endWait(wait);
  });
}

void SignInSheetState::endWait(const std::shared_ptr<Wait> &wait) {
  if (wait != wait_) return;
  wait_.reset();
  tick();
}

void SignInSheetState::tick() {
  ++waitTick_;
  Q_EMIT waitTickChanged();
  readGoogleEnabled();
}

void SignInSheetState::signInWithGoogle() {
  if (!gate_ || gate_->busy() || gate_->isRateLimited()) return;
  // The opener keeps the session current at the call, so a later setWeb does not swap it out of a
  // running attempt.
  AccountGate::Opener opener = [session = session_](ProviderSignInRequest request, CancelToken token) {
    return session ? session->open(std::move(request), std::move(token)) : unavailableOpen();
  };
  // The outcome lands in the gate's values, which the sheet shows.
  gate_->signIn(std::string(ProviderSignIn::google), std::move(opener));
}

QString SignInSheetState::pageAddress(const QString &page) const {
  const auto url = pageURL(page);
  return url ? url->toString() : QString();
}

bool SignInSheetState::openPage(const QString &page) {
  const auto url = pageURL(page);
  return url && web_ && web_->openPage(*url);
}

// Characters are counted as code points, a surrogate pair as one. With 501 characters the first
// 500 are kept and "…" is added, while exactly 500 gives no "…" because the loop ends first. The
// reserve allows two units per character plus the ellipsis.
QString SignInSheetState::displayText(const QString &text) {
  QString out;
  out.reserve(std::min<qsizetype>(text.size(), maxOutsideTextLength * 2) + 1);
  int characters = 0;
  for (qsizetype at = 0; at < text.size();) {
    if (characters == maxOutsideTextLength) {
      out += QChar(0x2026);
      break;
    }
    char32_t c = text.at(at).unicode();
    qsizetype units = 1;
    // A lone surrogate counts as one character and is copied unchanged.
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
      units = 2;
    }
    // Control characters such as newline and tab become spaces, so the text stays on one line.
    if (QChar::category(c) == QChar::Other_Control) {
      out += u' ';
    } else {
      out += QStringView(text).mid(at, units);
    }
    at += units;
    ++characters;
  }
  return out;
}

} // namespace corvane
