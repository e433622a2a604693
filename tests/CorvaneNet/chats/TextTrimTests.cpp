#include "Platform/TextTrim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(TextTrim, EachSetRemovesExactlyItsCharacters) {
  struct Case {
    std::string input;
    std::string whitespaceAndNewlines;
    std::string whitespace;
    std::string spacesAndTabs;
  };
  const std::string nbsp = "\u00A0", ideographic = "\u3000", nel = "\u0085", lineSep = "\u2028",
                    paraSep = "\u2029", zwsp = "\u200B", bom = "\uFEFF";
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"  \t ", "", "", ""},
      {" \r\n key \n", "key", "\r\n key \n", "\r\n key \n"},
      {"\x0B\x0C" "a b" "\x0B", "a b", "\x0B\x0C" "a b" "\x0B", "\x0B\x0C" "a b" "\x0B"},
      {nbsp + "x" + ideographic, "x", "x", nbsp + "x" + ideographic},
      {nel + lineSep + "x" + paraSep, "x", nel + lineSep + "x" + paraSep, nel + lineSep + "x" + paraSep},
      {"\u2003x\u202F", "x", "x", "\u2003x\u202F"},
      // Not white space: zero-width space, byte order mark, an invalid byte.
      {zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom},
      {" \xFF x \xFE ", "\xFF x \xFE", "\xFF x \xFE", "\xFF x \xFE"},
      {"\t\u00E9 ", "\u00E9", "\u00E9", "\u00E9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TextTrim::whitespaceAndNewlines(c.input), c.whitespaceAndNewlines) << c.input;
    EXPECT_EQ(TextTrim::whitespace(c.input), c.whitespace) << c.input;
    EXPECT_EQ(TextTrim::spacesAndTabs(c.input), c.spacesAndTabs) << c.input;
  }
}

TEST(TextTrim, ClassifiesCodePoints) {
  for (char32_t c : {U'\t', U'\n', U'\x0B', U'\x0C', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(TextTrim::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0'})
    EXPECT_FALSE(TextTrim::isWhitespaceOrNewline(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {U'\t', U' ', U'\u00A0', U'\u3000'}) EXPECT_TRUE(TextTrim::isWhitespace(c));
  for (char32_t c : {U'\n', U'\r', U'\u0085', U'\u2028', U'\u2029'}) EXPECT_FALSE(TextTrim::isWhitespace(c));
}

} // namespace
} // namespace corvane
