#pragma once

// Provider (Google) sign-in through the account service's auth server: the authorize request with
// a PKCE verifier and challenge and a random anti-forgery state, and the check of the "corvane:"
// callback URL that yields the one-time code. Pure functions apart from the random source.

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

/// One sign-in attempt's request.
struct ProviderSignInRequest {
  QUrl authorizeURL;
  /// Always "corvane".
  QString callbackScheme;
  /// The PKCE code verifier (43 characters); it leaves this computer only in the code exchange.
  std::string verifier;
  /// The anti-forgery state (43 characters); the callback must carry it back.
  std::string state;

  bool operator==(const ProviderSignInRequest &) const = default;
};

/// A failed provider sign-in. Carries no user-facing text but a refusal's reason.
class ProviderSignInError : public std::exception {
public:
  enum class Kind { refused, cancelled, unavailable, stateMismatch, missingCode, notFinished };

  /// The auth server reported an error; `reason` is its description, readable and at most 200
  /// characters.
  static ProviderSignInError refused(std::string reason) { return ProviderSignInError(Kind::refused, std::move(reason)); }
  static ProviderSignInError cancelled() { return ProviderSignInError(Kind::cancelled, {}); }
  static ProviderSignInError unavailable() { return ProviderSignInError(Kind::unavailable, {}); }
  static ProviderSignInError stateMismatch() { return ProviderSignInError(Kind::stateMismatch, {}); }
  static ProviderSignInError missingCode() { return ProviderSignInError(Kind::missingCode, {}); }
  /// The browser never came back: the wait for its callback ran out, or the screen that started
  /// the sign-in went away.
  static ProviderSignInError notFinished() { return ProviderSignInError(Kind::notFinished, {}); }

  Kind kind() const noexcept { return kind_; }
  const std::string &reason() const noexcept { return reason_; }
  const char *what() const noexcept override;

  bool operator==(const ProviderSignInError &other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
  ProviderSignInError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

std::ostream &operator<<(std::ostream &out, const ProviderSignInError &error);

struct ProviderSignIn {
  static constexpr std::string_view google = "google";
  static constexpr std::string_view callbackScheme = "corvane";
  static constexpr std::string_view callbackHost = "auth-callback";
  /// The longest refusal reason kept, in characters.
  static constexpr std::size_t maxReasonCharacters = 200;

  /// 32 bytes from libsodium's random source as unpadded base64url (43 characters).
  static std::string randomToken();
  /// The S256 challenge of a verifier (RFC 7636).
  static std::string challenge(std::string_view verifier);
  /// corvane://auth-callback?cv_state=<state>
  static QUrl redirectURL(std::string_view state);

  /// The authorize request at `supabaseURL` + "/auth/v1/authorize". `loopbackPort` is given only
  /// when the account API itself runs on 127.0.0.1 (local development): the auth server must then
  /// be http://127.0.0.1:<that port>; otherwise the address must pass the egress rule for sign-in
  /// pages. Throws ProviderSignInError::unavailable.
  static ProviderSignInRequest makeRequest(const QUrl &supabaseURL, std::string_view provider,
                                           std::string verifier, std::string state,
                                           std::optional<int> loopbackPort = std::nullopt);

  /// The code a callback URL carries for `request`. Throws stateMismatch (checked first),
  /// refused (the auth server's error), or missingCode.
  static std::string code(const QUrl &callbackURL, const ProviderSignInRequest &request);
  /// The same for a callback URL as text (as the browser hands it over).
  static std::string code(const QString &callbackURL, const ProviderSignInRequest &request);
};

} // namespace corvane
