// Parses arbitrary bytes as a loopback request head. Only the parser's own failure may escape,
// and a head it accepts keeps the grammar's promises.
#include "MCP/LoopbackHTTP.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace corvane::LoopbackHTTP;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    const Head head = parseHead(text);
    if (size > static_cast<std::size_t>(maxHeadBytes) || head.path.empty() || head.path.front() != '/' ||
        head.path.find('?') != std::string::npos || head.method.empty()) {
      std::abort();
    }
    for (const auto &header : head.headers) {
      for (char c : header.name) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
    }
    if (const auto length = head.contentLength(); length && *length < 0) std::abort();
    (void)head.wantsConnectionClose();
  } catch (const ParseError &) {
  }
  return 0;
}
