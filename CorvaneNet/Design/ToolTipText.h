#pragma once

// Tool tips that repeat text from outside (an account label, a folder, a bot's name) show only its
// start: a label of many kilobytes would otherwise lay out a tip over half the window.

#include <QString>

#include <cstddef>

namespace corvane::ToolTipText {

/// The most characters (grapheme clusters) a tip shows.
inline constexpr std::size_t maxCharacters = 300;
/// The most lines a tip shows.
inline constexpr std::size_t maxLines = 6;

/// `text` as a tip shows it: at most `maxLines` lines and `maxCharacters` characters, cut on a
/// character boundary and ended with "…" when anything was left out. Only the start of a long
/// text is read.
QString capped(const QString &text);

} // namespace corvane::ToolTipText
