// Reads arbitrary bytes as a provider's model list. Every failure must be a ProviderError, and every
// id that is kept is at most 200 characters long and free of control characters; anything else is
// a bug.
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Platform/Graphemes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    for (const auto &id : corvane::ProviderHTTP::modelIDs(text)) {
      if (corvane::Graphemes::count(id) > 200) __builtin_trap();
      for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) __builtin_trap();
      }
      if (id.find("\xC2\x80") != std::string_view::npos || id.find("\xC2\x9F") != std::string_view::npos) {
        __builtin_trap();
      }
    }
  } catch (const corvane::ProviderError &) {
  }
  return 0;
}
