#include "Relay/RelayProtocol.h"

#include <sodium.h>

#include <cmath>
#include <stdexcept>

namespace corvane {

std::string relayJSON(const JSONValue &value) {
  const std::string compact = dumpJSON(value.toJSON());
  // In JSON text a "/" can only stand inside a string, so escaping every one is exact.
  std::string escaped;
  escaped.reserve(compact.size() + 8);
  for (const char c : compact) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

// Reads one JSON value from outside; nothing for bytes that are not exactly one JSON value.
std::optional<JSONValue> parseValue(std::string_view bytes) {
  try {
    return JSONValue::fromJSON(parseJSON(bytes));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The JSON-RPC 2.0 error response, keys sorted: {"error":{"code","message"},"id","jsonrpc"}.
std::string jsonRPCFailure(JSONValue id, std::int64_t code, std::string_view message) {
  JSONValue::Object error{{"code", JSONValue(code)}, {"message", JSONValue(std::string(message))}};
  JSONValue::Object envelope{{"error", JSONValue(std::move(error))}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
  return dumpJSON(JSONValue(std::move(envelope)).toJSON());
}

} // namespace

namespace RelayFrame {

std::string DecodeFailure::text() const {
  switch (kind) {
  case Kind::unexpectedType: {
    std::string quoted = "unexpectedType(\"";
    for (const char c : payload) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\")";
  }
  case Kind::bodyNotObject: return "bodyNotObject";
  case Kind::malformed: return "malformed";
  case Kind::missingID: return "missingID";
  case Kind::idTooLong: return "idTooLong";
  }
  return "malformed";
}

DecodeResult decodeRequest(std::string_view bytes) {
  const auto frame = parseValue(bytes);
  const auto *members = frame ? frame->asObject() : nullptr;
  if (!members) return DecodeFailure::malformed();
  const auto member = [members](const char *key) -> const JSONValue * {
    const auto it = members->find(key);
    return it == members->end() || it->second.isNull() ? nullptr : &it->second;
  };

  const auto typeIt = members->find("type");
  const auto *type = typeIt == members->end() ? nullptr : typeIt->second.asString();
  if (!type) return DecodeFailure::malformed();
  if (*type != "req") return DecodeFailure::unexpectedType(*type);

  const auto *idValue = member("id");
  const auto *id = idValue ? idValue->asString() : nullptr;
  if (!id || id->empty()) return DecodeFailure::missingID();
  if (id->size() > kMaxIDBytes) return DecodeFailure::idTooLong();

  const auto *bodyValue = member("body");
  const auto *body = bodyValue ? bodyValue->asObject() : nullptr;
  if (!body) return DecodeFailure::bodyNotObject(*id);
  Request request;
  try {
    request.body = relayJSON(*bodyValue);
  } catch (const std::exception &) {
    return DecodeFailure::bodyNotObject(*id);
  }
  request.id = *id;
  request.isNotification = !body->contains("id");
  return request;
}

std::optional<std::string> encodeResponse(std::string_view id, std::string_view reply) {
  auto value = parseValue(reply);
  if (!value) return std::nullopt;
  JSONValue::Object frame{{"body", std::move(*value)}, {"id", JSONValue(std::string(id))}, {"type", "res"}};
  try {
    return relayJSON(JSONValue(std::move(frame)));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::string errorBody(std::string_view requestBody, std::int64_t code, std::string_view message) {
  JSONValue id;
  if (const auto body = parseValue(requestBody); body && body->asObject()) {
    if (const auto it = body->asObject()->find("id"); it != body->asObject()->end()) id = it->second;
  }
  try {
    return jsonRPCFailure(std::move(id), code, message);
  } catch (const std::exception &) {
    // Only a non-finite number can fail to write, and parsed ids are never one.
    return jsonRPCFailure(JSONValue(), code, message);
  }
}

std::string invalidRequestBody() { return jsonRPCFailure(JSONValue(), -32600, "Invalid Request"); }

} // namespace RelayFrame

double RelayBackoffPolicy::ceiling(std::int64_t attempt) const {
  const double exponent = static_cast<double>(std::max<std::int64_t>(attempt - 1, 0));
  const double product = initialDelay * std::pow(multiplier, exponent);
  if (product < maximumDelay) return product;
  return maximumDelay;
}

double RelayBackoffPolicy::delay(std::int64_t attempt, const UniformDraw &uniform) const {
  const double top = ceiling(attempt);
  if (!(top > 0)) return 0;
  return uniform(0, top);
}

double secureUniform(double low, double high) {
  // 53 random bits spread over the closed interval, so both ends can be drawn.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
  std::uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  bits >>= 11;
  const double unit = static_cast<double>(bits) / static_cast<double>((std::uint64_t{1} << 53) - 1);
  return low + (high - low) * unit;
}

const char *RelayTunnelError::what() const noexcept {
  switch (kind_) {
  case Kind::insecureURL: return "insecureURL";
  case Kind::invalidHeartbeatInterval: return "invalidHeartbeatInterval";
  case Kind::handshakeTimedOut: return "handshakeTimedOut";
  case Kind::socketClosed: return "socketClosed";
  }
  return "relay tunnel error";
}

} // namespace corvane
