// Reads arbitrary bytes as a stored account session. Nothing may crash; a session that reads has
// a non-empty token, account id and cookie name, and reads back equal from its own JSON form.
#include "Auth/StoredSession.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const auto session =
        corvane::StoredSession::decode(std::string_view(reinterpret_cast<const char *>(data), size));
    if (session.token().empty() || session.accountID().empty() || session.cookieName().empty()) __builtin_trap();
    const QByteArray again = session.encode();
    const auto reread = corvane::StoredSession::decode(std::string_view(again.constData(), static_cast<std::size_t>(again.size())));
    if (reread.token() != session.token() || reread.email() != session.email()) __builtin_trap();
  } catch (const corvane::AccountStoreError &) {
  }
  return 0;
}
