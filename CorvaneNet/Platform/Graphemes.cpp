#include "Platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace corvane::Graphemes {

namespace {

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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

/// Calls `boundary(offset)` with the byte offset of each cluster end in order, until it returns
/// false. ASCII text takes a short cut: every byte is a cluster except CR LF, which is one.
template <typename Boundary>
void walk(std::string_view text, Boundary &&boundary) {
  if (text.empty()) return;
  if (isASCII(text)) {
    for (std::size_t i = 0; i < text.size();) {
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      if (!boundary(i)) return;
    }
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText *utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not read the text");
  icu::BreakIterator &iterator = characterIterator();
  iterator.setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    throw std::runtime_error("ICU could not read the text");
  }
  iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
    if (!boundary(static_cast<std::size_t>(end))) break;
  }
  // The iterator keeps its own shallow clone of the text; detach it before the bytes go away.
  iterator.setText(icu::UnicodeString());
  utext_close(utext);
}

} // namespace

std::size_t count(std::string_view text) {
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
