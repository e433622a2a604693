#pragma once

// The JSON coding kit for wire records: presence rules, the four decoding-error kinds, the
// integer rule and a nesting limit for JSON from outside.
//
// Records opt in by providing `static T fromJSON(const JSON &)` and `JSON toJSON() const`;
// enumerations by specialising `EnumTraits` (see WireEnums.h). Decoding is strict: a value of
// the wrong kind fails the whole record.

#include "Models/JSONObjectMap.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane {

/// JSON values keep their members in insertion order, so records write in their table order.
using JSON = nlohmann::basic_json<JSONObjectMap>;

/// The deepest nesting of arrays and objects accepted from outside.
inline constexpr int kMaxJSONDepth = 512;

/// A failure to read a wire record.
class DecodingError : public std::exception {
public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string path, std::string description);

  Kind kind() const { return kind_; }
  /// Where in the document the failure is, such as "messages[2].role".
  const std::string &path() const { return path_; }
  const std::string &description() const { return description_; }
  const char *what() const noexcept override { return message_.c_str(); }

  /// The same error seen from an enclosing member.
  DecodingError within(std::string_view outer) const;

  bool operator==(const DecodingError &other) const {
    return kind_ == other.kind_ && path_ == other.path_ && description_ == other.description_;
  }

private:
  Kind kind_;
  std::string path_;
  std::string description_;
  std::string message_;
};

/// An optional member that must be present on the wire: written as null when absent, and its key
/// is required when read (null reads as absent).
template <typename T>
struct RequiredNullable {
  std::optional<T> wrappedValue;

  RequiredNullable() = default;
  RequiredNullable(std::optional<T> value) : wrappedValue(std::move(value)) {}   // NOLINT
  RequiredNullable(std::nullopt_t) {}                                            // NOLINT
  template <typename U>
    requires std::constructible_from<T, U &&> && (!std::same_as<std::remove_cvref_t<U>, RequiredNullable>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::nullopt_t>) &&
             (!std::same_as<std::remove_cvref_t<U>, std::optional<T>>)
  RequiredNullable(U &&value) : wrappedValue(T(std::forward<U>(value))) {} // NOLINT

  bool hasValue() const { return wrappedValue.has_value(); }
  const T &operator*() const { return *wrappedValue; }
  const T *operator->() const { return &*wrappedValue; }

  bool operator==(const RequiredNullable &) const = default;
};

/// Parses JSON text from outside: refuses more than kMaxJSONDepth levels of nesting before
/// building anything, and turns syntax errors into a data-corrupted DecodingError.
JSON parseJSON(std::string_view text);

/// Compact JSON text of a value (UTF-8 kept as is).
std::string dumpJSON(const JSON &value);

/// The nesting depth of JSON text (arrays and objects), counted without parsing.
int jsonNestingDepth(std::string_view text);

// MARK: - Coders

template <typename E>
struct EnumTraits; // specialised per enumeration: `static constexpr std::array<std::string_view, N> rawValues`

template <typename E>
concept WireEnum = std::is_enum_v<E> && requires { EnumTraits<E>::rawValues; };

template <typename T>
concept WireRecord = requires(const JSON &json, const T &value) {
  { T::fromJSON(json) } -> std::same_as<T>;
  { value.toJSON() } -> std::same_as<JSON>;
};

template <WireEnum E>
constexpr std::string_view rawValue(E value) {
  return EnumTraits<E>::rawValues[static_cast<std::size_t>(value)];
}

template <WireEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  const auto &values = EnumTraits<E>::rawValues;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == raw) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <WireEnum E>
constexpr std::size_t enumCaseCount() {
  return EnumTraits<E>::rawValues.size();
}

namespace detail {
[[noreturn]] void throwKindMismatch(const JSON &json, std::string_view expected);
std::string describeKind(const JSON &json);
} // namespace detail

/// Reads and writes one value type. Specialised for the basic types, lists, sets, enumerations
/// and records.
template <typename T, typename = void>
struct Coder;

template <>
struct Coder<std::string> {
  static std::string decode(const JSON &json);
  static JSON encode(const std::string &value) { return value; }
};

template <>
struct Coder<bool> {
  static bool decode(const JSON &json);
  static JSON encode(bool value) { return value; }
};

/// Integers: an integral JSON number (1, 1.0, 1e2) reads as an integer when it fits the type;
/// a fraction or a value out of range fails.
std::int64_t decodeInt64(const JSON &json);
template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Coder<I> {
  static I decode(const JSON &json) {
    const std::int64_t value = decodeInt64(json);
    if constexpr (!std::is_same_v<I, std::int64_t>) {
      if (value < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "Number does not fit the expected integer type");
      }
    }
    return static_cast<I>(value);
  }
  static JSON encode(I value) { return static_cast<std::int64_t>(value); }
};

template <>
struct Coder<double> {
  static double decode(const JSON &json);
  static JSON encode(double value);
};

template <WireEnum E>
struct Coder<E> {
  static E decode(const JSON &json) {
    const std::string raw = Coder<std::string>::decode(json);
    if (auto value = fromRawValue<E>(raw)) return *value;
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "Cannot initialize enumeration from invalid value " + raw);
  }
  static JSON encode(E value) { return std::string(rawValue(value)); }
};

template <WireRecord R>
struct Coder<R> {
  static R decode(const JSON &json) { return R::fromJSON(json); }
  static JSON encode(const R &value) { return value.toJSON(); }
};

template <typename T>
struct Coder<std::vector<T>> {
  static std::vector<T> decode(const JSON &json) {
    if (!json.is_array()) detail::throwKindMismatch(json, "an array");
    std::vector<T> values;
    values.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      try {
        values.push_back(Coder<T>::decode(json[i]));
      } catch (const DecodingError &error) {
        throw error.within("[" + std::to_string(i) + "]");
      }
    }
    return values;
  }
  static JSON encode(const std::vector<T> &values) {
    JSON array = JSON::array();
    for (const auto &value : values) array.push_back(Coder<T>::encode(value));
    return array;
  }
};

template <typename T>
struct Coder<std::set<T>> {
  static std::set<T> decode(const JSON &json) {
    auto list = Coder<std::vector<T>>::decode(json);
    return std::set<T>(list.begin(), list.end());
  }
  static JSON encode(const std::set<T> &values) {
    JSON array = JSON::array();
    for (const auto &value : values) array.push_back(Coder<T>::encode(value));
    return array;
  }
};

template <typename T>
struct Coder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const JSON &json) {
    if (!json.is_object()) detail::throwKindMismatch(json, "an object");
    std::map<std::string, T> values;
    for (auto it = json.begin(); it != json.end(); ++it) {
      try {
        values.insert_or_assign(it.key(), Coder<T>::decode(it.value()));
      } catch (const DecodingError &error) {
        throw error.within(it.key());
      }
    }
    return values;
  }
  static JSON encode(const std::map<std::string, T> &values) {
    JSON object = JSON::object();
    for (const auto &[key, value] : values) object[key] = Coder<T>::encode(value);
    return object;
  }
};

template <typename T>
T decodeJSON(const JSON &json) {
  return Coder<T>::decode(json);
}

template <typename T>
JSON encodeJSON(const T &value) {
  return Coder<T>::encode(value);
}

/// Parses outside JSON text and decodes it as T.
template <typename T>
T decodeJSONText(std::string_view text) {
  return Coder<T>::decode(parseJSON(text));
}

// MARK: - Records

/// Reads the members of one JSON object under the three presence rules.
class ObjectReader {
public:
  /// Fails with a type mismatch when `json` is not an object.
  explicit ObjectReader(const JSON &json);

  /// Present and not null.
  template <typename T>
  T required(std::string_view key) const {
    const JSON *member = find(key);
    if (!member) throw DecodingError(DecodingError::Kind::keyNotFound, std::string(key), "No value associated with key " + std::string(key));
    if (member->is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, std::string(key), "Expected a value but found null");
    return decodeMember<T>(key, *member);
  }

  /// A missing key or null reads as absent.
  template <typename T>
  std::optional<T> optional(std::string_view key) const {
    const JSON *member = find(key);
    if (!member || member->is_null()) return std::nullopt;
    return decodeMember<T>(key, *member);
  }

  /// The key must be present; null reads as absent.
  template <typename T>
  RequiredNullable<T> requiredNullable(std::string_view key) const {
    const JSON *member = find(key);
    if (!member) throw DecodingError(DecodingError::Kind::keyNotFound, std::string(key), "No value associated with key " + std::string(key));
    if (member->is_null()) return RequiredNullable<T>();
    return RequiredNullable<T>(std::optional<T>(decodeMember<T>(key, *member)));
  }

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const JSON &json() const { return json_; }

private:
  const JSON *find(std::string_view key) const;

  template <typename T>
  T decodeMember(std::string_view key, const JSON &member) const {
    try {
      return Coder<T>::decode(member);
    } catch (const DecodingError &error) {
      throw error.within(key);
    }
  }

  const JSON &json_;
};

/// Writes the members of one JSON object in call order under the three presence rules.
class ObjectWriter {
public:
  ObjectWriter() : json_(JSON::object()) {}

  template <typename T>
  ObjectWriter &required(std::string_view key, const T &value) {
    json_[std::string(key)] = Coder<T>::encode(value);
    return *this;
  }

  /// Left out when absent.
  template <typename T>
  ObjectWriter &optional(std::string_view key, const std::optional<T> &value) {
    if (value) json_[std::string(key)] = Coder<T>::encode(*value);
    return *this;
  }

  /// Always written; null when absent.
  template <typename T>
  ObjectWriter &requiredNullable(std::string_view key, const RequiredNullable<T> &value) {
    json_[std::string(key)] = value.wrappedValue ? Coder<T>::encode(*value.wrappedValue) : JSON(nullptr);
    return *this;
  }

  JSON take() { return std::move(json_); }

private:
  JSON json_;
};

} // namespace corvane
