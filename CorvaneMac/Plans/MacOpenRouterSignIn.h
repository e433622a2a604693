#pragma once

// The whole OpenRouter sign-in: a loopback callback listener, a PKCE pair, the authorization page
// in the browser, the wait for the callback, and the exchange of its code for an API key.

#include "Net/HTTPTransport.h"
#include "Platform/UrlOpener.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <memory>
#include <string>

namespace corvane {

struct MacOpenRouterSignIn {
  /// Returns the key. Throws the listener's ListenError or Failure (timedOut after `timeout`
  /// seconds), OpenRouterOAuthError::missingAuthorizationCode for a callback without a code, or
  /// what the exchange with `exchangeEndpoint` throws. The listener is closed on every path.
  /// Whether the browser opened is not tested.
  static QCoro::Task<std::string> run(std::shared_ptr<HTTPTransport> transport, double timeout,
                                      std::shared_ptr<UrlOpener> opener, QUrl exchangeEndpoint);
  /// The same against OpenRouter's own exchange endpoint.
  static QCoro::Task<std::string> run(std::shared_ptr<HTTPTransport> transport, double timeout,
                                      std::shared_ptr<UrlOpener> opener);
};

} // namespace corvane
