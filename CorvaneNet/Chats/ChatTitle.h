#pragma once

// The title of a conversation, made from a prompt.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

struct ChatTitle {
  /// The longest title, in characters (grapheme clusters).
  static constexpr std::size_t maxLength = 60;
  /// The title of a prompt with no visible text.
  static constexpr std::string_view fallback = "New chat";

  /// The first non-blank line of `prompt` with every run of white space collapsed to one space; a
  /// line longer than `maxLength` is cut to its first 59 characters, trimmed of white space and
  /// ended with "…". `fallback` when no line has text.
  static std::string make(std::string_view prompt);
};

} // namespace corvane
