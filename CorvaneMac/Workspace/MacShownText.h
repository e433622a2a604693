#pragma once

// Views that show a few lines of a text that can be very long (a pasted prompt of a megabyte)
// get only its first characters: laying out, eliding or wrapping the whole text would block the
// window for every row and every selection.

#include <QString>

#include <cstddef>
#include <string_view>

namespace corvane {

/// The characters (grapheme clusters) a view of at most a few lines is given.
inline constexpr std::size_t shownTextCharacters = 2000;

/// The first `shownTextCharacters` characters of UTF-8 `text`, cut on a character boundary.
QString shownPrefix(std::string_view text);
/// The same for text already held as a QString.
QString shownPrefix(const QString &text);

} // namespace corvane
