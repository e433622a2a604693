#pragma once

// US dollar amounts as signed 64-bit counts of micros (1 micro = 10^-6 USD), the form the ledger
// database stores, converted from and to the USD text of the wire.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

class USDMicros final {
public:
  USDMicros() = delete;

  /// The micros of a USD text (digits, optionally "." and one to eight digits). Six decimals are
  /// kept; a non-zero seventh or eighth decimal raises the amount by one micro, so amounts
  /// between two micros round up. Throws LedgerError(invalidMoney) for any other text and on
  /// overflow.
  static std::int64_t parse(std::string_view text);

  /// The USD text of an amount: "50", "1.5", "0.000001". A negative amount is written with a
  /// leading "-".
  static std::string format(std::int64_t micros);
};

} // namespace corvane
