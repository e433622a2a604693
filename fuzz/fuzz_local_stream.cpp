// Feeds arbitrary bytes to the local model servers' readers: as an Ollama reply body and as an LM
// Studio event stream, each read whole and cut into pieces at a size chosen by the input (both
// readings must agree), as single lines, and as the two model-list answers. The only failure a
// reader may raise is an invalid-response error. The same bytes, read as growing snapshots of an
// on-device reply, must be handed on whole.
#include "AppleFoundationProvider.h"
#include "LMStudioProvider.h"
#include "LocalServerDiscovery.h"
#include "OllamaProvider.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace corvane;

namespace {

struct Reading {
  std::vector<std::string> chunks;
  bool done = false;
  std::optional<std::string> error;
  bool operator==(const Reading &) const = default;
};

template <typename Reader>
Reading read(std::string_view body, std::size_t step, bool finish) {
  Reading reading;
  Reader reader;
  const typename Reader::Sink sink = [&reading](std::string text) {
    if (text.empty()) __builtin_trap();
    reading.chunks.push_back(std::move(text));
  };
  try {
    for (std::size_t at = 0; at < body.size() && !reading.done; at += step) {
      reading.done = reader.feed(body.substr(at, step), sink);
    }
    if constexpr (requires { reader.finish(sink); }) {
      if (finish && !reading.done) reader.finish(sink);
    }
  } catch (const OfflineProviderError &error) {
    if (error.kind() != OfflineProviderError::Kind::invalidResponse) __builtin_trap();
    reading.error = error.description();
  }
  return reading;
}

template <typename Reader>
void readBothWays(std::string_view body, std::size_t step) {
  if (read<Reader>(body, body.size() + 1, true) != read<Reader>(body, step, true)) __builtin_trap();
}

void decodeLines(std::string_view text) {
  try {
    (void)OllamaProvider::decodeLine(text);
  } catch (const OfflineProviderError &error) {
    if (error.kind() != OfflineProviderError::Kind::invalidResponse) __builtin_trap();
  }
  try {
    (void)LMStudioProvider::decodeLine(text);
  } catch (const OfflineProviderError &error) {
    if (error.kind() != OfflineProviderError::Kind::invalidResponse) __builtin_trap();
  }
}

void snapshots(std::string_view text, std::size_t step) {
  AppleFoundationProvider::SnapshotDiffer differ;
  std::string joined;
  for (std::size_t at = 0; at < text.size(); at += step) {
    if (auto piece = differ.next(text.substr(0, at))) joined += *piece;
  }
  if (auto piece = differ.next(text)) joined += *piece;
  if (joined != text) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);

  readBothWays<OllamaProvider::LineReader>(text, step);
  readBothWays<LMStudioProvider::LineReader>(text, step);
  decodeLines(text);
  (void)LocalServerDiscovery::readTagsResponse(text);
  (void)LocalServerDiscovery::readModelsResponse(text);
  snapshots(text, step);
  return 0;
}
