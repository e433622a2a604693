#include "Ledger/USDMicros.h"

#include "Ledger/LedgerError.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <system_error>

namespace corvane {

namespace {

constexpr std::int64_t kMicrosPerUSD = 1'000'000;

[[noreturn]] void invalidMoney() { throw LedgerError(LedgerError::Kind::invalidMoney); }

bool onlyDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::int64_t USDMicros::parse(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integerText = text.substr(0, point);
  if (integerText.empty() || !onlyDigits(integerText)) invalidMoney();
  std::int64_t integer = 0;
  const auto read = std::from_chars(integerText.data(), integerText.data() + integerText.size(), integer);
  if (read.ec != std::errc() || read.ptr != integerText.data() + integerText.size()) invalidMoney();

  std::int64_t micro = 0;
  if (point != std::string_view::npos) {
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 8 || !onlyDigits(fraction)) invalidMoney(); // also a second point
    for (std::size_t i = 0; i < 6; ++i) micro = micro * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    if (fraction.size() > 6 && fraction.find_first_not_of('0', 6) != std::string_view::npos) ++micro;
  }
  if ((std::numeric_limits<std::int64_t>::max() - micro) / kMicrosPerUSD < integer) invalidMoney();
  return integer * kMicrosPerUSD + micro;
}

std::string USDMicros::format(std::int64_t micros) {
  std::string text;
  // The magnitude as unsigned, so the most negative amount has one too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(micros);
  if (micros < 0) {
    text.push_back('-');
    magnitude = 0 - magnitude;
  }
  char integer[24];
  const auto integerEnd = std::to_chars(std::begin(integer), std::end(integer), magnitude / kMicrosPerUSD).ptr;
  text.append(integer, integerEnd);
  std::uint64_t remainder = magnitude % kMicrosPerUSD;
  if (remainder == 0) return text;
  char fraction[6];
  for (int i = 5; i >= 0; --i) {
    fraction[i] = static_cast<char>('0' + remainder % 10);
    remainder /= 10;
  }
  std::size_t length = 6;
  while (fraction[length - 1] == '0') --length;
  text.push_back('.');
  text.append(fraction, length);
  return text;
}

} // namespace corvane
