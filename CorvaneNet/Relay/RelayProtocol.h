#pragma once

// The pure values of the relay tunnel: request and response frames, the connection states the
// tunnel client publishes, the backoff between attempts and the client's construction errors.
//
// Every message on the tunnel is a small JSON frame wrapping one MCP JSON-RPC message. Frames and
// the bodies re-encoded inside them are written compact with sorted keys and every "/" escaped as
// "\/" (the relay's own JSON dialect, unlike the MCP envelopes).

#include "Models/JSONValue.h"
#include "Platform/Clock.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

/// Compact JSON text of `value` with sorted keys and forward slashes escaped. Throws
/// std::invalid_argument for a number that is not finite.
std::string relayJSON(const JSONValue &value);

namespace RelayFrame {

/// The longest frame identifier, in UTF-8 bytes.
inline constexpr std::size_t kMaxIDBytes = 128;

/// A decoded request frame.
struct Request {
  std::string id;
  /// The body object re-encoded (sorted keys, escaped slashes); not the received bytes.
  std::string body;
  /// True when the body has no member "id" (a null "id" counts as present).
  bool isNotification = false;

  bool operator==(const Request &) const = default;
};

/// Why a received message is not a usable request frame.
struct DecodeFailure {
  enum class Kind { unexpectedType, bodyNotObject, malformed, missingID, idTooLong };

  Kind kind = Kind::malformed;
  /// The received type text (`unexpectedType`) or the frame id (`bodyNotObject`); empty otherwise.
  std::string payload;

  static DecodeFailure unexpectedType(std::string type) { return {Kind::unexpectedType, std::move(type)}; }
  static DecodeFailure bodyNotObject(std::string id) { return {Kind::bodyNotObject, std::move(id)}; }
  static DecodeFailure malformed() { return {Kind::malformed, {}}; }
  static DecodeFailure missingID() { return {Kind::missingID, {}}; }
  static DecodeFailure idTooLong() { return {Kind::idTooLong, {}}; }

  /// The short text of the failure: the case name, and for `unexpectedType` the received type as a
  /// quoted string in parentheses, such as `unexpectedType("x")`.
  std::string text() const;

  bool operator==(const DecodeFailure &) const = default;
};

using DecodeResult = std::variant<Request, DecodeFailure>;

/// Reads and validates one received message. Never throws; every defect is one failure, checked
/// in the order: malformed, unexpectedType, missingID, idTooLong, bodyNotObject, then idTooLong
/// again for the body's own "id" (longer than `kMaxIDBytes` as a string, or as written JSON).
DecodeResult decodeRequest(std::string_view bytes);

/// The response frame {"body": reply, "id": id, "type": "res"} as text, or nothing when the reply
/// is not one JSON value or cannot be written.
std::optional<std::string> encodeResponse(std::string_view id, std::string_view reply);

/// A JSON-RPC error response answering `requestBody`: its "id" member when the body is an object
/// that has one (whatever its type), else a null id. Never fails.
std::string errorBody(std::string_view requestBody, std::int64_t code, std::string_view message);

/// The JSON-RPC error response with a null id answering a frame whose body is not an object.
std::string invalidRequestBody();

} // namespace RelayFrame

/// A connection state of the tunnel client.
struct RelayStatus {
  enum class Kind { connected, reconnecting, disconnected, connecting, stopped };

  Kind kind = Kind::disconnected;
  /// When the handshake completed (`connected`).
  WallTime since{};
  /// The number of the coming retry, from 1 (`reconnecting`).
  std::int64_t attempt = 0;
  /// When the coming retry starts (`reconnecting`).
  WallTime nextRetryAt{};

  static RelayStatus connected(WallTime since) { return {Kind::connected, since, 0, {}}; }
  static RelayStatus reconnecting(std::int64_t attempt, WallTime nextRetryAt) {
    return {Kind::reconnecting, {}, attempt, nextRetryAt};
  }
  static RelayStatus disconnected() { return {Kind::disconnected, {}, 0, {}}; }
  static RelayStatus connecting() { return {Kind::connecting, {}, 0, {}}; }
  static RelayStatus stopped() { return {Kind::stopped, {}, 0, {}}; }

  bool operator==(const RelayStatus &) const = default;
};

/// The wait between connection attempts: full jitter under an exponential ceiling.
struct RelayBackoffPolicy {
  /// Draws a value from the closed interval [low, high].
  using UniformDraw = std::function<double(double low, double high)>;

  double initialDelay = 1;
  double multiplier = 2;
  double maximumDelay = 60;
  /// A connection that stayed up at least this long resets the attempt count.
  double stableConnectionThreshold = 30;

  /// The application's policy: 1 s doubling up to 60 s, reset after 30 s up.
  static RelayBackoffPolicy standard() { return {}; }

  /// The smaller of initialDelay × multiplier^max(attempt − 1, 0) and maximumDelay (the maximum
  /// when the comparison is undefined).
  double ceiling(std::int64_t attempt) const;
  /// A draw from [0, ceiling]; 0 without calling the draw when the ceiling is not above zero.
  double delay(std::int64_t attempt, const UniformDraw &uniform) const;

  bool operator==(const RelayBackoffPolicy &) const = default;
};

/// A uniform draw from [low, high] taken from the system's secure random source.
double secureUniform(double low, double high);

/// Why a tunnel client could not be built or a handshake failed.
class RelayTunnelError : public std::exception {
public:
  enum class Kind { insecureURL, invalidHeartbeatInterval, handshakeTimedOut, socketClosed };

  explicit RelayTunnelError(Kind kind) : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  const char *what() const noexcept override;
  bool operator==(const RelayTunnelError &other) const noexcept { return kind_ == other.kind_; }

private:
  Kind kind_;
};

} // namespace corvane
