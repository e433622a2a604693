/*
 * Runs one sign-in as a coroutine: a local loopback listener, a PKCE pair, the authorization page
 * in the browser, the wait for the callback, and the code exchange for a key. `ClosesOnExit` lives
 * in the coroutine frame, so the listener's `close` runs on return, on any throw, and when the
 * task is destroyed mid-wait.
 */
#include "Plans/MacOpenRouterSignIn.h"

#include "Auth/OpenRouterOAuth.h"
#include "Plans/MacLoopbackCallbackServer.h"

namespace corvane {

namespace {

/// Closes the listener when the sign-in ends, whichever way it ends.
struct ClosesOnExit {
  MacLoopbackCallbackServer &server;
  ~ClosesOnExit() { server.close(); }
};

} // namespace

QCoro::Task<std::string> MacOpenRouterSignIn::run(std::shared_ptr<HTTPTransport> transport, double timeout,
                                                  std::shared_ptr<UrlOpener> opener) {
  return run(std::move(transport), timeout, std::move(opener), OpenRouterOAuth::exchangeEndpoint());
}

QCoro::Task<std::string> MacOpenRouterSignIn::run(std::shared_ptr<HTTPTransport> transport, double timeout,
                                                  std::shared_ptr<UrlOpener> opener, QUrl exchangeEndpoint) {
  MacLoopbackCallbackServer server;
  ClosesOnExit closing{server};
  const quint16 port = server.start();
  // The pair's second half goes into the browser address; the first half is kept for the exchange.
  const std::pair<std::string, std::string> pkce = OpenRouterOAuth::pkcePair();

  // The browser is sent back to "localhost"; the listener answers on both loopback addresses.
  const QUrl callback(QStringLiteral("http://localhost:%1/callback").arg(port), QUrl::StrictMode);
  if (!callback.isValid()) throw OpenRouterOAuthError::missingAuthorizationCode();
  // With no opener nothing is shown, and the wait below runs until a callback arrives or the
  // timeout passes.
  if (opener) opener->open(OpenRouterOAuth::authorizeURL(callback, pkce.second));

  auto waiting = server.waitForCallback(timeout);
  const QUrl url = co_await waiting;
  std::string code = OpenRouterOAuth::parseCallbackCode(url);
  auto exchanging = OpenRouterOAuth::exchange(std::move(code), pkce.first, std::move(transport), std::move(exchangeEndpoint));
  std::string key = co_await exchanging;
  co_return key;
}

} // namespace corvane
