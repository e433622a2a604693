#pragma once

// Bot and run identifiers as text: the canonical 36-character form, written upper-case and read
// in either case.

#include <QUuid>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper-case hex digits with hyphens, no braces.
std::string uuidText(const QUuid &id);

/// Reads exactly the 36-character hyphenated form, hex digits in either case; anything else
/// (braces, missing hyphens, other characters) gives no value.
std::optional<QUuid> parseUUIDText(std::string_view text);

/// The identifier of the JSON member `key`; a text that is not one fails with a data-corrupted
/// DecodingError at that member.
QUuid decodeUUIDText(std::string_view text, std::string_view key);

} // namespace corvane
