#pragma once

// The account card of the settings page over the account gate: which branch it shows, its lines,
// whether "Continue with Google" may be pressed, and its four actions. The gate's rate limit is
// read again just after its deadline, so the button comes back on its own even when nothing
// else redraws the card. A browser sign-in started here that is still waiting when the card goes
// (the page is left) ends as not finished. Pages open only at the fixed addresses of the maker's web application;
// a build without one opens nothing.

#include "Auth/AccountGate.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/MacWebSignIn.h"
#include "Platform/UrlOpener.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace corvane {

class AccountCardState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The window's gate; none gives the guest card with sign-in off.
  Q_PROPERTY(corvane::AccountGate *gate READ gate WRITE setGate NOTIFY gateChanged FINAL)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged FINAL)
  /// "Signed in as <address>", or "Signed in" without a usable address.
  Q_PROPERTY(QString emailLine READ emailLine NOTIFY accountChanged FINAL)
  /// The gate's last sign-in failure; empty for none.
  Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
  /// A gate that is neither busy nor waiting out a rate limit.
  Q_PROPERTY(bool canSignIn READ canSignIn NOTIFY canSignInChanged FINAL)
  Q_PROPERTY(bool canDeleteAccount READ canDeleteAccount CONSTANT FINAL)
  Q_PROPERTY(bool canUpgrade READ canUpgrade CONSTANT FINAL)
  /// The application's browser sign-in; "Continue with Google" opens its session's page.
  Q_PROPERTY(corvane::MacWebSignIn *web READ web WRITE setWeb NOTIFY webChanged FINAL)

public:
  explicit AccountCardState(QObject *parent = nullptr);
  ~AccountCardState() override;

  AccountGate *gate() const { return gate_; }
  void setGate(AccountGate *gate);
  /// What shows the provider's page and returns the callback address.
  void setOpener(AccountGate::Opener opener) { opener_ = std::move(opener); }
  MacWebSignIn *web() const { return web_; }
  /// Makes the card's sign-in session over `web` and opens through it (none: sign-in does nothing).
  void setWeb(MacWebSignIn *web);
  /// The clock that times the rate limit's deadline (the system clock by default).
  void setClock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }
  /// Where pages are opened (the desktop's browser by default).
  void setUrlOpener(UrlOpener *opener) { urlOpener_ = opener; }

  bool signedIn() const;
  QString emailLine() const;
  QString errorText() const;
  bool busy() const;
  bool canSignIn() const { return canSignIn_; }
  static bool canDeleteAccount();
  static bool canUpgrade();

  /// Starts a Google sign-in through the opener; the outcome lands in the gate.
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void openDeleteAccount();
  Q_INVOKABLE void openUpgrade();

Q_SIGNALS:
  void gateChanged();
  void accountChanged();
  void errorTextChanged();
  void busyChanged();
  void canSignInChanged();
  void webChanged();

private:
  void updateCanSignIn();
  /// Reads the rate limit again 0.2 s after the gate's deadline.
  void watchDeadline();
  QCoro::Task<void> recheckAfter(Duration wait, CancelToken token);
  void open(const std::optional<QUrl> &url);

  QPointer<AccountGate> gate_;
  AccountGate::Opener opener_;
  QPointer<MacWebSignIn> web_;
  /// The card's browser sign-in session, abandoned with the card.
  std::shared_ptr<WebSignInSession> session_;
  std::shared_ptr<Clock> clock_;
  UrlOpener *urlOpener_ = nullptr;
  bool canSignIn_ = false;
  std::unique_ptr<CancelSource> deadline_;
};

} // namespace corvane
