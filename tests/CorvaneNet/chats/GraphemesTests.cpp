// Grapheme clusters against Unicode's own conformance file, plus the cases users meet most.

#include "Platform/Graphemes.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr const char *kGraphemeBreakTest = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

/// One line of the conformance file: "÷ 0020 × 0308 ÷ 000D ÷" gives the text and its clusters.
struct BreakCase {
  std::string text;
  std::vector<std::string> clusters;
  std::string line;
};

std::vector<BreakCase> readBreakCases() {
  std::ifstream file(kGraphemeBreakTest);
  std::vector<BreakCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    const std::string rule = line.substr(0, line.find('#'));
    if (rule.find_first_not_of(" \t") == std::string::npos) continue;
    BreakCase current{{}, {}, line};
    std::string cluster;
    std::size_t i = 0;
    while (i < rule.size()) {
      if (rule.compare(i, 2, "\xC3\xB7") == 0) { // ÷ : a break
        if (!cluster.empty()) current.clusters.push_back(std::move(cluster));
        cluster.clear();
        i += 2;
      } else if (rule.compare(i, 2, "\xC3\x97") == 0) { // × : no break
        i += 2;
      } else if (std::isxdigit(static_cast<unsigned char>(rule[i]))) {
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(rule.data() + i, rule.data() + rule.size(), value, 16);
        EXPECT_EQ(ec, std::errc()) << line;
        const std::string encoded = utf8(value);
        cluster += encoded;
        current.text += encoded;
        i = static_cast<std::size_t>(end - rule.data());
      } else {
        ++i;
      }
    }
    cases.push_back(std::move(current));
  }
  return cases;
}

TEST(Graphemes, PassesUnicodeGraphemeBreakTest) {
  const std::vector<BreakCase> cases = readBreakCases();
  ASSERT_GT(cases.size(), 600u) << "missing " << kGraphemeBreakTest << " (Debian package unicode-data)";
  for (const BreakCase &breakCase : cases) {
    std::vector<std::string> actual;
    for (std::string_view cluster : Graphemes::split(breakCase.text)) actual.emplace_back(cluster);
    EXPECT_EQ(actual, breakCase.clusters) << breakCase.line;
    EXPECT_EQ(Graphemes::count(breakCase.text), breakCase.clusters.size()) << breakCase.line;
  }
}

TEST(Graphemes, CountsWhatUsersSeeAsOneCharacter) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ascii", "Plan a trip", 11},
      {"CR LF is one", "a\r\nb\n\rc", 6},
      {"family emoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
      {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
      {"odd regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", 2},
      {"combining sequence", "e\u0301\u0323x", 2},
      {"skin tone", "\U0001F44D\U0001F3FD!", 2},
      {"hangul syllable from jamo", "\u1100\u1161\u11A8", 1},
      {"invalid bytes each count", "a\xFF\xFE" "b", 4},
      {"truncated sequence", "a\xE2\x82", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(Graphemes::count(c.text), c.count) << c.name;
}

TEST(Graphemes, PrefixAndSplitNeverCutACluster) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string text = "a" + family + "e\u0301" + "\r\n" + "z";
  EXPECT_EQ(Graphemes::prefix(text, 0), "");
  EXPECT_EQ(Graphemes::prefix(text, 1), "a");
  EXPECT_EQ(Graphemes::prefix(text, 2), "a" + family);
  EXPECT_EQ(Graphemes::prefix(text, 3), "a" + family + "e\u0301");
  EXPECT_EQ(Graphemes::prefix(text, 4), "a" + family + "e\u0301\r\n");
  EXPECT_EQ(Graphemes::prefix(text, 5), text);
  EXPECT_EQ(Graphemes::prefix(text, 99), text);
  EXPECT_EQ(Graphemes::prefix("abc\r\nd", 4), "abc\r\n");

  const auto clusters = Graphemes::split(text);
  ASSERT_EQ(clusters.size(), 5u);
  std::string joined;
  for (auto cluster : clusters) joined += cluster;
  EXPECT_EQ(joined, text);

  // Invalid bytes are kept as they are, one character each.
  const std::string invalid = "\xC3(\xFF";
  const auto pieces = Graphemes::split(invalid);
  std::string rejoined;
  for (auto piece : pieces) rejoined += piece;
  EXPECT_EQ(rejoined, invalid);
  EXPECT_EQ(pieces.size(), Graphemes::count(invalid));
}

} // namespace
} // namespace corvane
