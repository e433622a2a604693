#pragma once

// What the sign-in sheet keeps while it is shown: its browser sign-in session, the wait for the
// end of a rate-limit deadline and the counter that the wait moves, and the gate's lines as the
// sheet shows them. Everything else is the account gate's; the sheet reads it through here and
// calls the gate's two operations. A new presentation makes a new state.

#include "Auth/AccountGate.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/MacWebSignIn.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

#include <memory>

namespace corvane {

class SignInSheetState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AccountGate *gate READ gate WRITE setGate NOTIFY gateChanged FINAL)
  /// The application's browser sign-in; without it Google sign-in fails as unavailable.
  Q_PROPERTY(corvane::MacWebSignIn *web READ web WRITE setWeb NOTIFY webChanged FINAL)
  /// The gate's failure line, cleaned for display; empty for none.
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
  /// The gate's notice, cleaned for display; empty for none.
  Q_PROPERTY(QString loginNotice READ loginNotice NOTIFY loginNoticeChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
  /// Neither busy nor rate limited, as of the last change or tick.
  Q_PROPERTY(bool googleEnabled READ googleEnabled NOTIFY googleEnabledChanged FINAL)
  /// One more each time a rate-limit wait ends or is replaced.
  Q_PROPERTY(int waitTick READ waitTick NOTIFY waitTickChanged FINAL)
  /// Whether a rate-limit wait is running.
  Q_PROPERTY(bool waiting READ waiting NOTIFY waitTickChanged FINAL)

public:
  /// The longest text from outside the sheet shows, in characters, before "…".
  static constexpr int maxOutsideTextLength = 500;
  /// Added to the time left before the deadline, so the first read after the wait is past it.
  static constexpr std::chrono::milliseconds waitMargin{200};

  explicit SignInSheetState(QObject *parent = nullptr);
  ~SignInSheetState() override;

  AccountGate *gate() const { return gate_; }
  void setGate(AccountGate *gate);
  MacWebSignIn *web() const { return web_; }
  void setWeb(MacWebSignIn *web);

  /// The clock that the wait reads the deadline against and sleeps on: the system clock unless
  /// a test gives the gate's own.
  void setClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }

  QString errorText() const { return errorText_; }
  QString loginNotice() const { return loginNotice_; }
  bool busy() const { return gate_ && gate_->busy(); }
  bool googleEnabled() const { return googleEnabled_; }
  int waitTick() const { return waitTick_; }
  bool waiting() const { return static_cast<bool>(wait_); }

  /// Starts a Google sign-in at the gate, unless an attempt runs or the gate asks to wait.
  Q_INVOKABLE void signInWithGoogle();
  /// The address of one of the maker's pages ("requestInvite", "haveInvite", "privacy",
  /// "terms"); empty when this build sets none.
  Q_INVOKABLE QString pageAddress(const QString &page) const;
  /// Opens that page in the browser; false when there is none or the browser could not start.
  Q_INVOKABLE bool openPage(const QString &page);

  /// Text from outside shown on one line of the sheet: control characters as spaces, cut after
  /// maxOutsideTextLength characters with "…".
  static QString displayText(const QString &text);

Q_SIGNALS:
  void gateChanged();
  void webChanged();
  void errorTextChanged();
  void loginNoticeChanged();
  void busyChanged();
  void googleEnabledChanged();
  void waitTickChanged();

private:
  struct Wait;

  void readErrorText();
  void readLoginNotice();
  void readGoogleEnabled();
  /// Ends the running wait (counting a tick) and starts one for the gate's deadline, if any.
  void restartWait();
  void endWait(const std::shared_ptr<Wait> &wait);
  void tick();

  QPointer<AccountGate> gate_;
  QPointer<MacWebSignIn> web_;
  std::shared_ptr<WebSignInSession> session_;
  std::shared_ptr<Clock> clock_;
  QString errorText_;
  QString loginNotice_;
  bool googleEnabled_ = false;
  int waitTick_ = 0;
  std::shared_ptr<Wait> wait_;
  QMetaObject::Connection connections_[4];
};

} // namespace corvane
