#pragma once

// Bearer tokens and session identifiers of the loopback MCP server: unpadded base64url of secure
// random bytes, and a constant-time check of a presented Authorization header.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

namespace MCPBearerToken {

class Error : public std::exception {
public:
  explicit Error(std::int32_t status) : status_(status) {}
  /// The status the random source reported.
  std::int32_t status() const { return status_; }
  const char *what() const noexcept override { return "The secure random source failed."; }
  bool operator==(const Error &other) const { return status_ == other.status_; }

private:
  std::int32_t status_;
};

/// Fills the bytes from a cryptographically secure source; returns 0 on success, else a status.
using RandomSource = std::function<std::int32_t(std::span<std::uint8_t>)>;

/// 43 characters: 32 random bytes. Throws Error.
std::string generate();
/// Unpadded base64url of `count` random bytes. Throws Error.
std::string randomBase64URL(std::size_t count);
/// The token of a "Bearer <token>" header (scheme in any case, exactly one space, no space or tab
/// in the token); none otherwise.
std::optional<std::string_view> presentedToken(std::optional<std::string_view> header);
/// Equality in time that depends only on the two lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);
/// True when the header presents exactly `expected`.
bool isAuthorized(std::optional<std::string_view> header, std::string_view expected);

/// Replaces the random source while alive (tests of the failure paths); restores it afterwards.
class ScopedRandomSource {
public:
  explicit ScopedRandomSource(RandomSource source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource &) = delete;
  ScopedRandomSource &operator=(const ScopedRandomSource &) = delete;

private:
  RandomSource previous_;
};

} // namespace MCPBearerToken

} // namespace corvane
