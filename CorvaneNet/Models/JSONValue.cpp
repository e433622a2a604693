#include "Models/JSONValue.h"

#include <cmath>

namespace corvane {

JSONValue JSONValue::fromJSON(const JSON &json) {
  switch (json.type()) {
  case JSON::value_t::null: return JSONValue();
  case JSON::value_t::boolean: return JSONValue(json.get<bool>());
  case JSON::value_t::number_integer: return JSONValue(json.get<std::int64_t>());
  case JSON::value_t::number_unsigned: {
    const auto value = json.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return JSONValue(static_cast<std::int64_t>(value));
    }
    return JSONValue(static_cast<double>(value));
  }
  case JSON::value_t::number_float: {
    const double value = json.get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
        value < 9223372036854775808.0) {
      return JSONValue(static_cast<std::int64_t>(value));
    }
    return JSONValue(value);
  }
  case JSON::value_t::string: return JSONValue(json.get<std::string>());
  case JSON::value_t::array: {
    Array array;
    array.reserve(json.size());
    for (const auto &element : json) array.push_back(fromJSON(element));
    return JSONValue(std::move(array));
  }
  case JSON::value_t::object: {
    Object object;
    for (auto it = json.begin(); it != json.end(); ++it) object.insert_or_assign(it.key(), fromJSON(it.value()));
    return JSONValue(std::move(object));
  }
  default: throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Unsupported JSONValue");
  }
}

JSON JSONValue::toJSON() const {
  switch (kind()) {
  case Kind::boolean: return *asBool();
  case Kind::integer: return *asInt();
  case Kind::number: return Coder<double>::encode(*asDouble());
  case Kind::string: return *asString();
  case Kind::array: {
    JSON array = JSON::array();
    for (const auto &element : *asArray()) array.push_back(element.toJSON());
    return array;
  }
  case Kind::object: {
    JSON object = JSON::object();
    for (const auto &[key, value] : *asObject()) object[key] = value.toJSON();
    return object;
  }
  case Kind::null: return nullptr;
  }
  return nullptr;
}

} // namespace corvane
