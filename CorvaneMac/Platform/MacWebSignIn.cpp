/*
 * Assembles what web sign-in needs: the callback registry, a sign-in opener and a page opener.
 * `forExecutable` wires both openers to one desktop browser, and every session made here shares
 * the sign-in opener and the callbacks.
 */
#include "Platform/MacWebSignIn.h"

#include "Corvane/Design/DesktopUrlOpener.h"
#include "Platform/SignInUrlOpener.h"

namespace corvane {

namespace {

/// The sign-in opener over a browser it shares with the page opener.
class SharedBrowserSignInOpener final : public UrlOpener {
public:
  // `browser_` is declared before `opener_`, so it is set first and the raw pointer given to
  // SignInUrlOpener points to a live object. Holding the shared_ptr here keeps that browser alive
  // as long as this opener.
  SharedBrowserSignInOpener(const QString &executable, std::shared_ptr<UrlOpener> browser)
      : browser_(std::move(browser)), opener_(executable, {}, browser_.get()) {}
  QCoro::Task<bool> prepare() override { return opener_.prepare(); }
  bool open(const QUrl &url) override { return opener_.open(url); }

private:
  std::shared_ptr<UrlOpener> browser_;
  SignInUrlOpener opener_;
};

} // namespace

MacWebSignIn::MacWebSignIn(std::shared_ptr<SignInCallbacks> callbacks, std::shared_ptr<UrlOpener> signInOpener,
                           std::shared_ptr<UrlOpener> pageOpener, QObject *parent)
    : QObject(parent), callbacks_(std::move(callbacks)), signInOpener_(std::move(signInOpener)),
      pageOpener_(std::move(pageOpener)) {}

std::unique_ptr<MacWebSignIn> MacWebSignIn::forExecutable(std::shared_ptr<SignInCallbacks> callbacks,
                                                          const QString &executable) {
  auto browser = std::make_shared<DesktopUrlOpener>();
  return std::make_unique<MacWebSignIn>(std::move(callbacks),
                                        std::make_shared<SharedBrowserSignInOpener>(executable, browser), browser);
}

std::shared_ptr<WebSignInSession> MacWebSignIn::makeSession() const {
  return std::make_shared<WebSignInSession>(signInOpener_, callbacks_);
}

// A missing page opener counts as a failure to open and returns false.
bool MacWebSignIn::openPage(const QUrl &url) const { return pageOpener_ && pageOpener_->open(url); }

} // namespace corvane
