#pragma once

// The block grammar of a chat reply: fenced code, chunks separated by blank lines, numbered and
// bulleted list lines. Everything else of Markdown is left to the inline renderer, which runs on
// each paragraph and list item. Every text parses; parsing keeps no state between calls.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace corvane::MarkdownBlocks {

enum class Kind { paragraph, orderedList, bulletList, code };

struct Block {
  Kind kind = Kind::paragraph;
  /// The block's position among the emitted blocks: 0, 1, 2, ... A growing text keeps the ids
  /// of its leading blocks.
  int id = 0;
  /// A paragraph's text, inner line feeds included.
  QString text;
  /// A list's items, without their markers; the written numbers are dropped.
  QStringList items;
  /// A code block's language line, trimmed ("CODE" when there is none), and its code.
  QString language;
  QString code;

  bool operator==(const Block &) const = default;
};

/// Where the scan stood when the text of the last block began. Parsing again from there gives the
/// same blocks from that one on, for the text and for any text that extends it, so a growing reply
/// is parsed again only from its last block.
struct Resume {
  qsizetype offset = 0;
  bool inCode = false;
  /// The blocks before that point.
  int blocksBefore = 0;
  bool operator==(const Resume &) const = default;
};

/// The blocks of `text`, in order. An empty text gives none; a text whose chunks are all blank
/// gives one paragraph holding the text unchanged. `last`, when given, receives where the last
/// block began.
std::vector<Block> parse(QStringView text, Resume *last = nullptr);

/// The blocks of `text` from `from` on (ids continuing from `from.blocksBefore`), where `from` came
/// from parsing a text that `text` extends. `last` receives where the last block began.
std::vector<Block> parseFrom(QStringView text, Resume from, Resume *last = nullptr);

/// The code block of `piece`, the text between a fence and the next one (or the text's end): the
/// language line trimmed ("CODE" when there is none) and the code after it, less one last line
/// feed. Its id is 0.
Block codeBlock(QStringView piece);

/// The length of the marker of a numbered list line (digits, a period and the white space after
/// it); 0 when `line` is not a numbered item.
qsizetype numberedMarkerLength(QStringView line);

/// `text` without Unicode white space and line ends at either end.
QStringView trimmed(QStringView text);

} // namespace corvane::MarkdownBlocks
