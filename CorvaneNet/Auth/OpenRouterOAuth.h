#pragma once

// The client side of OpenRouter's PKCE flow (S256): the verifier and challenge, the authorization
// address the browser opens, the code read back from the callback address, and the exchange of
// code and verifier for an API key. Keeps no state; opens no browser and listens on no port.

#include "Net/HTTPTransport.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

class OpenRouterOAuthError : public std::exception {
public:
  enum class Kind { missingAuthorizationCode, missingKey };
  explicit OpenRouterOAuthError(Kind kind) noexcept : kind_(kind) {}
  static OpenRouterOAuthError missingAuthorizationCode() { return OpenRouterOAuthError(Kind::missingAuthorizationCode); }
  static OpenRouterOAuthError missingKey() { return OpenRouterOAuthError(Kind::missingKey); }
  Kind kind() const noexcept { return kind_; }
  const char *what() const noexcept override;
  bool operator==(const OpenRouterOAuthError &other) const noexcept { return kind_ == other.kind_; }

private:
  Kind kind_;
};

std::ostream &operator<<(std::ostream &out, const OpenRouterOAuthError &error);

struct OpenRouterOAuth {
  /// The largest exchange answer read.
  static constexpr qsizetype maxResponseBytes = 4'000'000;

  /// https://<host>/auth, the authorization page; the host is a build setting.
  static const QUrl &authorizeEndpoint();
  /// https://<host>/api/v1/auth/keys, the key exchange.
  static const QUrl &exchangeEndpoint();

  /// A new verifier (32 random bytes as 43 base64url characters) and its challenge.
  static std::pair<std::string, std::string> pkcePair();
  static std::string challenge(std::string_view verifier);

  /// The authorization page with the items callback_url, code_challenge and
  /// code_challenge_method=S256, in this order.
  static QUrl authorizeURL(const QUrl &callback, std::string_view challenge);

  /// The trimmed value of the callback's first "code" query item. Throws
  /// OpenRouterOAuthError::missingAuthorizationCode.
  static std::string parseCallbackCode(const QUrl &url);

  /// POSTs {"code", "code_verifier", "code_challenge_method": "S256"} to `endpoint` and returns the
  /// trimmed key. Throws the transport's ProviderError unchanged; ProviderError::decoding
  /// "response_too_large" beyond 4,000,000 bytes (before the status is judged); ProviderError::http
  /// for a status outside 200-299; DecodingError for a body without a string "key";
  /// OpenRouterOAuthError::missingKey for a blank key.
  static QCoro::Task<std::string> exchange(std::string code, std::string verifier,
                                           std::shared_ptr<HTTPTransport> transport, QUrl endpoint);
};

} // namespace corvane
