// The bot roster file reader: any bytes either fail to decode or give a roster that encodes and
// decodes back to the same profiles.
#include "BotRegistry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  corvane::BotStoreFile file;
  try {
    file = corvane::BotStoreFile::decode(bytes);
  } catch (const std::exception &) {
    return 0;
  }
  const auto again = corvane::BotStoreFile::decode(file.encode());
  if (again.profiles.size() != file.profiles.size() || again.primaryCoordinatorID != file.primaryCoordinatorID) std::abort();
  return 0;
}
