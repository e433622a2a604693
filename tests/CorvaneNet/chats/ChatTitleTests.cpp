#include "Chats/ChatTitle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ChatTitle, MakesTheTitleFromTheFirstLineWithText) {
  struct Case {
    const char *name;
    std::string prompt;
    std::string title;
  };
  const std::string letters59 = repeat("a", 59);
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::vector<Case> cases = {
      {"two empty lines, collapsed runs", "\n\n   Plan  a\t\ttrip \nthen more", "Plan a trip"},
      {"empty", "", "New chat"},
      {"only blanks and line ends", " \t\r\n \u2028\u00A0\n\x0B\x0C\u0085", "New chat"},
      {"61 letters", repeat("a", 61), letters59 + "\u2026"},
      {"60 letters unchanged", repeat("b", 60), repeat("b", 60)},
      {"space at 59 is trimmed", repeat("c", 58) + " dddd", repeat("c", 58) + "\u2026"},
      {"CR LF and unicode line ends split lines", "\r\n\u2029 \u2028Hello\u0085World", "Hello"},
      {"a line of white space only is skipped", "\u3000 \t\nSecond", "Second"},
      {"no-break space collapses too", "a\u00A0\u00A0b", "a b"},
      {"emoji count as one character", repeat(family, 61), repeat(family, 59) + "\u2026"},
      {"60 emoji unchanged", repeat(family, 60), repeat(family, 60)},
      {"combining marks stay with their letter", repeat("e\u0301", 61), repeat("e\u0301", 59) + "\u2026"},
  };
  for (const Case &c : cases) EXPECT_EQ(ChatTitle::make(c.prompt), c.title) << c.name;
}

} // namespace
} // namespace corvane
