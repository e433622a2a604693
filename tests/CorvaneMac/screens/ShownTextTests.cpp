/*
 * Checks that shownPrefix cuts long text to its first shownTextCharacters characters, counting
 * whole grapheme clusters rather than bytes or code points. A table of cases runs through one
 * loop, and each case is checked three ways: the UTF-8 result against the expected text, the
 * QString overload against that UTF-8 result, and the result's cluster count against the limit.
 */
#include "Workspace/MacShownText.h"

#include "Platform/Graphemes.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

namespace {

// Concatenates `times` copies of `piece`; reserving first keeps the megabyte-sized cases to one
// allocation.
std::string repeated(const std::string &piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one character
const std::string eAcute = "e\xCC\x81";                                                                // one character

// A view of a few lines gets the text's first characters, whole clusters only, whether the text
// arrives as UTF-8 or as a QString.
TEST(ShownText, LongTextsAreCutToTheirFirstCharactersOnAClusterBoundary) {
  struct Case {
    const char *name;
    std::string text;
    std::string expected;
  };
  // Every expected string is built from this same constant, so the cases hold whatever its value
  // is.
  const std::size_t limit = shownTextCharacters;
  const Case cases[] = {
      {"short text whole", "<img src=x> & <b>b</b>", "<img src=x> & <b>b</b>"},
      {"exactly the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"a megabyte of letters", std::string(1 << 20, 'a'), std::string(limit, 'a')},
      {"clusters of many bytes", repeated(family, limit + 5), repeated(family, limit)},
      {"combining marks", repeated(eAcute, 3 * limit), repeated(eAcute, limit)},
      {"a megabyte of clusters", repeated(family, (1 << 20) / family.size()), repeated(family, limit)},
      {"right-to-left", repeated("\xD7\xA9\xD7\x9C", limit), repeated("\xD7\xA9\xD7\x9C", limit / 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString fromUtf8 = shownPrefix(std::string_view(c.text));
    EXPECT_EQ(fromUtf8.toStdString(), c.expected);
    // Comparing the QString overload with the UTF-8 result, not with the expected text, holds both
    // input paths to one answer.
    EXPECT_EQ(shownPrefix(QString::fromStdString(c.text)), fromUtf8);
    EXPECT_LE(Graphemes::count(fromUtf8.toStdString()), limit);
  }
}

} // namespace
