#pragma once

// Which server a custom endpoint's base URL names. Several custom endpoints may be stored; each is
// one server, told apart by scheme, host and port, so that a key, a model listing and a request
// of one endpoint never go to another.

#include "Models/WireEnums.h"

#include <QUrl>

#include <optional>
#include <string>

namespace corvane::CustomEndpoint {

/// The server a URL names: its lower-cased scheme and host and its port (the scheme's default
/// when none is written), as "scheme://host:port"; none for an empty or invalid URL.
std::optional<std::string> origin(const QUrl &url);
/// `origin` of a base URL text, read strictly.
std::optional<std::string> origin(const std::string &baseURL);
/// Whether two base URLs name one server: the same origin, or (when either does not parse) the
/// same text.
bool same(const std::string &a, const std::string &b);
/// What tells an endpoint apart from the others: its origin, or its text when it does not parse.
std::string identity(const std::string &baseURL);
/// What one stored key is listed for: its provider's wire text, and for "custom" a space and the
/// endpoint's `identity` (each custom endpoint is listed apart).
std::string listingSlot(ProviderID provider, const std::string &baseURL);

} // namespace corvane::CustomEndpoint
