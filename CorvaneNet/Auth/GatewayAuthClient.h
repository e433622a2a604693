#pragma once

// The client of the maker's account API (base path "/api"): e-mail and password sign-in, the code
// exchange of a provider sign-in, the provider sign-in configuration, "me" and sign-out. Sessions
// are cookies: the client keeps none and sends the stored one back in a hand-built "Cookie" field,
// only with "me" and "auth/signout". A request to one of the maker's gateway hosts must pass the
// egress rule (device-only) before anything is sent; answers are read whole up to 65,536 bytes.

#include "Auth/StoredSession.h"
#include "Net/EgressPolicy.h"
#include "Net/HTTPTransport.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

/// A failed account API call. Carries no user-facing text.
class GatewayAuthError : public std::exception {
public:
  enum class Kind { server, network, missingSessionCookie, egressRefused };

  /// The service answered with a status the operation does not accept, or an accepted answer was
  /// not readable.
  static GatewayAuthError server(std::int64_t status, std::optional<std::string> code = std::nullopt,
                                 std::optional<std::string> message = std::nullopt,
                                 std::optional<double> retryAfter = std::nullopt);
  /// The request failed on its way (a URLError number; URLError::unknown when none fits), or the
  /// answer was too large.
  static GatewayAuthError network(int urlErrorCode);
  static GatewayAuthError missingSessionCookie();
  static GatewayAuthError egressRefused();

  /// The `server` error of a refused answer: code and message from its error envelope
  /// ({"error": {"code", "message"}}), seconds from its "Retry-After" field.
  static GatewayAuthError from(std::int64_t status, const HTTPHeaders &headers, const QByteArray &body);

  Kind kind() const noexcept { return kind_; }
  std::int64_t status() const noexcept { return status_; }
  const std::optional<std::string> &code() const noexcept { return code_; }
  const std::optional<std::string> &message() const noexcept { return message_; }
  const std::optional<double> &retryAfter() const noexcept { return retryAfter_; }
  int networkCode() const noexcept { return networkCode_; }
  const char *what() const noexcept override;

  bool operator==(const GatewayAuthError &other) const noexcept;

private:
  explicit GatewayAuthError(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  std::int64_t status_ = 0;
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<double> retryAfter_;
  int networkCode_ = 0;
};

std::ostream &operator<<(std::ostream &out, const GatewayAuthError &error);

class GatewayAuthClient {
public:
  /// Where provider sign-in runs, as the service publishes it.
  struct ProviderConfig {
    QUrl supabaseURL;
    std::vector<std::string> providers;
    bool operator==(const ProviderConfig &) const = default;
  };

  /// An accepted sign-in: the session to store and the account it belongs to.
  struct SignIn {
    StoredSession session;
    AccountSummary account;
  };

  /// The largest answer body read.
  static constexpr qsizetype maxBodyBytes = 65'536;

  /// https://<account host>/api; empty when the build sets no account host (every call then fails
  /// with egressRefused and nothing is sent).
  static QUrl productionBaseURL();

  /// The production client: productionBaseURL(), the system clock, the build's egress rules.
  explicit GatewayAuthClient(std::shared_ptr<HTTPTransport> transport);
  /// A client for another base (tests, a local development server). `egress` defaults to the
  /// build's rules.
  GatewayAuthClient(std::shared_ptr<HTTPTransport> transport, QUrl baseURL, std::shared_ptr<Clock> clock,
                    std::shared_ptr<const EgressPolicy::Rules> egress = nullptr);

  const QUrl &baseURL() const;

  /// POST "auth/signin" {"email", "password"} (passed unchanged); accepts 200.
  QCoro::Task<SignIn> signIn(std::string email, std::string password) const;
  /// POST "auth/oauth" {"code", "code_verifier"}; accepts 200 and 201.
  QCoro::Task<SignIn> signInWithCode(std::string code, std::string verifier) const;
  /// GET "auth/oauth-config": absent when provider sign-in is off or has no usable address.
  QCoro::Task<std::optional<ProviderConfig>> providerConfig() const;
  /// GET "me", with the session's cookie when one is given: the account the service associates
  /// with it, absent when it answers without one.
  QCoro::Task<std::optional<AccountSummary>> me(std::optional<StoredSession> session) const;
  /// POST "auth/signout" with the session's cookie. Never throws: true only for a 200 answer.
  QCoro::Task<bool> signOut(StoredSession session) const;

  struct State;

private:
  std::shared_ptr<const State> state_;
};

} // namespace corvane
