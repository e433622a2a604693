// Reads arbitrary bytes as a Set-Cookie value. Nothing may crash; a cookie that is found has one
// of the two session names, a token, and a lifetime that is positive, finite and at most 400 days.
#include "Auth/SessionCookie.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const QByteArray value(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  static const QUrl url(QStringLiteral("https://account.example/api/auth/signin"));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'748'779'200));
  const auto parsed = corvane::SessionCookie::parse({{"Set-Cookie", value}}, url, now);
  if (!parsed) return 0;
  if (parsed->name != corvane::SessionCookie::hostName && parsed->name != corvane::SessionCookie::plainName) {
    __builtin_trap();
  }
  if (parsed->token.empty()) __builtin_trap();
  if (parsed->maxAge && !(std::isfinite(*parsed->maxAge) && *parsed->maxAge > 0 &&
                          *parsed->maxAge <= corvane::SessionCookie::maxMaxAge)) {
    __builtin_trap();
  }
  return 0;
}
