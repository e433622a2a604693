// Judges arbitrary bytes as the first read of an OAuth callback connection. Nothing may escape,
// and only a GET of exactly "/callback" in valid UTF-8 is taken as the callback.
#include "Plans/MacLoopbackCallbackServer.h"
#include "Vault/UTF8Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using corvane::MacCallbackRequest;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const MacCallbackRequest request = MacCallbackRequest::judge(bytes);
  if (request.verdict == MacCallbackRequest::Verdict::callback) {
    if (!corvane::isValidUTF8(bytes) || request.url.path() != QStringLiteral("/callback") ||
        request.url.scheme() != QStringLiteral("http") || bytes.find("GET") == std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
