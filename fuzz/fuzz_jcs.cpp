// Canonicalises arbitrary bytes. Accepted input must give canonical bytes that canonicalise to
// themselves, with and without a top-level "sig" member; every refusal must be one of the
// canonicaliser's own failures. Anything else (a crash, a stack overflow, another exception) is a bug.
#include "Crypto/JCS.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::string once;
  try {
    once = corvane::JCS::canonicalize(text);
  } catch (const corvane::JCS::Error &) {
    return 0;
  } catch (const corvane::DecodingError &) {
    return 0;
  }
  if (corvane::JCS::canonicalize(once) != once) __builtin_trap();
  if (!once.empty() && once[0] == '{') {
    const std::string signedPart = corvane::JCS::canonicalize(once, "sig");
    if (corvane::JCS::canonicalize(signedPart) != signedPart) __builtin_trap();
    if (signedPart.size() > once.size()) __builtin_trap();
  }
  return 0;
}
