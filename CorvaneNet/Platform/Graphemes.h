#pragma once

// User-perceived characters (Unicode extended grapheme clusters). Every limit, count and cut of
// "characters" goes through here, so a family emoji, a flag or a letter with combining marks is one
// character everywhere.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::Graphemes {

/// The number of grapheme clusters in UTF-8 `text`. An invalid byte sequence counts as one
/// character (it reads as U+FFFD), so any byte string has a count.
std::size_t count(std::string_view text);

/// The first `n` grapheme clusters of `text` (all of it when it has fewer); never splits a cluster.
std::string prefix(std::string_view text, std::size_t n);

/// The grapheme clusters of `text`, in order. The views point into `text`, which must outlive them;
/// joined together they give back `text` byte for byte.
std::vector<std::string_view> split(std::string_view text);

/// Whether UTF-16 `text` may be cut before its unit `at` without splitting a cluster or a
/// surrogate pair. The start and the end are boundaries. Decided by the text up to and including
/// the unit at `at`: text appended later cannot move a boundary before the end.
bool isBoundary(std::u16string_view text, std::size_t at);

} // namespace corvane::Graphemes
