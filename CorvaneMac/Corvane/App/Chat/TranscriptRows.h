#pragma once

// The rows of the chat transcript's list. A turn whose text is short is one row; a longer text is
// cut into pieces of at most a few thousand characters, one row each, so the list lays out and
// draws only the pieces in view however long a prompt or reply is. Cuts fall after a blank line
// where one is near, else after a line end, else after a space, else between two characters; never
// inside a character (a grapheme cluster or a surrogate pair). The cut is view-only: the turn's
// text, its copy, history and receipt keep it whole.
//
// A growing reply is cut again only from its last piece on: the pieces before it stand, so a
// streamed piece of text changes the last row alone (or ends it and adds the next).

#include "Workspace/MacChatTurn.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace corvane {

/// How the text of one turn is cut into pieces.
class TurnPieces {
public:
  /// The longest piece, in UTF-16 units.
  static constexpr qsizetype limit = 3000;

  struct Piece {
    /// Where the piece begins in the turn's text; it ends where the next begins.
    qsizetype start = 0;
    /// A reply's piece that begins inside a fenced code block: the language line of that block.
    /// The piece is shown after an opening fence with it, so it reads as code.
    std::optional<QString> codeLanguage;
    /// With `codeLanguage`: where that block begins in the turn's text, just after its opening
    /// fence.
    qsizetype codeFrom = -1;
    /// The items of the numbered list that the piece before ends with, as that piece shows it
    /// (its own first list counted on from the one before). See `listStart`.
    int listBefore = 0;
    bool operator==(const Piece &) const = default;
  };

  /// `markdown`: a reply, whose code fences are followed across the cuts.
  explicit TurnPieces(bool markdown = false) : markdown_(markdown) {}

  /// Cuts `text` anew.
  void cut(QStringView text);
  /// Cuts `text`, which extends the text last cut, from the last piece on; the earlier pieces
  /// stand. Gives the index of the first piece that may have changed (the last one before).
  qsizetype extend(QStringView text);

  const std::vector<Piece> &pieces() const { return pieces_; }
  qsizetype count() const { return qsizetype(pieces_.size()); }
  /// The text the row of piece `index` shows: the piece of `text`, after the opening fence of its
  /// code block when it begins inside one. A text of one piece is given back as it is.
  QString shown(const QString &text, qsizetype index) const;

  /// The number a numbered list at the start of piece `index` counts on from: the items of the list
  /// the piece before ends with, when the piece's first text goes on in that list's chunk (no
  /// blank line at the cut); else 0.
  int listStart(QStringView text, qsizetype index) const;
  /// The whole code of the fenced block that piece `index` begins inside, as the reply's blocks
  /// read the whole text; empty when the piece begins outside code. Read from the text when asked,
  /// so no piece holds a copy of a long block.
  QString wholeCode(QStringView text, qsizetype index) const;

  /// Where the piece that begins at `start` ends in `text`: `text`'s end when the rest is not
  /// longer than `limit`, else the cut. Decided by the first `limit` units from `start` and the
  /// one after them, so a text that grows keeps its earlier cuts.
  static qsizetype cutAfter(QStringView text, qsizetype start);

private:
  /// Adds the pieces of `text` after the last one, from the fence state at its start.
  void pieceFrom(QStringView text);
  /// Where piece `index` ends in `text`.
  qsizetype endOf(QStringView text, qsizetype index) const;
  /// `listStart` of `piece`, which ends at `end`.
  static int continuedList(QStringView text, const Piece &piece, qsizetype end);

  bool markdown_;
  std::vector<Piece> pieces_{Piece{}};
};

/// The transcript's rows over the workspace's turn list: each turn's roles plus its piece.
class TranscriptRows : public QAbstractListModel {
  Q_OBJECT

public:
  enum Role {
    /// The text the row shows (see `TurnPieces::shown`).
    PieceRole = Qt::UserRole + 100,
    /// The turn's position in the transcript.
    TurnIndexRole,
    /// The piece's position in its turn, 0 for the first.
    PartRole,
    /// Whether the row holds the first, and the last, piece of its turn.
    FirstPartRole,
    LastPartRole,
    /// Whether the piece begins inside a fenced code block (shown without its header), and
    /// whether it ends inside one that the next piece goes on with.
    CodeAboveRole,
    CodeBelowRole,
    /// The number a numbered list at the piece's start counts on from (`TurnPieces::listStart`).
    ListStartRole,
  };

  explicit TranscriptRows(QObject *parent = nullptr);

  void setTurns(MacTurnListModel *turns);
  MacTurnListModel *turns() const { return turns_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  /// The row of the first piece of turn `turn`, and the turn of row `row`.
  int firstRow(int turn) const;
  int turnOf(int row) const;
  /// The whole code of the fenced block that crosses the start of row `row`'s piece, or with
  /// `below` its end; empty when none does.
  QString continuedCode(int row, bool below) const;

private:
  void rebuild();
  void inserted(int first, int last);
  void removed(int first, int last);
  void changed(int first, int last, const QList<int> &roles);
  /// Cuts turn `turn` again after its text changed; `grew` when the text was only appended to.
  void recut(int turn, bool grew);
  void renumber(int fromTurn);
  TurnPieces piecesOf(const MacChatTurn &turn) const;

  QPointer<MacTurnListModel> turns_;
  std::vector<TurnPieces> pieces_;
  /// The row of each turn's first piece, and the row count after the last turn.
  std::vector<int> firstRows_{0};
  /// The turn whose text the source is about to report as appended to, or -1.
  int appended_ = -1;
  QList<QMetaObject::Connection> connections_;
};

} // namespace corvane
