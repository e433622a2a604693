#pragma once

// Canonical JSON (RFC 8785, the JSON Canonicalization Scheme): the bytes that are signed, hashed
// and compared. No whitespace, object members sorted by the UTF-16 code units of their names,
// strings escaped in one fixed way, numbers in the ECMAScript Number-to-String form. Two
// documents that mean the same JSON value give identical bytes.
//
// The parser is strict: duplicate member names, numbers outside the JSON grammar or the double
// range, more than 511 levels of nesting and trailing content are refused. It keeps its own
// explicit stack, so deep input never grows the C++ call stack.

#include "Models/JSONCoding.h"

#include <concepts>
#include <exception>
#include <string>
#include <string_view>

namespace corvane {

class JCS final {
public:
  /// The three canonicalisation failures. Invalid string content (a raw control byte, an unknown
  /// or short escape, an unpaired surrogate, malformed UTF-8) is reported as a data-corrupted
  /// `DecodingError` instead.
  class Error : public std::exception {
  public:
    enum class Kind { invalidJSON, unsupportedNumber, duplicateKey };

    explicit Error(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char *what() const noexcept override;
    bool operator==(const Error &other) const noexcept { return kind_ == other.kind_; }

  private:
    Kind kind_;
  };

  JCS() = delete;

  /// The canonical bytes of a complete JSON text (any value at the top level; whitespace may
  /// follow it, nothing else).
  static std::string canonicalize(std::string_view json);

  /// The canonical bytes of a JSON text whose top level is an object, without that object's
  /// member named `omittingTopLevelKey`. The omitted member is still parsed and takes part in the
  /// duplicate check; nested members of that name stay. Used for signatures ("sig").
  static std::string canonicalize(std::string_view json, std::string_view omittingTopLevelKey);

  /// A wire record or JSON value: written in its JSON form first, then canonicalised. Encoding
  /// failures (a number that is not finite, a string that is not UTF-8) are passed on.
  template <typename T>
    requires(std::same_as<T, JSON> || WireRecord<T>)
  static std::string canonicalize(const T &value) {
    if constexpr (std::same_as<T, JSON>) {
      return canonicalizeValue(value, nullptr);
    } else {
      return canonicalizeValue(value.toJSON(), nullptr);
    }
  }

  template <typename T>
    requires(std::same_as<T, JSON> || WireRecord<T>)
  static std::string canonicalize(const T &value, std::string_view omittingTopLevelKey) {
    if constexpr (std::same_as<T, JSON>) {
      return canonicalizeValue(value, &omittingTopLevelKey);
    } else {
      return canonicalizeValue(value.toJSON(), &omittingTopLevelKey);
    }
  }

  /// The ECMAScript Number-to-String text of a finite double ("0" for both zeros). Throws
  /// `Error(unsupportedNumber)` for NaN and the infinities.
  static std::string number(double value);

private:
  /// Written straight from the value where it can be; otherwise through its text, which reports
  /// the failure.
  static std::string canonicalizeValue(const JSON &value, const std::string_view *omittingTopLevelKey);
  static std::string encode(const JSON &value);
};

} // namespace corvane
