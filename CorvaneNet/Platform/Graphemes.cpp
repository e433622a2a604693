#include "Platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::Graphemes {

namespace {

/// One character iterator per thread: creating one costs far more than a short text's walk.
icu::BreakIterator &characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
    return made;
  }();
  return *iterator;
}

/// How a code point takes part in the grapheme rules.
enum class Kind {
  /// Grapheme_Cluster_Break Other, Control, CR or LF: the only rules that touch it are "CR LF stays
  /// together" and "break around controls". Between two simple code points (other than CR then
  /// LF) there is always a boundary, whatever surrounds them, because every rule that joins code
  /// points or looks back across several needs a code point of another kind beside the position.
  simple,
  /// Extend (other than a virama) or ZWJ: joins what comes before it; a ZWJ after a pictograph
  /// also joins the next pictograph (emoji sequences).
  joiner,
  /// Everything else (prepended and spacing marks, regional indicators, Hangul jamo, viramas):
  /// left to ICU's iterator, which also knows its Indic conjunct rule.
  other,
};

Kind kindOf(UChar32 c) {
  if (c < 0x80) return Kind::simple;
  switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
  case U_GCB_OTHER:
  case U_GCB_CONTROL:
  case U_GCB_CR:
  case U_GCB_LF:
    return Kind::simple;
  case U_GCB_ZWJ:
    return Kind::joiner;
  case U_GCB_EXTEND:
    return u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY) == U_INSC_VIRAMA ? Kind::other : Kind::joiner;
  default:
    return Kind::other;
  }
}

/// The code point at `offset` of `bytes` (U+FFFD for an invalid sequence) and the offset after it.
/// Decodes within a window of at most four bytes, so the offsets stay small.
std::pair<UChar32, std::size_t> decode(const uint8_t *bytes, std::size_t size, std::size_t offset) {
  UChar32 c = bytes[offset];
  if (c < 0x80) return {c, offset + 1};
  const auto window = static_cast<int32_t>(std::min<std::size_t>(4, size - offset));
  int32_t length = 0;
  U8_NEXT(bytes + offset, length, window, c);
  return {c < 0 ? 0xFFFD : c, offset + static_cast<std::size_t>(length)};
}

/// Calls `boundary(offset)` for each cluster end of the stretch [start, end), which holds simple
/// code points and joiners only, by the rules that apply to them: CR LF stays together, controls
/// stand alone, nothing breaks before an Extend or ZWJ, and a ZWJ that follows a pictograph (and
/// its Extends) joins the next pictograph. Returns false when `boundary` stopped the walk.
template <typename Boundary>
bool walkWithRules(std::string_view text, std::size_t start, std::size_t end, Boundary &boundary) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  bool previousControl = false;
  bool previousCR = false;
  bool previousZWJ = false;
  bool pictographBefore = false; // the code points since the last non-Extend are a pictograph and Extends
  bool zwjAfterPictograph = false;
  for (std::size_t offset = start; offset < end;) {
    const auto [c, next] = decode(bytes, end, offset);
    const auto breakClass = static_cast<UGraphemeClusterBreak>(u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK));
    const bool control = breakClass == U_GCB_CONTROL || breakClass == U_GCB_CR || breakClass == U_GCB_LF;
    const bool pictograph = u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
    if (offset > start) {
      bool breaks = true;
      if (previousCR && breakClass == U_GCB_LF) {
        breaks = false;
      } else if (previousControl || control) {
        breaks = true;
      } else if (breakClass == U_GCB_EXTEND || breakClass == U_GCB_ZWJ) {
        breaks = false;
      } else if (pictograph && previousZWJ && zwjAfterPictograph) {
        breaks = false;
      }
      if (breaks && !boundary(offset)) return false;
    }
    if (breakClass == U_GCB_ZWJ) {
      zwjAfterPictograph = pictographBefore;
      pictographBefore = false;
    } else if (breakClass != U_GCB_EXTEND) {
      pictographBefore = pictograph;
    }
    previousZWJ = breakClass == U_GCB_ZWJ;
    previousControl = control;
    previousCR = breakClass == U_GCB_CR;
    offset = next;
  }
  return boundary(end);
}

/// The decoded stretch ICU walks: its UTF-16 text and, for each UTF-16 index (and the end), the
/// byte offset within the stretch. Kept per thread so its memory is reused.
struct Stretch {
  icu::UnicodeString utf16;
  std::vector<std::size_t> byteOffsets;
};

Stretch &stretchBuffer() {
  thread_local Stretch stretch;
  return stretch;
}

/// Calls `boundary(offset)` with the byte offset, within `text`, of each cluster end of the
/// stretch [start, end), as ICU's character iterator finds them; stops when it returns false.
/// Returns false when stopped. The stretch goes to ICU as UTF-16 (much cheaper to attach to the
/// iterator than UTF-8), with each invalid byte sequence as U+FFFD.
template <typename Boundary>
bool walkWithICU(std::string_view text, std::size_t start, std::size_t end, Boundary &boundary) {
  Stretch &stretch = stretchBuffer();
  stretch.utf16.remove();
  stretch.byteOffsets.clear();
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  for (std::size_t offset = start; offset < end;) {
    const auto [c, next] = decode(bytes, end, offset);
    stretch.byteOffsets.insert(stretch.byteOffsets.end(), U16_LENGTH(c), offset);
    stretch.utf16.append(c);
    offset = next;
  }
  stretch.byteOffsets.push_back(end);

  icu::BreakIterator &iterator = characterIterator();
  iterator.setText(stretch.utf16);
  iterator.first();
  for (int32_t offset = iterator.next(); offset != icu::BreakIterator::DONE; offset = iterator.next()) {
    if (!boundary(stretch.byteOffsets[static_cast<std::size_t>(offset)])) return false;
  }
  return true;
}

/// Calls `boundary(offset)` with the byte offset of each cluster end, in order, until it returns
/// false. Text is cut at the boundaries that are certain (between two simple code points). A
/// stretch between them that holds only simple code points and joiners is walked by the rules
/// for those; any other goes through ICU's iterator. This keeps long prose with emoji cheap. An
/// invalid byte sequence reads as U+FFFD, a simple code point.
template <typename Boundary>
void walk(std::string_view text, Boundary &&boundary) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const std::size_t size = text.size();
  std::size_t start = 0;         // where the current stretch begins (a certain boundary)
  Kind stretchKind = Kind::simple; // the most demanding kind in the current stretch
  bool previousSimple = false;   // false before the first code point
  bool previousCR = false;
  // Ends the current stretch at `end`; false when `boundary` stopped the walk.
  auto finish = [&](std::size_t end) {
    if (stretchKind == Kind::simple) return boundary(end); // one code point, or CR LF
    return stretchKind == Kind::joiner ? walkWithRules(text, start, end, boundary)
                                       : walkWithICU(text, start, end, boundary);
  };
  for (std::size_t offset = 0; offset < size;) {
    UChar32 c = bytes[offset];
    std::size_t next = offset + 1;
    Kind kind = Kind::simple;
    if (c >= 0x80) {
      std::tie(c, next) = decode(bytes, size, offset);
      kind = kindOf(c);
    }
    const bool simple = kind == Kind::simple;
    if (previousSimple && simple && !(previousCR && c == '\n')) {
      // A certain boundary: the stretch before it is done. (Most stretches are one simple code
      // point; that case stays in the loop.)
      if (stretchKind == Kind::simple ? !boundary(offset) : !finish(offset)) return;
      start = offset;
      stretchKind = Kind::simple;
    }
    stretchKind = std::max(stretchKind, kind);
    previousSimple = simple;
    previousCR = c == '\r';
    offset = next;
  }
  if (size > 0) finish(size);
}

} // namespace

std::size_t count(std::string_view text) {
  // Plain ASCII: every byte is a character except that CR LF is one.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::size_t pairs = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++pairs;
    return text.size() - pairs;
  }
  std::size_t clusters = 0;
  walk(text, [&](std::size_t) {
    ++clusters;
    return true;
  });
  return clusters;
}

std::string prefix(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  std::size_t taken = 0;
  std::size_t end = text.size();
  walk(text, [&](std::size_t offset) {
    if (++taken < n) return true;
    end = offset;
    return false;
  });
  return std::string(text.substr(0, end));
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> clusters;
  std::size_t start = 0;
  walk(text, [&](std::size_t end) {
    clusters.push_back(text.substr(start, end - start));
    start = end;
    return true;
  });
  return clusters;
}

bool isBoundary(std::u16string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return at == 0 || at == text.size();
  const char16_t before = text[at - 1];
  const char16_t after = text[at];
  // Between two code points below the first combining marks, other than CR then LF, there is
  // always a boundary.
  if (before < 0x300 && after < 0x300) return !(before == u'\r' && after == u'\n');
  // The iterator reads the text in place.
  const icu::UnicodeString aliased(false, text.data(), static_cast<int32_t>(text.size()));
  icu::BreakIterator &iterator = characterIterator();
  iterator.setText(aliased);
  return iterator.isBoundary(static_cast<int32_t>(at)) != 0;
}

} // namespace corvane::Graphemes
