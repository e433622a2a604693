// The chat transcript's view state: how a long text is cut into rows (never inside a character,
// the same cuts however the text arrived, code blocks read as code in every piece), how the rows
// follow the turn list (a streamed piece changes the last row only), when the list follows its
// end and when it stops, and the whole-turn copy.
#include "../workspace/WorkspaceFixture.h"

#include "Corvane/App/Chat/ChatScreenState.h"
#include "Corvane/App/Chat/TranscriptFollow.h"
#include "Corvane/App/Chat/TranscriptRows.h"
#include "Design/MarkdownBlocks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr qsizetype limit = TurnPieces::limit;

QString repeated(const QString &unit, qsizetype size) {
  QString text;
  while (text.size() < size) text += unit;
  return text;
}

/// The pieces' starts after the first.
std::vector<qsizetype> cuts(const TurnPieces &pieces) {
  std::vector<qsizetype> at;
  for (std::size_t i = 1; i < pieces.pieces().size(); ++i) at.push_back(pieces.pieces()[i].start);
  return at;
}

/// Checks that the cuts of `text` keep every character whole and every piece within the limit.
void expectWholeCharacters(const QString &text, const TurnPieces &pieces) {
  qsizetype previous = 0;
  for (const qsizetype at : cuts(pieces)) {
    ASSERT_GT(at, previous);
    ASSERT_LT(at, text.size());
    EXPECT_LE(at - previous, limit);
    EXPECT_FALSE(text[at].isLowSurrogate()) << "a surrogate pair cut at " << at;
    EXPECT_NE(text[at].category(), QChar::Mark_NonSpacing) << "a combining mark parted from its base at " << at;
    EXPECT_NE(text[at], QChar(0x200D)) << "a joiner parted at " << at;
    EXPECT_NE(text[at - 1], QChar(0x200D)) << "a joined emoji parted at " << at;
    // Inside a run of backticks only after whole threes, so the fences stay where they were.
    qsizetype run = at;
    while (run > 0 && text[run - 1] == u'`') --run;
    if (run < at && text[at] == u'`') {
      EXPECT_EQ((at - run) % 3, 0) << "a fence parted at " << at;
    }
    previous = at;
  }
  EXPECT_LE(text.size() - previous, limit);
}

MacChatTurn turn(bool isUser, const QString &text) {
  MacChatTurn made;
  made.id = QUuid::createUuid();
  made.isUser = isUser;
  made.text = text;
  return made;
}

} // namespace

TEST(TranscriptPieces, LongTextsAreCutAtTheBestBoundaryNearTheLimitAndNeverInsideACharacter) {
  const QString words = repeated(QStringLiteral("ledger receipt chain "), 20000);
  const QString paragraphs = repeated(QStringLiteral("A paragraph of the reply that runs on for a while.\n\n"), 20000);
  const QString lines = repeated(QStringLiteral("a line of a pasted log\n"), 20000);
  // Runs without a space: each character here is two or more UTF-16 units.
  const QString accents = repeated(QStringLiteral("e\u0301"), 20000);
  const QString family = repeated(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 20000);
  const QString flags = repeated(QStringLiteral("\U0001F1EB\U0001F1F7"), 20000);
  // A space with a combining mark on it is one character: no cut after the space.
  const QString markedSpaces = repeated(QStringLiteral("ab \u0301"), 20000);
  const QString backticks = repeated(QStringLiteral("`"), 20000);
  struct Case {
    const char *name;
    QString text;
    /// What comes just before every cut; empty for any character.
    QString before;
  };
  const std::vector<Case> cases = {
      {"words", words, QStringLiteral(" ")},
      {"paragraphs", paragraphs, QStringLiteral("\n\n")},
      {"lines", lines, QStringLiteral("\n")},
      {"accents", accents, QStringLiteral("\u0301")},
      {"family emoji", family, QStringLiteral("\U0001F467")},
      {"flags", flags, QString()},
      {"marked spaces", markedSpaces, QString()},
      {"backticks", backticks, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TurnPieces pieces;
    pieces.cut(c.text);
    ASSERT_GT(pieces.count(), c.text.size() / limit);
    expectWholeCharacters(c.text, pieces);
    for (const qsizetype at : cuts(pieces)) {
      if (!c.before.isEmpty()) {
        EXPECT_TRUE(QStringView(c.text).left(at).endsWith(c.before)) << at;
      }
    }
    // Shown one after another the pieces give the text back.
    QString joined;
    for (qsizetype i = 0; i < pieces.count(); ++i) joined += pieces.shown(c.text, i);
    EXPECT_EQ(joined, c.text);
  }
  // Flags pair up: a cut falls between two flags, never inside one.
  TurnPieces flagPieces;
  flagPieces.cut(flags);
  for (const qsizetype at : cuts(flagPieces)) EXPECT_EQ(at % 4, 0);

  // A short text is one piece, shown as it is.
  TurnPieces shortText;
  shortText.cut(QStringLiteral("Hello"));
  EXPECT_EQ(shortText.count(), 1);
  EXPECT_EQ(shortText.shown(QStringLiteral("Hello"), 0), QStringLiteral("Hello"));
  TurnPieces atLimit;
  atLimit.cut(repeated(QStringLiteral("x"), limit));
  EXPECT_EQ(atLimit.count(), 1);

  // One character longer than a piece is cut after it, once it has ended.
  const QString zalgo = QStringLiteral("a") + repeated(QStringLiteral("\u0301"), limit + 500);
  TurnPieces longCharacter;
  longCharacter.cut(zalgo);
  EXPECT_EQ(longCharacter.count(), 1);
  longCharacter.extend(zalgo + QStringLiteral(" and the rest"));
  EXPECT_EQ(cuts(longCharacter), std::vector<qsizetype>{zalgo.size()});
}

TEST(TranscriptPieces, AGrowingTextKeepsItsCutsWhateverTheSizeOfItsDeltas) {
  const QString text = repeated(QStringLiteral("Words of a streamed reply\n\nwith e\u0301 and \U0001F600 in it "), 40000);
  TurnPieces whole(true);
  whole.cut(text);
  for (const qsizetype delta : {1, 7, 640, 5000}) {
    SCOPED_TRACE(delta);
    TurnPieces grown(true);
    qsizetype firstChanged = 0;
    for (qsizetype size = 0; size < text.size(); size += delta) {
      const qsizetype before = grown.count();
      firstChanged = grown.extend(QStringView(text).left(std::min(size + delta, text.size())));
      // Only the last piece may change; the ones before it stand.
      EXPECT_EQ(firstChanged, before - 1);
    }
    EXPECT_EQ(grown.pieces(), whole.pieces());
  }
}

TEST(TranscriptPieces, ACodeBlockCutIntoPiecesReadsAsCodeInEachOfThem) {
  QString code;
  for (int line = 0; code.size() < 3 * limit; ++line) code += QStringLiteral("    total += row[%1]  # sum\n").arg(line);
  const QString reply = QStringLiteral("Here is the code:\n\n```python\n") + code +
                        QStringLiteral("```\n\nAnd after it ``` a fence in prose opens another.\n\n") +
                        repeated(QStringLiteral("more code "), 2 * limit);
  TurnPieces pieces(true);
  pieces.cut(reply);
  ASSERT_GE(pieces.count(), 5);
  QString shownCode;
  for (qsizetype i = 0; i < pieces.count(); ++i) {
    const std::vector<MarkdownBlocks::Block> blocks = MarkdownBlocks::parse(pieces.shown(reply, i));
    for (const auto &block : blocks) {
      if (block.kind == MarkdownBlocks::Kind::code && block.language == QStringLiteral("python")) {
        shownCode += block.code + u'\n';
      }
    }
  }
  // The code block's pieces all read as Python code and hold every line of it.
  EXPECT_EQ(shownCode.count(QStringLiteral("total += row[")), code.count(QStringLiteral("total += row[")));
  // The fence in prose opened another block, whose language is its line's rest.
  const auto &last = pieces.pieces().back();
  ASSERT_TRUE(last.codeLanguage.has_value());
  EXPECT_EQ(*last.codeLanguage, QStringLiteral("a fence in prose opens another."));
  // A prompt is plain text: no fence is followed.
  TurnPieces prompt(false);
  prompt.cut(reply);
  for (const auto &piece : prompt.pieces()) EXPECT_FALSE(piece.codeLanguage.has_value());
}

TEST(TranscriptRowsModel, RowsFollowTheTurnsAndAStreamedPieceChangesTheLastRowOnly) {
  MacTurnListModel turns;
  const QString longPrompt = repeated(QStringLiteral("pasted words "), 10 * limit);
  turns.setTurns({turn(true, QStringLiteral("Hi")), turn(false, QStringLiteral("Hello")), turn(true, longPrompt)});
  TranscriptRows rows;
  rows.setTurns(&turns);
  TurnPieces promptPieces;
  promptPieces.cut(longPrompt);
  const int promptRows = int(promptPieces.count());
  ASSERT_GT(promptRows, 10);
  ASSERT_EQ(rows.rowCount(), 2 + promptRows);
  const auto value = [&](int row, int role) { return rows.data(rows.index(row), role); };
  EXPECT_EQ(value(1, TranscriptRows::PieceRole).toString(), QStringLiteral("Hello"));
  EXPECT_EQ(value(2, TranscriptRows::TurnIndexRole).toInt(), 2);
  EXPECT_EQ(value(3, TranscriptRows::PartRole).toInt(), 1);
  EXPECT_TRUE(value(2, TranscriptRows::FirstPartRole).toBool());
  EXPECT_FALSE(value(2, TranscriptRows::LastPartRole).toBool());
  EXPECT_TRUE(value(rows.rowCount() - 1, TranscriptRows::LastPartRole).toBool());
  // The turn's own roles are the turn's, its text whole.
  EXPECT_EQ(value(3, MacTurnListModel::TextRole).toString(), longPrompt);
  EXPECT_TRUE(value(3, MacTurnListModel::IsUserRole).toBool());
  EXPECT_EQ(rows.roleNames().value(TranscriptRows::PieceRole), QByteArray("piece"));

  // A streaming reply below it.
  MacChatTurn reply = turn(false, QString());
  reply.isStreaming = true;
  turns.append(reply);
  int replyRow = rows.rowCount() - 1;
  EXPECT_EQ(rows.turnOf(replyRow), 3);
  EXPECT_EQ(rows.firstRow(3), replyRow);

  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  const QString piece = QStringLiteral("streamed words ");
  QString streamed;
  while (streamed.size() < 3 * limit) {
    const int before = rows.rowCount();
    changed.clear();
    inserted.clear();
    turns.appendText(reply.id, piece);
    streamed += piece;
    // The last row, and when the piece ended it, one row more.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), before - 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), before - 1);
    EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(TranscriptRows::PieceRole));
    EXPECT_EQ(inserted.count(), rows.rowCount() - before);
  }
  EXPECT_GT(rows.rowCount() - replyRow, 2);
  QString shown;
  for (int row = replyRow; row < rows.rowCount(); ++row) shown += value(row, TranscriptRows::PieceRole).toString();
  EXPECT_EQ(shown, streamed);

  // The reply ends: its flags reach every row of it; a text replaced whole is cut anew.
  reply.text = QStringLiteral("Short in the end.");
  reply.isStreaming = false;
  changed.clear();
  QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
  ASSERT_TRUE(turns.replace(reply));
  EXPECT_EQ(rows.rowCount(), replyRow + 1);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(value(replyRow, TranscriptRows::PieceRole).toString(), reply.text);
  EXPECT_FALSE(value(replyRow, MacTurnListModel::IsStreamingRole).toBool());

  // Turns removed and the list replaced.
  turns.setTurns({turn(true, longPrompt)});
  EXPECT_EQ(rows.rowCount(), promptRows);
  turns.setTurns({});
  EXPECT_EQ(rows.rowCount(), 0);
  EXPECT_EQ(rows.turnOf(0), -1);
}

TEST(TranscriptFollowRule, AFollowTakesAFewFramesAtMostAndEndsWhenTheUserScrolls) {
  TranscriptFollow follow;
  // Nothing asked: no frame.
  EXPECT_FALSE(follow.pending());
  EXPECT_FALSE(follow.takeFrame());

  // Positioning that keeps changing the estimated content height gets a bounded number of frames.
  follow.request();
  int frames = 0;
  while (follow.pending() && frames < 100) {
    EXPECT_TRUE(follow.takeFrame());
    ++frames;
    follow.contentChanged();
  }
  EXPECT_EQ(frames, TranscriptFollow::frameLimit);
  EXPECT_FALSE(follow.pending());
  // The list stays pinned: a new text or a new height follows again; its own changes do not.
  follow.contentChanged();
  EXPECT_FALSE(follow.pending());
  follow.resized();
  EXPECT_TRUE(follow.pending());
  EXPECT_TRUE(follow.takeFrame());
  EXPECT_FALSE(follow.pending());

  // Positioning that changes nothing settles at once.
  follow.request();
  EXPECT_TRUE(follow.takeFrame());
  EXPECT_FALSE(follow.pending());

  // The user scrolls: a pending follow is dropped, heights change nothing, a new text follows.
  follow.request();
  follow.release();
  EXPECT_FALSE(follow.pending());
  EXPECT_FALSE(follow.pinned());
  follow.resized();
  follow.contentChanged();
  EXPECT_FALSE(follow.takeFrame());
  follow.request();
  EXPECT_TRUE(follow.pinned());
  EXPECT_TRUE(follow.takeFrame());
}

TEST(TranscriptWholeTurn, SelectAllThenCopyGivesTheTurnsTextExactly) {
  WorkspaceHarness harness;
  MacRouterWorkspaceModel &workspace = harness.ready();
  // Characters a text view's own copy would change: no-break spaces, line and paragraph
  // separators, CR LF.
  const QString prompt = repeated(QStringLiteral("a\u00A0b\u2028c\u2029d\r\ne\U0001F600 "), 50000);
  workspace.turnList()->setTurns({turn(true, prompt), turn(false, QStringLiteral("ok"))});
  ChatScreenState screen;
  screen.setWorkspace(&workspace);
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  EXPECT_FALSE(screen.copyWholeTurn());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  screen.selectWholeTurn(0);
  EXPECT_EQ(screen.wholeTurnSelected(), 0);
  EXPECT_TRUE(screen.copyWholeTurn());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), prompt);

  // A turn that is not there selects nothing; a new transcript ends the selection.
  screen.selectWholeTurn(5);
  EXPECT_EQ(screen.wholeTurnSelected(), -1);
  screen.selectWholeTurn(1);
  workspace.turnList()->setTurns({turn(true, QStringLiteral("other"))});
  EXPECT_EQ(screen.wholeTurnSelected(), -1);
  // The screen's rows are the workspace's turns.
  EXPECT_EQ(screen.rows()->rowCount(), 1);
}
