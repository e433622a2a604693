/*
 * Makes bearer tokens and session identifiers by drawing bytes from a replaceable random source
 * and base64url-encoding them, and checks a presented Authorization header against the expected
 * token. The source lives in a function-local static that defaults to libsodium and that
 * ScopedRandomSource swaps in and out. isAuthorized chains the header parse with a comparison
 * whose running time depends only on the two lengths.
 */
#include "MCP/MCPBearerToken.h"

#include "Crypto/ReceiptVerifier.h"

#include <sodium.h>

#include <vector>

namespace corvane::MCPBearerToken {
namespace {

std::int32_t systemRandom(std::span<std::uint8_t> bytes) {
  // sodium_init must succeed before randombytes_buf is used; a failure is reported as status -1,
  // which randomBase64URL turns into Error(-1).
  if (sodium_init() < 0) return -1;
  if (!bytes.empty()) randombytes_buf(bytes.data(), bytes.size());
  return 0;
}

// A single shared slot: ScopedRandomSource moves the old source out and back, so nested scopes
// restore in reverse order.
RandomSource &currentSource() {
  static RandomSource source = systemRandom;
  return source;
}

} // namespace

std::string randomBase64URL(std::size_t count) {
  std::vector<std::uint8_t> bytes(count, 0);
  if (const std::int32_t status = currentSource()(bytes); status != 0) throw Error(status);
  const std::string encoded =
      base64URLEncode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  // The raw bytes are wiped once encoded, so only the encoded copy outlives the call.
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  return encoded;
}

std::string generate() { return randomBase64URL(32); }

std::optional<std::string_view> presentedToken(std::optional<std::string_view> header) {
  // Size 7 or less rejects both a short header and "Bearer " with an empty token. Example: "bearer
  // abc" yields "abc"; "Bearer  abc" yields " abc", which the space check then rejects.
  if (!header || header->size() <= 7) return std::nullopt;
  const std::string_view scheme = header->substr(0, 7);
  constexpr std::string_view expected = "bearer ";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return std::nullopt;
  }
  const std::string_view token = header->substr(7);
  if (token.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return token;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // The loop runs over the longer length and pads the shorter input with zero bytes. The separate
  // size test is still needed: "ab" against "ab\0" leaves the difference at zero.
  const std::size_t length = std::max(a.size(), b.size());
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = i < a.size() ? static_cast<std::uint8_t>(a[i]) : std::uint8_t{0};
    const auto y = i < b.size() ? static_cast<std::uint8_t>(b[i]) : std::uint8_t{0};
    difference = static_cast<std::uint8_t>(difference | (x ^ y));
  }
  return a.size() == b.size() && difference == 0;
}

bool isAuthorized(std::optional<std::string_view> header, std::string_view expected) {
  const auto token = presentedToken(header);
  return token && constantTimeEquals(*token, expected);
}

ScopedRandomSource::ScopedRandomSource(RandomSource source) : previous_(std::move(currentSource())) {
  currentSource() = std::move(source);
}

ScopedRandomSource::~ScopedRandomSource() { currentSource() = std::move(previous_); }

} // namespace corvane::MCPBearerToken
