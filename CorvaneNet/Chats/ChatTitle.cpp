#include "Chats/ChatTitle.h"

#include "Platform/Graphemes.h"
#include "Platform/TextTrim.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace corvane {

namespace {

/// The first code point of a grapheme cluster (-1 for an invalid sequence).
UChar32 firstCodePoint(std::string_view cluster) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(cluster.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(4, cluster.size()));
  int32_t offset = 0;
  UChar32 c = -1;
  if (length > 0) U8_NEXT(bytes, offset, length, c);
  return c;
}

/// A cluster that ends a line: LF, VT, FF, CR, CR LF, NEL, LS or PS. (Each of these is a cluster
/// of its own, CR LF being one.)
bool isLineEnd(std::string_view cluster) {
  switch (firstCodePoint(cluster)) {
  case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
  default: return false;
  }
}

/// A cluster that separates words: one whose first code point is White_Space (a space followed by
/// combining marks counts as a space).
bool isSeparator(std::string_view cluster) {
  const UChar32 c = firstCodePoint(cluster);
  return c >= 0 && TextTrim::isWhitespaceOrNewline(static_cast<char32_t>(c));
}

} // namespace

std::string ChatTitle::make(std::string_view prompt) {
  const std::vector<std::string_view> clusters = Graphemes::split(prompt);
  std::size_t index = 0;
  while (index < clusters.size()) {
    // One line, with its runs of white space collapsed into single spaces.
    std::string line;
    bool pendingSpace = false;
    for (; index < clusters.size() && !isLineEnd(clusters[index]); ++index) {
      const std::string_view cluster = clusters[index];
      if (isSeparator(cluster)) {
        pendingSpace = !line.empty();
        continue;
      }
      if (pendingSpace) {
        line += ' ';
        pendingSpace = false;
      }
      line += cluster;
    }
    ++index; // past the line end
    if (line.empty()) continue;
    // The rebuilt line is counted and cut afresh: joining words can regroup clusters at the seams.
    if (Graphemes::count(line) <= maxLength) return line;
    return TextTrim::whitespace(Graphemes::prefix(line, maxLength - 1)) + "\u2026";
  }
  return std::string(fallback);
}

} // namespace corvane
