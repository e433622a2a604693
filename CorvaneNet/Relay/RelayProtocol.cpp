#include "Relay/RelayProtocol.h"

#include "MCP/MCPProtocol.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvane {

namespace {

// JSON with the members of every object kept sorted by key, the order relay frames are written in.
using SortedJSON = nlohmann::json;

// Appends `text` with every "/" written as "\\/", copying the runs between slashes whole.
void appendEscapingSlashes(std::string &out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', from)) {
    out.append(text, from, slash - from);
    out += "\\/";
    from = slash + 1;
  }
  out.append(text, from, std::string_view::npos);
}

// Printable ASCII other than a quote or a backslash: the JSON writer copies such a string byte
// for byte.
bool writtenVerbatim(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\';
  });
}

template <typename Value>
void appendString(std::string &out, const std::string &text) {
  if (writtenVerbatim(text)) {
    out += '"';
    appendEscapingSlashes(out, text);
    out += '"';
  } else {
    appendEscapingSlashes(out, Value(text).dump(-1, ' ', false, Value::error_handler_t::strict));
  }
}

// Compact text with "/" escaped, byte for byte what dump() writes apart from the slashes: objects
// and arrays are walked here and plain strings copied directly; other strings and every scalar
// are written by dump(). In JSON text a "/" can only stand inside a string, so escaping every one
// of them is exact.
template <typename Value>
void appendEscaped(std::string &out, const Value &value) {
  switch (value.type()) {
  case Value::value_t::object: {
    out += '{';
    bool first = true;
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
      if (!first) out += ',';
      first = false;
      appendString<Value>(out, it.key());
      out += ':';
      appendEscaped(out, it.value());
    }
    out += '}';
    return;
  }
  case Value::value_t::array: {
    out += '[';
    bool first = true;
    for (const auto &element : value) {
      if (!first) out += ',';
      first = false;
      appendEscaped(out, element);
    }
    out += ']';
    return;
  }
  case Value::value_t::string: appendString<Value>(out, value.template get_ref<const std::string &>()); return;
  default: appendEscapingSlashes(out, value.dump(-1, ' ', false, Value::error_handler_t::strict)); return;
  }
}

template <typename Value>
std::string writeEscaped(const Value &value) {
  std::string text;
  appendEscaped(text, value);
  return text;
}

// Reads numbers the way JSONValue does: an integral number that fits 64 signed bits is an
// integer, any other number a double.
void normaliseNumbers(SortedJSON &value) {
  switch (value.type()) {
  case SortedJSON::value_t::object:
  case SortedJSON::value_t::array:
    for (auto &element : value) normaliseNumbers(element);
    return;
  case SortedJSON::value_t::number_unsigned: {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      value = static_cast<double>(number);
    }
    return;
  }
  case SortedJSON::value_t::number_float: {
    const double number = value.get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      value = static_cast<std::int64_t>(number);
    }
    return;
  }
  default: return;
  }
}

// Reads one JSON value from outside (nesting limited), objects sorted, numbers as JSONValue reads
// them; nothing for bytes that are not exactly one JSON value.
std::optional<SortedJSON> parseSorted(std::string_view text) {
  if (jsonNestingDepth(text) > kMaxJSONDepth) return std::nullopt;
  SortedJSON parsed = SortedJSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  normaliseNumbers(parsed);
  return parsed;
}

} // namespace

std::string relayJSON(const JSONValue &value) { return writeEscaped(value.toJSON()); }

namespace {

// Reads one JSON value from outside; nothing for bytes that are not exactly one JSON value.
std::optional<JSONValue> parseValue(std::string_view bytes) {
  try {
    return JSONValue::fromJSON(parseJSON(bytes));
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The JSON-RPC error response, written as the MCP envelopes are.
std::string jsonRPCFailure(JSONValue id, std::int64_t code, std::string_view message) {
  return MCPJSONRPC::encode(MCPJSONRPC::failure(std::move(id), code, std::string(message))).toStdString();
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
  auto frame = parseSorted(bytes);
  if (!frame || !frame->is_object()) return DecodeFailure::malformed();
  const auto member = [&frame](const char *key) -> const SortedJSON * {
    const auto it = frame->find(key);
    return it == frame->end() || it->is_null() ? nullptr : &*it;
  };

  const auto typeIt = frame->find("type");
  if (typeIt == frame->end() || !typeIt->is_string()) return DecodeFailure::malformed();
  const auto &type = typeIt->get_ref<const std::string &>();
  if (type != "req") return DecodeFailure::unexpectedType(type);

  const auto *id = member("id");
  if (!id || !id->is_string() || id->get_ref<const std::string &>().empty()) return DecodeFailure::missingID();
  const auto &idText = id->get_ref<const std::string &>();
  if (idText.size() > kMaxIDBytes) return DecodeFailure::idTooLong();

  const auto *body = member("body");
  if (!body || !body->is_object()) return DecodeFailure::bodyNotObject(idText);
  Request request;
  try {
    request.body = writeEscaped(*body);
    // The JSON-RPC id is echoed in every answer, also a refusal sent at once: it is held to the
    // frame id's limit, so that no request makes the client repeat megabytes.
    if (const auto bodyID = body->find("id"); bodyID != body->end()) {
      const std::size_t length =
          bodyID->is_string() ? bodyID->get_ref<const std::string &>().size() : writeEscaped(*bodyID).size();
      if (length > kMaxIDBytes) return DecodeFailure::idTooLong();
    }
  } catch (const std::exception &) {
    return DecodeFailure::bodyNotObject(idText);
  }
  request.id = idText;
  request.isNotification = !body->contains("id");
  return request;
}

std::optional<std::string> encodeResponse(std::string_view id, std::string_view reply) {
  auto value = parseSorted(reply);
  if (!value) return std::nullopt;
  SortedJSON frame = SortedJSON::object();
  frame["body"] = std::move(*value);
  frame["id"] = std::string(id);
  frame["type"] = "res";
  try {
    return writeEscaped(frame);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::string errorBody(std::string_view requestBody, std::int64_t code, std::string_view message) {
  JSONValue id;
  if (const auto body = parseValue(requestBody); body && body->asObject()) {
    if (const auto it = body->asObject()->find("id"); it != body->asObject()->end()) id = it->second;
  }
  return jsonRPCFailure(std::move(id), code, message);
}

std::string invalidRequestBody() {
  return jsonRPCFailure(JSONValue(), MCPJSONRPCErrorCode::invalidRequest, "Invalid Request");
}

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
