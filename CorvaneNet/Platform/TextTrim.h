#pragma once

// Trimming, defined once. Three sets are in use, each named for what it removes:
// - white space and line ends: every Unicode White_Space character (the space separators, tab,
//   line feed, vertical tab, form feed, carriage return, next line U+0085, line separator U+2028
//   and paragraph separator U+2029);
// - white space only: the Unicode space separators (general category Zs) and the tab, without any
//   line end;
// - spaces and tabs: the ASCII space and tab only, for protocol texts.
// Texts are UTF-8; trimming works on code points and removes only from the two ends. A byte that
// does not start a valid UTF-8 sequence is never removed.

#include <string>
#include <string_view>

namespace corvane::TextTrim {

/// Unicode White_Space: the space separators, tab and every line end.
bool isWhitespaceOrNewline(char32_t c);
/// The space separators (Zs) and the tab; no line end.
bool isWhitespace(char32_t c);

/// `text` without white space and line ends at either end.
std::string whitespaceAndNewlines(std::string_view text);
/// `text` without space separators and tabs at either end; line ends stay.
std::string whitespace(std::string_view text);
/// `text` without ASCII spaces (U+0020) and tabs (U+0009) at either end.
std::string spacesAndTabs(std::string_view text);

} // namespace corvane::TextTrim
