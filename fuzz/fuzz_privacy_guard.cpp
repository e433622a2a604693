// Feeds arbitrary bytes to the secret-like text guard. The scan and the check must agree,
// redaction must leave no secret-like text behind, and redacting twice must change nothing.
#include "Engine/PrivacyGuard.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using corvane::PrivacyGuard;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const bool secret = PrivacyGuard::hasSecretLikeText(text);
  const auto result = PrivacyGuard::check(text);
  if (result.ok == secret) __builtin_trap();
  if (result.ok != !result.reason.has_value()) __builtin_trap();
  const auto once = PrivacyGuard::redact(text);
  if (PrivacyGuard::hasSecretLikeText(once)) __builtin_trap();
  if (PrivacyGuard::redact(once) != once) __builtin_trap();
  return 0;
}
