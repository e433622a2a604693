#pragma once

// What a view needs to start a provider sign-in in the browser and to open the maker's pages:
// the application's callback registry (fed by the hand-off server), the opener that registers
// this executable as the callback scheme's handler before it opens a sign-in page, and the plain
// browser opener for other pages. The composition root makes one; views make a WebSignInSession
// from it per presentation.

#include "Auth/WebSignInSession.h"
#include "Platform/UrlOpener.h"

#include <QObject>
#include <QString>

#include <memory>

namespace corvane {

class MacWebSignIn : public QObject {
  Q_OBJECT

public:
  MacWebSignIn(std::shared_ptr<SignInCallbacks> callbacks, std::shared_ptr<UrlOpener> signInOpener,
               std::shared_ptr<UrlOpener> pageOpener, QObject *parent = nullptr);

  /// The real one for `executable` (this program's absolute path): sign-in pages go through
  /// SignInUrlOpener, other pages straight to the desktop's browser.
  static std::unique_ptr<MacWebSignIn> forExecutable(std::shared_ptr<SignInCallbacks> callbacks,
                                                     const QString &executable);

  const std::shared_ptr<SignInCallbacks> &callbacks() const { return callbacks_; }
  /// A new session over the sign-in opener and the callbacks.
  std::shared_ptr<WebSignInSession> makeSession() const;
  /// Opens a page that is not a sign-in; false when the browser could not be started.
  bool openPage(const QUrl &url) const;

private:
  std::shared_ptr<SignInCallbacks> callbacks_;
  std::shared_ptr<UrlOpener> signInOpener_;
  std::shared_ptr<UrlOpener> pageOpener_;
};

} // namespace corvane
