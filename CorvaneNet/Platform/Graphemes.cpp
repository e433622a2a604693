#include "Platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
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

/// A code point that takes part in no grapheme rule beyond "CR LF stays together" and "break
/// around controls": its Grapheme_Cluster_Break is Other, Control, CR or LF. Between two such code
/// points (other than CR then LF) there is always a boundary, whatever surrounds them, because
/// every rule that joins code points or looks back across several (emoji sequences, flags, Hangul,
/// combining and spacing marks, prepended marks, Indic conjuncts) needs a code point of another
/// class on one side of the position.
bool isSimple(UChar32 c) {
  if (c < 0x80) return true;
  switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
  case U_GCB_OTHER:
  case U_GCB_CONTROL:
  case U_GCB_CR:
  case U_GCB_LF:
    return true;
  default:
    return false;
  }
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
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data() + start);
  const auto length = static_cast<int32_t>(end - start); // a stretch lies between certain boundaries
  for (int32_t offset = 0; offset < length;) {
    const int32_t at = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) c = 0xFFFD;
    stretch.byteOffsets.insert(stretch.byteOffsets.end(), U16_LENGTH(c), static_cast<std::size_t>(at));
    stretch.utf16.append(c);
  }
  stretch.byteOffsets.push_back(end - start);

  icu::BreakIterator &iterator = characterIterator();
  iterator.setText(stretch.utf16);
  iterator.first();
  for (int32_t offset = iterator.next(); offset != icu::BreakIterator::DONE; offset = iterator.next()) {
    if (!boundary(start + stretch.byteOffsets[static_cast<std::size_t>(offset)])) return false;
  }
  return true;
}

/// Calls `boundary(offset)` with the byte offset of each cluster end, in order, until it returns
/// false. Text is cut at the boundaries that are certain (between two simple code points); only
/// the stretches between them that hold other code points go through ICU's iterator, which keeps
/// long prose cheap. An invalid byte sequence reads as U+FFFD, a simple code point.
template <typename Boundary>
void walk(std::string_view text, Boundary &&boundary) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const std::size_t size = text.size();
  std::size_t start = 0;         // where the current stretch begins (a certain boundary)
  bool needsICU = false;         // whether the current stretch holds a code point that is not simple
  bool previousSimple = false;   // false before the first code point
  bool previousCR = false;
  std::size_t offset = 0;
  while (offset < size) {
    UChar32 c = bytes[offset];
    std::size_t next = offset + 1;
    bool simple = true;
    if (c >= 0x80) {
      // Decode within a window of at most four bytes, so the offsets stay small.
      const auto window = static_cast<int32_t>(std::min<std::size_t>(4, size - offset));
      int32_t length = 0;
      U8_NEXT(bytes + offset, length, window, c);
      next = offset + static_cast<std::size_t>(length);
      simple = c < 0 || isSimple(c);
    }
    if (previousSimple && simple && !(previousCR && c == '\n')) {
      // A certain boundary: the stretch before it is done.
      if (needsICU ? !walkWithICU(text, start, offset, boundary) : !boundary(offset)) return;
      start = offset;
      needsICU = false;
    }
    needsICU = needsICU || !simple;
    previousSimple = simple;
    previousCR = c == '\r';
    offset = next;
  }
  if (size > 0) {
    if (needsICU) {
      walkWithICU(text, start, size, boundary);
    } else {
      boundary(size);
    }
  }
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

} // namespace corvane::Graphemes
