#pragma once

// The "last four" of a provider key, as shown and recorded beside it. A key shorter than 16
// characters gets no last four at all: four characters of a short key would give away too much
// of it (all of it, below five).

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

/// Keys with fewer characters than this have an empty last four.
inline constexpr std::size_t kKeyLastFourMinimumLength = 16;

/// The last four characters (grapheme clusters) of a cleaned key with at least
/// kKeyLastFourMinimumLength characters; empty for a shorter key.
std::string keyLastFour(std::string_view cleanedKey);

} // namespace corvane
