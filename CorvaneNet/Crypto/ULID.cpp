#include "Crypto/ULID.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace corvane {

namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void ensureRandomSource() {
  // Thread-safe and idempotent; randombytes_buf never falls back to a weaker source.
  static const bool initialised = sodium_init() >= 0;
  (void)initialised;
}

} // namespace

std::string ULID::generate(std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::uint64_t time = millis < 0 ? 0 : static_cast<std::uint64_t>(millis) & 0xFFFF'FFFF'FFFFull;

  ensureRandomSource();
  std::array<unsigned char, 10> random{};
  randombytes_buf(random.data(), random.size());

  UInt128 value = time;
  for (const unsigned char byte : random) value = (value << 8) | byte;

  std::string text(26, '0');
  for (std::size_t i = text.size(); i-- > 0;) {
    text[i] = kAlphabet[static_cast<unsigned>(value & 31)];
    value >>= 5;
  }
  return text;
}

} // namespace corvane
