#pragma once

#include "Models/JSONCoding.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

/// A generic JSON value (schemas, identifiers, frame bodies, action arguments). Integers and
/// doubles are distinct cases; objects compare as maps, regardless of member order.
class JSONValue {
public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  enum class Kind { boolean, integer, number, string, array, object, null };

  JSONValue() : value_(std::monostate{}) {}
  static JSONValue null() { return JSONValue(); }
  JSONValue(bool value) : value_(value) {}                                   // NOLINT
  JSONValue(std::int64_t value) : value_(value) {}                           // NOLINT
  JSONValue(int value) : value_(static_cast<std::int64_t>(value)) {}         // NOLINT
  JSONValue(double value) : value_(value) {}                                 // NOLINT
  JSONValue(std::string value) : value_(std::move(value)) {}                 // NOLINT
  JSONValue(const char *value) : value_(std::string(value)) {}               // NOLINT
  JSONValue(Array value) : value_(std::move(value)) {}                       // NOLINT
  JSONValue(Object value) : value_(std::move(value)) {}                      // NOLINT

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  const bool *asBool() const { return std::get_if<bool>(&value_); }
  const std::int64_t *asInt() const { return std::get_if<std::int64_t>(&value_); }
  const double *asDouble() const { return std::get_if<double>(&value_); }
  const std::string *asString() const { return std::get_if<std::string>(&value_); }
  const Array *asArray() const { return std::get_if<Array>(&value_); }
  const Object *asObject() const { return std::get_if<Object>(&value_); }

  bool operator==(const JSONValue &other) const { return value_ == other.value_; }

  /// Reads any JSON value: a whole number that fits 64 bits is `integer`, any other number is
  /// `number`.
  static JSONValue fromJSON(const JSON &json);
  JSON toJSON() const;

private:
  std::variant<bool, std::int64_t, double, std::string, Array, Object, std::monostate> value_;
};

} // namespace corvane
