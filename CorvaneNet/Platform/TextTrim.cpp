#include "Platform/TextTrim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace corvane::TextTrim {

namespace {

/// Removes, from both ends of `text`, the code points for which `removable` holds. Each step decodes
/// one code point from a window of at most four bytes (the longest UTF-8 sequence), so offsets stay
/// small whatever the length of the text.
template <typename Predicate>
std::string trim(std::string_view text, Predicate removable) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  std::size_t start = 0;
  while (start < text.size()) {
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, text.size() - start));
    int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(bytes + start, next, window, c);
    if (c < 0 || !removable(static_cast<char32_t>(c))) break;
    start += static_cast<std::size_t>(next);
  }
  std::size_t end = text.size();
  while (end > start) {
    const std::size_t windowStart = end - std::min<std::size_t>(4, end - start);
    auto previous = static_cast<int32_t>(end - windowStart);
    UChar32 c = 0;
    U8_PREV(bytes + windowStart, 0, previous, c);
    if (c < 0 || !removable(static_cast<char32_t>(c))) break;
    end = windowStart + static_cast<std::size_t>(previous);
  }
  return std::string(text.substr(start, end - start));
}

} // namespace

bool isWhitespaceOrNewline(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool isWhitespace(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string whitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string whitespace(std::string_view text) { return trim(text, isWhitespace); }

std::string spacesAndTabs(std::string_view text) {
  return trim(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

} // namespace corvane::TextTrim
