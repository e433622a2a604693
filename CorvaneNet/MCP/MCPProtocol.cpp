#include "MCP/MCPProtocol.h"

#include <QString>

#include <cmath>

namespace corvane::MCPJSONRPC {
namespace {

// Unlike the wire-record reader, a fraction-less real stays a real here: JSON-RPC ids are
// compared by kind and value, so 1 and 1.0 name different requests.
JSONValue fromParsed(const JSON &json) {
  switch (json.type()) {
  case JSON::value_t::number_float: return JSONValue(json.get<double>());
  case JSON::value_t::array: {
    JSONValue::Array array;
    array.reserve(json.size());
    for (const auto &element : json) array.push_back(fromParsed(element));
    return JSONValue(std::move(array));
  }
  case JSON::value_t::object: {
    JSONValue::Object object;
    for (auto it = json.begin(); it != json.end(); ++it) {
      object.insert_or_assign(it.key(), fromParsed(it.value()));
    }
    return JSONValue(std::move(object));
  }
  default: return JSONValue::fromJSON(json);
  }
}

} // namespace

QByteArray encode(const JSONValue &value) {
  try {
    // Objects hold their members in key order, so the written text is sorted at every level.
    const std::string text = dumpJSON(value.toJSON());
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  } catch (...) {
    return QByteArrayLiteral("null");
  }
}

JSONValue result(JSONValue id, JSONValue result) {
  return JSONValue::Object{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

JSONValue failure(JSONValue id, std::int64_t code, std::string message) {
  JSONValue::Object error{{"code", JSONValue(code)}, {"message", JSONValue(std::move(message))}};
  return JSONValue::Object{{"error", std::move(error)}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

JSONValue toolResult(std::string text, bool isError) {
  JSONValue::Object content{{"text", JSONValue(std::move(text))}, {"type", "text"}};
  return JSONValue::Object{{"content", JSONValue::Array{JSONValue(std::move(content))}},
                           {"isError", JSONValue(isError)}};
}

std::string text(const JSONValue &value) {
  if (const auto *string = value.asString()) return *string;
  // Read back as UTF-8 so that any invalid sequence becomes U+FFFD.
  return QString::fromUtf8(encode(value)).toStdString();
}

JSONValue decode(QByteArrayView body) {
  return fromParsed(parseJSON(std::string_view(body.data(), static_cast<std::size_t>(body.size()))));
}

} // namespace corvane::MCPJSONRPC
