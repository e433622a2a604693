/*
 * Splits a reply at ``` fences, the pieces alternating between prose and code, with an unclosed
 * fence running to the end. Prose is cut at blank lines into chunks. Each trimmed chunk becomes an
 * ordered list when every line is numbered, else a bullet list when every line is bulleted, else a
 * paragraph. Parser numbers blocks in order and records where the last one began; parseFrom feeds
 * that back into scan to parse a growing text again from its last block only.
 */
#include "Design/MarkdownBlocks.h"

#include "Platform/TextTrim.h"

#include <QRegularExpression>

namespace corvane::MarkdownBlocks {

namespace {

const QString fence = QStringLiteral("```");
const QString blankLine = QStringLiteral("\n\n");

/// A numbered list line: digits, a period and at least one white space character, digits and white
/// space in the Unicode sense (Arabic-Indic digits and the no-break space count).
const QRegularExpression &numberedLine() {
  static const QRegularExpression pattern = [] {
    QRegularExpression re(QStringLiteral("^\\d+\\.\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
  }();
  return pattern;
}

bool isBulletLine(QStringView line) {
  return line.size() >= 2 && (line[0] == u'-' || line[0] == u'*') && line[1] == u' ';
}

// Splits at each line feed, keeping empty lines; a text without one gives one line.
std::vector<QStringView> lines(QStringView chunk) {
  std::vector<QStringView> out;
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = chunk.indexOf(u'\n', start);
    if (end < 0) {
      out.push_back(chunk.mid(start));
      return out;
    }
    out.push_back(chunk.mid(start, end - start));
    start = end + 1;
  }
}

class Parser {
public:
  // base_ is the start of the whole text; every piece is a view into it, so a piece's offset is a
  // pointer difference.
  Parser(QStringView text, int firstID) : base_(text.data()), nextID_(firstID) {}

  std::vector<Block> blocks;
  /// Where the last block's text began.
  Resume last;

  void code(QStringView piece) {
    // Every code piece, even an empty one, gives a block.
    startsAt(piece, true);
    add(codeBlock(piece));
  }

  void prose(QStringView piece) {
    qsizetype start = 0;
    for (;;) {
      // Three line feeds leave a chunk that starts with a line feed; trimming in chunk drops it.
      const qsizetype end = piece.indexOf(blankLine, start);
      chunk(piece.mid(start, end < 0 ? -1 : end - start));
      if (end < 0) return;
      start = end + blankLine.size();
    }
  }

private:
  void chunk(QStringView raw) {
    const QStringView text = trimmed(raw);
    // A blank chunk gives no block and leaves last where it was.
    if (text.isEmpty()) return;
    // last takes the untrimmed chunk start, which is where a new scan from there splits, and the
    // id the block is about to get.
    startsAt(raw, false);
    const auto rows = lines(text);

    Block block;
    // Example: "1. a\n2. b" gives the items "a" and "b"; "1. a\nb" fails at its second line and,
    // being no bullet list either, becomes a paragraph.
    bool numbered = true;
    for (const auto row : rows) {
      const qsizetype marker = numberedMarkerLength(row);
      if (marker == 0) {
        numbered = false;
        break;
      }
      block.items.append(row.mid(marker).toString());
    }
    if (numbered) {
      block.kind = Kind::orderedList;
      add(std::move(block));
      return;
    }
    block.items.clear();
    bool bullets = true;
    for (const auto row : rows) {
      if (!isBulletLine(row)) {
        bullets = false;
        break;
      }
      block.items.append(row.mid(2).toString());
    }
    if (bullets) {
      block.kind = Kind::bulletList;
      add(std::move(block));
      return;
    }
    block.items.clear();
    block.kind = Kind::paragraph;
    block.text = text.toString();
    add(std::move(block));
  }

  void startsAt(QStringView raw, bool inCode) {
    last = Resume{raw.data() - base_, inCode, nextID_};
  }

  void add(Block block) {
    block.id = nextID_++;
    blocks.push_back(std::move(block));
  }

  const QChar *base_;
  int nextID_;
};

std::vector<Block> scan(QStringView text, qsizetype start, bool inCode, int firstID, Resume *last) {
  Parser parser(text, firstID);
  // Set before scanning, so a text that yields no block still reports its start.
  parser.last = Resume{start, inCode, firstID};
  for (;;) {
    const qsizetype end = text.indexOf(fence, start);
    const QStringView piece = text.mid(start, end < 0 ? -1 : end - start);
    if (inCode) {
      parser.code(piece);
    } else {
      parser.prose(piece);
    }
    if (end < 0) break;
    start = end + fence.size();
    inCode = !inCode;
  }
  if (last) *last = parser.last;
  return std::move(parser.blocks);
}

} // namespace

qsizetype numberedMarkerLength(QStringView line) {
  // Only a digit can start the marker; most lines are turned away here without the pattern.
  if (line.isEmpty() || !line[0].isDigit()) return 0;
  const auto match = numberedLine().match(line);
  return match.hasMatch() ? match.capturedLength() : 0;
}

Block codeBlock(QStringView piece) {
  Block block;
  block.kind = Kind::code;
  // Example: "python\nx = 1\n" gives language "python" and code "x = 1"; a piece without a line
  // feed is all code.
  const qsizetype lineEnd = piece.indexOf(u'\n');
  QStringView body = piece;
  if (lineEnd >= 0) {
    block.language = trimmed(piece.left(lineEnd)).toString();
    body = piece.mid(lineEnd + 1);
  }
  if (body.endsWith(u'\n')) body.chop(1);
  block.code = body.toString();
  if (block.language.isEmpty()) block.language = QStringLiteral("CODE");
  return block;
}

QStringView trimmed(QStringView text) {
  // Every white space character lies in the basic plane, so a surrogate half never matches.
  const auto space = [](QChar c) { return TextTrim::isWhitespaceOrNewline(c.unicode()); };
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && space(text[start])) ++start;
  while (end > start && space(text[end - 1])) --end;
  return text.mid(start, end - start);
}

std::vector<Block> parse(QStringView text, Resume *last) {
  std::vector<Block> blocks = scan(text, 0, false, 0, last);
  // Only a text with no fence and only blank chunks gets here, since each code piece gives a
  // block; last is reset so parseFrom parses it whole again.
  if (blocks.empty() && !text.isEmpty()) {
    Block only;
    only.text = text.toString();
    blocks.push_back(std::move(only));
    if (last) *last = Resume{};
  }
  return blocks;
}

std::vector<Block> parseFrom(QStringView text, Resume from, Resume *last) {
  // Before the first block the whole text decides (an all-blank text is one paragraph).
  if (from.blocksBefore == 0 || from.offset < 0 || from.offset > text.size()) return parse(text, last);
  return scan(text, from.offset, from.inCode, from.blocksBefore, last);
}

} // namespace corvane::MarkdownBlocks
