/*
 * Converts identifiers to and from 36-character text. Writing upper-cases QUuid's brace-less form.
 * Reading checks the shape itself before QUuid parses it, so decodeUUIDText can report a bad
 * member by its key.
 */
#include "UUIDText.h"

#include "Models/JSONCoding.h"

#include <cctype>

namespace corvane {

std::string uuidText(const QUuid &id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::optional<QUuid> parseUUIDText(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const auto c = static_cast<unsigned char>(text[i]);
    // Positions 8, 13, 18 and 23 must be hyphens and the other 32 must be hex digits in either
    // case, so braces or a missing hyphen are refused before QUuid sees the text.
    if (hyphen ? c != '-' : !std::isxdigit(c)) return std::nullopt;
  }
  const QUuid id = QUuid::fromString(QLatin1StringView(text.data(), static_cast<qsizetype>(text.size())));
  if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return id;
}

QUuid decodeUUIDText(std::string_view text, std::string_view key) {
  const auto id = parseUUIDText(text);
  if (!id) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(key),
                        "Attempted to decode UUID from invalid UUID string.");
  }
  return *id;
}

} // namespace corvane
