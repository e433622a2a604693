// Reads arbitrary text as a sign-in callback URL. Nothing may crash; a code that is returned is 8
// to 128 letters, digits or "-", and a refusal's reason is at most 200 characters.
#include "Auth/ProviderSignIn.h"
#include "Platform/Graphemes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const corvane::ProviderSignInRequest request{QUrl(), QStringLiteral("corvane"), "verifier", "S1"};
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  try {
    const std::string code = corvane::ProviderSignIn::code(text, request);
    if (code.size() < 8 || code.size() > 128) __builtin_trap();
    for (const char c : code) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) __builtin_trap();
    }
  } catch (const corvane::ProviderSignInError &error) {
    if (corvane::Graphemes::count(error.reason()) > 200) __builtin_trap();
  }
  return 0;
}
