// The readers of the key accounts file, the router bot state file and the older thread files: any
// bytes either fail to decode or give records that encode and decode back to themselves.
#include "Bots/MacBotState.h"
#include "Keys/MacAccount.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

template <typename T>
void roundTrip(std::string_view bytes) {
  T value;
  try {
    value = corvane::decodeJSONText<T>(bytes);
  } catch (const corvane::DecodingError &) {
    return;
  }
  const auto again = corvane::decodeJSONText<T>(corvane::dumpJSON(corvane::encodeJSON(value)));
  if (!(again == value)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  roundTrip<std::vector<corvane::MacAccount>>(bytes);
  roundTrip<corvane::MacBotState>(bytes);
  roundTrip<std::vector<corvane::MacPersistedTurn>>(bytes);
  return 0;
}
