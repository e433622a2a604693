// Reads arbitrary bytes as one hand-off message. Nothing may crash; a URL that is read is a
// "corvane://auth-callback" URL of at most 8 KiB without control characters.
#include "Auth/CallbackHandOff.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto url = corvane::CallbackHandOff::readMessage(
      QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
  if (!url) return 0;
  if (url->toUtf8().size() >= corvane::CallbackHandOff::maxMessageBytes) __builtin_trap();
  if (!corvane::CallbackHandOff::isCallbackURL(*url)) __builtin_trap();
  for (const QChar c : *url) {
    if (c.unicode() < 0x20) __builtin_trap();
  }
  return 0;
}
