#include "Models/JSONCoding.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace corvane {

namespace {

std::string joinPath(std::string_view outer, const std::string &inner) {
  if (outer.empty()) return inner;
  if (inner.empty()) return std::string(outer);
  if (inner.front() == '[') return std::string(outer) + inner;
  return std::string(outer) + "." + inner;
}

const char *kindName(DecodingError::Kind kind) {
  switch (kind) {
  case DecodingError::Kind::keyNotFound: return "key not found";
  case DecodingError::Kind::valueNotFound: return "value not found";
  case DecodingError::Kind::typeMismatch: return "type mismatch";
  case DecodingError::Kind::dataCorrupted: return "data corrupted";
  }
  return "decoding error";
}

} // namespace

DecodingError::DecodingError(Kind kind, std::string path, std::string description)
    : kind_(kind), path_(std::move(path)), description_(std::move(description)) {
  message_ = std::string(kindName(kind_));
  if (!path_.empty()) message_ += " at " + path_;
  if (!description_.empty()) message_ += ": " + description_;
}

DecodingError DecodingError::within(std::string_view outer) const {
  return DecodingError(kind_, joinPath(outer, path_), description_);
}

int jsonNestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  const char *const begin = text.data();
  const char *const end = begin + text.size();
  for (const char *p = begin; p < end; ++p) {
    switch (*p) {
    case '"': {
      // Skip the string: it ends at the first quote preceded by an even run of backslashes (each
      // pair is one escaped backslash). The opening quote bounds the run from below.
      const char *close = p;
      for (;;) {
        close = static_cast<const char *>(std::memchr(close + 1, '"', static_cast<std::size_t>(end - close - 1)));
        if (!close) return deepest; // unterminated: nothing after it counts
        std::size_t backslashes = 0;
        for (const char *q = close - 1; *q == '\\'; --q) ++backslashes;
        if (backslashes % 2 == 0) break;
      }
      p = close;
      break;
    }
    case '[':
    case '{':
      deepest = std::max(deepest, ++depth);
      break;
    case ']':
    case '}':
      if (depth > 0) --depth;
      break;
    default: break;
    }
  }
  return deepest;
}

JSON parseJSON(std::string_view text) {
  if (jsonNestingDepth(text) > kMaxJSONDepth) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "JSON nesting is deeper than 512 levels");
  }
  JSON json = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON");
  }
  return json;
}

std::string dumpJSON(const JSON &value) {
  return value.dump(-1, ' ', false, JSON::error_handler_t::strict);
}

namespace detail {

std::string describeKind(const JSON &json) {
  switch (json.type()) {
  case JSON::value_t::null: return "null";
  case JSON::value_t::object: return "an object";
  case JSON::value_t::array: return "an array";
  case JSON::value_t::string: return "a string";
  case JSON::value_t::boolean: return "a boolean";
  case JSON::value_t::number_integer:
  case JSON::value_t::number_unsigned:
  case JSON::value_t::number_float: return "a number";
  default: return "an unsupported value";
  }
}

void throwKindMismatch(const JSON &json, std::string_view expected) {
  if (json.is_null()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, {},
                        "Expected " + std::string(expected) + " but found null");
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, {},
                      "Expected " + std::string(expected) + " but found " + describeKind(json));
}

} // namespace detail

std::string Coder<std::string>::decode(const JSON &json) {
  if (!json.is_string()) detail::throwKindMismatch(json, "a string");
  return json.get_ref<const std::string &>();
}

bool Coder<bool>::decode(const JSON &json) {
  if (!json.is_boolean()) detail::throwKindMismatch(json, "a boolean");
  return json.get<bool>();
}

std::int64_t decodeInt64(const JSON &json) {
  switch (json.type()) {
  case JSON::value_t::number_integer: return json.get<std::int64_t>();
  case JSON::value_t::number_unsigned: {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Number does not fit a 64-bit integer");
    }
    return static_cast<std::int64_t>(value);
  }
  case JSON::value_t::number_float: {
    const double value = json.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(value) || value != std::trunc(value) || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                          "Number is not a whole number that fits a 64-bit integer");
    }
    return static_cast<std::int64_t>(value);
  }
  default: detail::throwKindMismatch(json, "an integer");
  }
}

double Coder<double>::decode(const JSON &json) {
  if (!json.is_number()) detail::throwKindMismatch(json, "a number");
  return json.get<double>();
}

JSON Coder<double>::encode(double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument("A number that is not finite cannot be written as JSON");
  }
  return value;
}

ObjectReader::ObjectReader(const JSON &json) : json_(json) {
  if (!json.is_object()) detail::throwKindMismatch(json, "an object");
}

const JSON *ObjectReader::find(std::string_view key) const {
  const auto it = json_.find(key);
  return it == json_.end() ? nullptr : &*it;
}

} // namespace corvane
