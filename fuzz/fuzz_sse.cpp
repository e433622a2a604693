// Reads arbitrary bytes as a server-sent-events body, whole and cut into chunks at places chosen
// by the input. Both readings must give the same events and fail the same way, and the only
// failures allowed are the reader's two limits.
#include "Net/ProviderError.h"
#include "Net/SSEParser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace {

struct Reading {
  std::vector<QByteArray> events;
  std::optional<std::string> error;

  bool operator==(const Reading &) const = default;
};

Reading readChunks(const std::vector<QByteArray> &chunks) {
  Reading reading;
  corvane::SSEParser::Decoder decoder;
  try {
    for (const auto &chunk : chunks) {
      const char *position = chunk.constData();
      const char *end = position + chunk.size();
      while (auto event = decoder.next(position, end)) reading.events.push_back(std::move(*event));
    }
    if (auto event = decoder.finish()) reading.events.push_back(std::move(*event));
  } catch (const corvane::ProviderError &error) {
    if (error.kind() != corvane::ProviderError::Kind::decoding) __builtin_trap();
    reading.error = error.code();
  }
  for (const auto &event : reading.events) {
    if (event.size() > 1'000'000) __builtin_trap();
  }
  return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the chunk sizes; the rest is the body.
  const unsigned seed = data[0];
  const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
  // The limits are reachable without huge inputs: a body that starts with the marker "LIMIT:" is
  // repeated past them. Only inputs built for it pay for a megabyte; a single mutated byte does
  // not turn an ordinary input into one.
  static constexpr std::string_view kRepeatMarker = "LIMIT:";
  QByteArray text = body;
  if (body.startsWith(QByteArrayView(kRepeatMarker.data(), static_cast<qsizetype>(kRepeatMarker.size())))) {
    const QByteArray unit = body.mid(static_cast<qsizetype>(kRepeatMarker.size()));
    if (unit.isEmpty()) return 0;
    text = unit.repeated(1'000'100 / unit.size() + 1);
  }

  const Reading whole = readChunks({text});
  std::vector<QByteArray> chunks;
  const qsizetype spread = text.size() > 10'000 ? 65'521 : 23; // long bodies in network-sized pieces
  for (qsizetype at = 0, step = 0; at < text.size(); ++step) {
    const qsizetype length = std::min<qsizetype>(1 + ((seed * 31 + step * 7919) % spread), text.size() - at);
    chunks.push_back(text.mid(at, length));
    at += length;
  }
  if (!(readChunks(chunks) == whole)) __builtin_trap();
  return 0;
}
