#include "Candidates/USDAtoms.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>

namespace corvane {

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> readUInt64(std::string_view digits) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

} // namespace

std::optional<std::uint64_t> USDAtoms::parse(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  if (integer.empty() || !allDigits(integer)) return std::nullopt;
  const auto whole = readUInt64(integer);
  if (!whole) return std::nullopt;

  std::uint64_t atoms = 0;
  if (__builtin_mul_overflow(*whole, kAtomsPerUSD, &atoms)) return std::nullopt;
  if (point == std::string_view::npos) return atoms;

  const std::string_view fraction = text.substr(point + 1);
  if (fraction.empty() || fraction.size() > 8 || !allDigits(fraction)) return std::nullopt; // also a second point
  std::uint64_t fractionAtoms = *readUInt64(fraction);
  for (std::size_t i = fraction.size(); i < 8; ++i) fractionAtoms *= 10;
  if (__builtin_add_overflow(atoms, fractionAtoms, &atoms)) return std::nullopt;
  return atoms;
}

std::string USDAtoms::format(std::uint64_t atoms) {
  char integer[24];
  const auto integerEnd = std::to_chars(std::begin(integer), std::end(integer), atoms / kAtomsPerUSD).ptr;
  std::string text(integer, integerEnd);
  std::uint64_t remainder = atoms % kAtomsPerUSD;
  if (remainder == 0) return text;
  char fraction[8];
  for (int i = 7; i >= 0; --i) {
    fraction[i] = static_cast<char>('0' + remainder % 10);
    remainder /= 10;
  }
  std::size_t length = 8;
  while (fraction[length - 1] == '0') --length;
  text.push_back('.');
  text.append(fraction, length);
  return text;
}

} // namespace corvane
