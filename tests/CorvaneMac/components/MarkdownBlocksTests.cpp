/*
 * Tests the block parser, which splits a reply into paragraphs, ordered lists, bullet lists and
 * fenced code, and numbers the blocks it emits with ids in order. Table cases are compared block
 * by block, and a readable dump of both sides is printed on failure. Two more tests check the
 * properties that streaming relies on. As text grows one character at a time, every block but the
 * last stays the same. Parsing again from the last block's start with the Resume state gives the
 * same blocks as a whole parse.
 */
#include "Design/MarkdownBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace corvane;
using MarkdownBlocks::Block;
using MarkdownBlocks::Kind;

namespace {

// This leaves kind at Block's default, which these cases use for paragraphs, and fills only the id
// and text.
Block paragraph(int id, const char16_t *text) {
  Block b;
  b.id = id;
  b.text = QString::fromUtf16(text);
  return b;
}

// List items are compared as written after their markers, without the marker or its white space.
Block list(Kind kind, int id, std::initializer_list<const char16_t *> items) {
  Block b;
  b.kind = kind;
  b.id = id;
  for (const auto *item : items) b.items.append(QString::fromUtf16(item));
  return b;
}

// Code blocks carry their content in code and their language in language, and leave text empty. A
// fence with no language is expected as "CODE".
Block code(int id, const char16_t *language, const char16_t *text) {
  Block b;
  b.kind = Kind::code;
  b.id = id;
  b.language = QString::fromUtf16(language);
  b.code = QString::fromUtf16(text);
  return b;
}

std::string describe(const std::vector<Block> &blocks) {
  // This is indexed by the numeric value of Kind, so its order must match the enum's order.
  static const char *const kinds[] = {"paragraph", "orderedList", "bulletList", "code"};
  std::string out;
  for (const auto &b : blocks) {
    // Every field is printed for every kind, so a field filled on the wrong kind shows up. Items
    // are joined with '|'.
    out += kinds[static_cast<int>(b.kind)] + std::string("#") + std::to_string(b.id) + " text=[" +
           b.text.toStdString() + "] items=[" + b.items.join(u'|').toStdString() + "] lang=[" +
           b.language.toStdString() + "] code=[" + b.code.toStdString() + "]\n";
  }
  return out;
}

struct BlockCase {
  const char *name;
  const char16_t *text;
  std::vector<Block> expected;
};

} // namespace

TEST(MarkdownBlocks, ParsesTheBlockGrammar) {
  const Kind ol = Kind::orderedList;
  const Kind ul = Kind::bulletList;
  // Chunks split only at an empty line; a line of spaces does not split them. Chunks are trimmed
  // unless the whole text is blank, and an empty chunk uses up no id. A list needs every line of
  // its chunk to carry a marker followed by white space, and one plain line makes the chunk a
  // paragraph. Written numbers are dropped, and digits from any script count. A fence may open
  // mid-line and splits the prose around it. An unclosed fence runs to the end.
  const BlockCase cases[] = {
      {"empty text", u"", {}},
      {"blanks only stay one untrimmed paragraph", u"  \n\n \n  ", {paragraph(0, u"  \n\n \n  ")}},
      {"blank line separates", u"a\n\nb", {paragraph(0, u"a"), paragraph(1, u"b")}},
      {"empty chunk takes no id", u"a\n\n\n\nb", {paragraph(0, u"a"), paragraph(1, u"b")}},
      {"line of spaces does not split", u"a\n   \nb", {paragraph(0, u"a\n   \nb")}},
      {"single line feed stays inside", u"a\nb", {paragraph(0, u"a\nb")}},
      {"chunk is trimmed", u" \n a \n ", {paragraph(0, u"a")}},
      {"written numbers are dropped", u"3. a\n4. b", {list(ol, 0, {u"a", u"b"})}},
      {"all white space after the period goes", u"1.   a\n2.\tb", {list(ol, 0, {u"a", u"b"})}},
      {"numbered items apart are lists apart", u"1. a\n\n2. b", {list(ol, 0, {u"a"}), list(ol, 1, {u"b"})}},
      {"one plain line makes the chunk a paragraph", u"1. a\n2. b\nthen", {paragraph(0, u"1. a\n2. b\nthen")}},
      {"mixed bullets", u"- a\n* b", {list(ul, 0, {u"a", u"b"})}},
      {"bullet items keep extra spaces", u"-  a", {list(ul, 0, {u" a"})}},
      {"bullet list with a plain line", u"- a\nb", {paragraph(0, u"- a\nb")}},
      {"dash without space", u"-a", {paragraph(0, u"-a")}},
      {"no white space after the period", u"1.5 litres", {paragraph(0, u"1.5 litres")}},
      {"parenthesis is no marker", u"1) a", {paragraph(0, u"1) a")}},
      {"Arabic-Indic digits and a no-break space", u"\u0661. a\n\u0662.\u00a0b", {list(ol, 0, {u"a", u"b"})}},
      {"language trimmed", u"``` json \n{}\n```", {code(0, u"json", u"{}")}},
      {"fence without line feed", u"```x```", {code(0, u"CODE", u"x")}},
      {"fence with nothing on its line", u"```\nx\n```", {code(0, u"CODE", u"x")}},
      {"six backticks", u"``````", {code(0, u"CODE", u"")}},
      {"unclosed fence runs to the end", u"a\n```py\nprint(1)\n\nx = 2", {paragraph(0, u"a"), code(1, u"py", u"print(1)\n\nx = 2")}},
      {"code keeps blank lines and indentation, loses one line feed", u"```\n\n  x\n\n\n```",
       {code(0, u"CODE", u"\n  x\n\n")}},
      {"fence inside a line", u"see ```ls``` then", {paragraph(0, u"see"), code(1, u"CODE", u"ls"), paragraph(2, u"then")}},
      {"ids run across prose and code", u"- a\n\n```sh\nls\n```\n\n1. x",
       {list(ul, 0, {u"a"}), code(1, u"sh", u"ls"), list(ol, 2, {u"x"})}},
      {"unicode line separators trimmed from the language", u"```\u2028rust\u00a0\nfn\n```", {code(0, u"rust", u"fn")}},
  };
  for (const auto &c : cases) {
    const auto blocks = MarkdownBlocks::parse(QString::fromUtf16(c.text));
    EXPECT_EQ(blocks, c.expected) << c.name << "\nactual:\n" << describe(blocks) << "expected:\n" << describe(c.expected);
  }
}

// Parses every prefix of one reply. Only the block that was last in the previous prefix may change
// when one more character arrives. The whole reply ends as four blocks: paragraph, list, code and
// paragraph.
TEST(MarkdownBlocks, GrowingTextKeepsLeadingBlocks) {
  const QString reply = QStringLiteral("Intro paragraph.\n\n- one\n- two\n\n```cpp\nint main() {}\n```\n\nClosing words.");
  std::vector<Block> previous;
  for (qsizetype end = 1; end <= reply.size(); ++end) {
    const auto blocks = MarkdownBlocks::parse(QStringView(reply).left(end));
    // Every block but the previous last one is unchanged.
    for (std::size_t i = 0; i + 1 < previous.size() && i < blocks.size(); ++i) {
      ASSERT_EQ(blocks[i], previous[i]) << "prefix length " << end << " block " << i;
    }
    previous = blocks;
  }
  EXPECT_EQ(previous.size(), 4u);
}

// Parsing a grown text again from where the last block began gives exactly the blocks of a whole
// parse, across every boundary a delta can split: fences completed by a later backtick, a blank
// line completed by a later line feed, blank-only tails, unclosed code.
TEST(MarkdownBlocks, ResumingFromTheLastBlockMatchesAWholeParse) {
  // The later replies add double-backtick spans, a four-backtick fence, runs of blank lines, a
  // blank-only start and a fence opened mid-line that never closes.
  const QString replies[] = {
      QStringLiteral("Intro paragraph.\n\n- one\n- two\n\n```cpp\nint main() {}\n```\n\nClosing words."),
      QStringLiteral("a ``x`` b\n\n\n\n1. x\n2. y\n\n````\ncode\n\n\n```tail\n \n  \nend"),
      QStringLiteral("   \n\n \n\nlate start ``` open code\n\nwith blank lines"),
  };
  for (const auto &reply : replies) {
    // Every cut from 0 to the full length is tried, and with each cut every later end, so the work
    // grows with the square of the reply length.
    for (qsizetype cut = 0; cut <= reply.size(); ++cut) {
      MarkdownBlocks::Resume resume;
      const auto before = MarkdownBlocks::parse(QStringView(reply).left(cut), &resume);
      for (qsizetype end = cut; end <= reply.size(); ++end) {
        const QStringView grown = QStringView(reply).left(end);
        // Keeps the blocks before the resume point just as the earlier parse gave them,
        // resume.blocksBefore of them. When the cut gave no blocks, there is no resume point, so
        // the grown text is parsed whole.
        auto blocks = before.empty() ? std::vector<Block>() : std::vector<Block>(before.begin(), before.begin() + resume.blocksBefore);
        const auto tail = before.empty() ? MarkdownBlocks::parse(grown) : MarkdownBlocks::parseFrom(grown, resume);
        blocks.insert(blocks.end(), tail.begin(), tail.end());
        ASSERT_EQ(blocks, MarkdownBlocks::parse(grown)) << "cut " << cut << " end " << end;
      }
    }
  }
}
