#pragma once

// The failure vocabulary of the provider clients and the HTTP transport: machine codes only. The
// routing engine compares these values and phrases what the user sees.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace corvane {

/// The URL-loading error numbers, defined once. The transport reports every connection failure
/// with one of these; `cancelled` never travels as `network` (it becomes `ProviderError::cancelled`).
namespace URLError {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
inline constexpr int userAuthenticationRequired = -1013;
inline constexpr int cannotDecodeContentData = -1016;
inline constexpr int cannotParseResponse = -1017;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
} // namespace URLError

class ProviderError : public std::exception {
public:
  enum class Kind { http, network, decoding, ttfbTimeout, cancelled };

  /// The server answered with a failure status (or a provider reported one treated as such).
  static ProviderError http(std::int64_t status, std::optional<double> retryAfter = std::nullopt,
                            std::optional<std::string> code = std::nullopt);
  /// The request failed to complete or the connection broke; `urlErrorCode` is a URLError number.
  static ProviderError network(int urlErrorCode);
  /// Refused locally, or the response is unusable.
  static ProviderError decoding(std::string code);
  static ProviderError ttfbTimeout();
  static ProviderError cancelled();

  /// A URL-loading error number as this vocabulary sees it: the cancelled number becomes
  /// `cancelled`, every other number `network`.
  static ProviderError fromURLError(int urlErrorCode);

  /// Any failure of the transport or of a task, in this vocabulary: a ProviderError unchanged, a
  /// cancellation as `cancelled`, anything else as `decoding` "invalid_response".
  static ProviderError fromTransport(std::exception_ptr error);

  Kind kind() const noexcept { return kind_; }
  /// `http`: the status.
  std::int64_t status() const noexcept { return status_; }
  /// `http`: the back-off seconds from the response, when it sent any.
  const std::optional<double> &retryAfter() const noexcept { return retryAfter_; }
  /// `http`: the optional code; `decoding`: the code (always present).
  const std::optional<std::string> &code() const noexcept { return code_; }
  /// `network`: the URLError number.
  int networkCode() const noexcept { return networkCode_; }

  /// The case name, for diagnostics.
  const char *what() const noexcept override;

  bool operator==(const ProviderError &other) const noexcept;

private:
  explicit ProviderError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::int64_t status_ = 0;
  std::optional<double> retryAfter_;
  std::optional<std::string> code_;
  int networkCode_ = 0;
};

} // namespace corvane
