#pragma once

// What the screens say about a key its provider refused outright (HTTP 401 or 403): the chip's
// line, the Connections notice that names the endpoint and the status, and the model picker's
// empty state. A refusal lasts until the provider accepts the key again or the account goes.

#include "Keys/MacAccount.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane {

struct MacKeyRefusal {
  MacAccount account;
  std::int64_t status = 0;
  friend bool operator==(const MacKeyRefusal &, const MacKeyRefusal &) = default;
};

namespace MacKeyRefusals {

/// The refused accounts among `accounts`, in their order; marks of accounts not among them are
/// left out.
std::vector<MacKeyRefusal> of(const std::vector<MacAccount> &accounts, const std::map<std::string, std::int64_t> &marks);

/// "HTTP 401 Unauthorized", "HTTP 403 Forbidden", else "HTTP " and the number.
std::string statusText(std::int64_t status);
/// Where the account's requests go, as the texts name it: a custom endpoint's base URL, else the
/// provider's title.
std::string endpointName(const MacAccount &account);
/// The chip's one-line reason: "Key refused: the server answered HTTP 401 Unauthorized."
std::string chipReason(std::int64_t status);
/// The Connections notice of one refused key.
std::string notice(const MacKeyRefusal &refusal);
/// The picker's empty state: "No model matches that search." and, with refused keys, a sentence
/// saying that their models are not listed.
std::string pickerEmptyText(const std::vector<MacKeyRefusal> &refusals);

} // namespace MacKeyRefusals

} // namespace corvane
