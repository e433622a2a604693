#pragma once

// US dollar amounts as unsigned counts of atoms (1 atom = 10^-8 USD) and their exact decimal
// text: digits, optionally "." and one to eight further digits; no sign, exponent or spaces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class USDAtoms final {
public:
  USDAtoms() = delete;

  static constexpr std::uint64_t kAtomsPerUSD = 100'000'000;

  /// The atoms of a USD text; absent for any other text and for amounts above 2^64 − 1 atoms.
  /// Leading zeros in the integer part are accepted.
  static std::optional<std::uint64_t> parse(std::string_view text);

  /// The USD text of an amount: no trailing fraction zeros, no bare point, no exponent
  /// (150,000,000 atoms give "1.5", 0 gives "0").
  static std::string format(std::uint64_t atoms);
};

} // namespace corvane
