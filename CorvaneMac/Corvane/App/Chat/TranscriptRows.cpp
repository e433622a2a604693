#include "Corvane/App/Chat/TranscriptRows.h"

#include "Design/MarkdownBlocks.h"
#include "Platform/Graphemes.h"
#include "Platform/TextTrim.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace corvane {

namespace {

const QString fence = QStringLiteral("```");

bool boundary(QStringView text, qsizetype at) {
  return Graphemes::isBoundary(
      std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())), std::size_t(at));
}

/// A cut at `at` of the piece that begins at `start` that keeps characters whole and the fences
/// where they were: inside a run of backticks only after whole threes, as the reply's blocks pair
/// them up from the run's start. (The piece's start is such a cut.)
bool cuttable(QStringView text, qsizetype start, qsizetype at) {
  if (text[at - 1] == u'`' && text[at] == u'`') {
    qsizetype run = at - 1;
    while (run > start && text[run - 1] == u'`') --run;
    if ((at - run) % 3 != 0) return false;
  }
  return boundary(text, at);
}

/// Where the first run of three backticks at or after `from` begins in `text`, or -1; as
/// `indexOf(fence, from)`, but going from backtick to backtick, which a one-character search
/// finds many characters at a time.
qsizetype nextFence(QStringView text, qsizetype from) {
  for (qsizetype at = text.indexOf(u'`', from); at >= 0; at = text.indexOf(u'`', at + 1)) {
    if (at + 2 < text.size() && text[at + 1] == u'`' && text[at + 2] == u'`') return at;
  }
  return -1;
}

/// The items of the numbered list that `prose` ends with, as a reply's blocks read it, counted on
/// from `before` when `prose` is one chunk; 0 when its last chunk is not a numbered list.
int listAtEnd(QStringView prose, int before) {
  const qsizetype blank = prose.lastIndexOf(u"\n\n");
  if (blank >= 0) {
    prose = prose.mid(blank + 2);
    before = 0;
  }
  const QStringView chunk = MarkdownBlocks::trimmed(prose);
  if (chunk.isEmpty()) return before;
  int items = 0;
  for (qsizetype start = 0; start <= chunk.size(); ++items) {
    qsizetype end = chunk.indexOf(u'\n', start);
    if (end < 0) end = chunk.size();
    if (MarkdownBlocks::numberedMarkerLength(chunk.mid(start, end - start)) == 0) return 0;
    start = end + 1;
  }
  return before + items;
}

} // namespace

// MARK: - Pieces

qsizetype TurnPieces::cutAfter(QStringView text, qsizetype start) {
  if (text.size() - start <= limit) return text.size();
  const qsizetype end = start + limit;
  // Cuts are looked for in the second half of the piece, so no piece is short.
  const qsizetype near = start + limit / 2;
  const QStringView window = text.mid(near, end - near);
  // After a line end nothing joins the next character to the one before. The line ends are
  // found going forward, where the search for one character runs many at a time.
  qsizetype blank = -1;
  qsizetype line = -1;
  for (qsizetype at = window.indexOf(u'\n'); at >= 0; at = window.indexOf(u'\n', at + 1)) {
    line = at;
    if (at + 1 < window.size() && window[at + 1] == u'\n') blank = at;
  }
  if (blank >= 0) return near + blank + 2;
  if (line >= 0) return near + line + 1;
  for (qsizetype at = window.size() - 1; at >= 0; --at) {
    if ((window[at] == u' ' || window[at] == u'\t') && cuttable(text, start, near + at + 1)) return near + at + 1;
  }
  // A run without spaces: between any two characters.
  for (qsizetype at = end; at > start; --at) {
    if (cuttable(text, start, at)) return at;
  }
  // One character longer than a piece: cut after it once it has ended.
  for (qsizetype at = end + 1; at < text.size(); ++at) {
    if (cuttable(text, start, at)) return at;
  }
  return text.size();
}

void TurnPieces::cut(QStringView text) {
  pieces_.assign(1, Piece{});
  pieceFrom(text);
}

qsizetype TurnPieces::extend(QStringView text) {
  if (pieces_.back().start > text.size()) {
    cut(text);
    return 0;
  }
  const qsizetype last = count() - 1;
  pieceFrom(text);
  return last;
}

void TurnPieces::pieceFrom(QStringView text) {
  for (;;) {
    const Piece &last = pieces_.back();
    const qsizetype end = cutAfter(text, last.start);
    if (end >= text.size()) return;
    Piece next{end, std::nullopt};
    if (markdown_) {
      // Every run of three backticks opens or closes a code block, as the reply's blocks read it.
      bool inCode = last.codeLanguage.has_value();
      QString language = last.codeLanguage.value_or(QString());
      qsizetype codeFrom = last.codeFrom;
      // Where the piece's last stretch of prose begins.
      qsizetype prose = 0;
      // Searched within the piece only: a long text is not read to its end for every piece.
      const QStringView piece = text.mid(last.start, end - last.start);
      for (qsizetype at = nextFence(piece, 0); at >= 0; at = nextFence(piece, at + fence.size())) {
        inCode = !inCode;
        prose = at + fence.size();
        if (!inCode) continue;
        const qsizetype from = at + fence.size();
        const qsizetype lineEnd = piece.indexOf(u'\n', from);
        language = MarkdownBlocks::trimmed(piece.mid(from, lineEnd < 0 ? -1 : lineEnd - from)).toString();
        codeFrom = last.start + from;
      }
      if (inCode) {
        next.codeLanguage = language;
        next.codeFrom = codeFrom;
      } else {
        // A piece that is one chunk of prose counts on the list it continues.
        const int before = prose == 0 ? continuedList(text, last, end) : 0;
        next.listBefore = listAtEnd(piece.mid(prose), before);
      }
    }
    pieces_.push_back(std::move(next));
  }
}

qsizetype TurnPieces::endOf(QStringView text, qsizetype index) const {
  return index + 1 < count() ? pieces_[std::size_t(index + 1)].start : text.size();
}

int TurnPieces::listStart(QStringView text, qsizetype index) const {
  if (index < 0 || index >= count()) return 0;
  return continuedList(text, pieces_[std::size_t(index)], endOf(text, index));
}

int TurnPieces::continuedList(QStringView text, const Piece &piece, qsizetype end) {
  if (piece.listBefore == 0) return 0;
  // The piece's first text, with no blank line before it since the cut.
  qsizetype first = piece.start;
  while (first < end && TextTrim::isWhitespaceOrNewline(text[first].unicode()))
    ++first;
  if (first == end) return 0;
  const QStringView before = text.mid(piece.start - 1, first - piece.start + 1);
  return before.contains(u"\n\n") ? 0 : piece.listBefore;
}

QString TurnPieces::wholeCode(QStringView text, qsizetype index) const {
  if (index < 0 || index >= count()) return {};
  const Piece &piece = pieces_[std::size_t(index)];
  if (!piece.codeLanguage || piece.codeFrom < 0 || piece.codeFrom > text.size()) return {};
  const qsizetype close = nextFence(text, piece.codeFrom);
  return MarkdownBlocks::codeBlock(text.mid(piece.codeFrom, close < 0 ? -1 : close - piece.codeFrom)).code;
}

QString TurnPieces::shown(const QString &text, qsizetype index) const {
  if (pieces_.size() == 1) return text;
  const Piece &piece = pieces_[std::size_t(index)];
  const qsizetype end = endOf(text, index);
  QString shown = text.mid(piece.start, end - piece.start);
  if (piece.codeLanguage) shown.prepend(fence + *piece.codeLanguage + u'\n');
  return shown;
}

// MARK: - Rows

TranscriptRows::TranscriptRows(QObject *parent) : QAbstractListModel(parent) {}

void TranscriptRows::setTurns(MacTurnListModel *turns) {
  if (turns == turns_) return;
  for (const auto &connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  beginResetModel();
  turns_ = turns;
  rebuild();
  endResetModel();
  if (!turns) return;
  connections_ << connect(turns, &QAbstractItemModel::modelReset, this,
                          [this] {
                            beginResetModel();
                            rebuild();
                            endResetModel();
                          })
               << connect(turns, &QAbstractItemModel::rowsInserted, this,
                          [this](const QModelIndex &, int first, int last) { inserted(first, last); })
               << connect(turns, &QAbstractItemModel::rowsRemoved, this,
                          [this](const QModelIndex &, int first, int last) { removed(first, last); })
               << connect(turns, &QAbstractItemModel::dataChanged, this,
                          [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                            changed(from.row(), to.row(), roles);
                          })
               << connect(turns, &MacTurnListModel::textAppended, this, [this](int row) { appended_ = row; });
}

TurnPieces TranscriptRows::piecesOf(const MacChatTurn &turn) const {
  TurnPieces pieces(!turn.isUser);
  pieces.cut(turn.text);
  return pieces;
}

void TranscriptRows::rebuild() {
  pieces_.clear();
  if (turns_) {
    for (const MacChatTurn &turn : turns_->turns()) pieces_.push_back(piecesOf(turn));
  }
  renumber(0);
}

void TranscriptRows::renumber(int fromTurn) {
  firstRows_.resize(pieces_.size() + 1);
  firstRows_[0] = 0;
  for (std::size_t turn = std::size_t(std::max(fromTurn, 0)); turn < pieces_.size(); ++turn)
    firstRows_[turn + 1] = firstRows_[turn] + int(pieces_[turn].count());
}

void TranscriptRows::inserted(int first, int last) {
  if (!turns_ || first < 0 || first > int(pieces_.size())) return;
  std::vector<TurnPieces> added;
  int rows = 0;
  for (int turn = first; turn <= last && turn < turns_->count(); ++turn) {
    added.push_back(piecesOf(turns_->turns()[turn]));
    rows += int(added.back().count());
  }
  if (added.empty()) return;
  const int row = firstRows_[std::size_t(first)];
  beginInsertRows({}, row, row + rows - 1);
  pieces_.insert(pieces_.begin() + first, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  renumber(first);
  endInsertRows();
}

void TranscriptRows::removed(int first, int last) {
  last = std::min(last, int(pieces_.size()) - 1);
  if (first < 0 || first > last) return;
  beginRemoveRows({}, firstRows_[std::size_t(first)], firstRows_[std::size_t(last) + 1] - 1);
  pieces_.erase(pieces_.begin() + first, pieces_.begin() + last + 1);
  renumber(first);
  endRemoveRows();
}

void TranscriptRows::changed(int first, int last, const QList<int> &roles) {
  const int appended = std::exchange(appended_, -1);
  if (!turns_) return;
  static const QList<int> textRoles = {MacTurnListModel::TextRole, MacTurnListModel::IsUserRole};
  const bool textMoves =
      roles.isEmpty() || std::any_of(textRoles.cbegin(), textRoles.cend(), [&](int role) { return roles.contains(role); });
  QList<int> others = roles;
  others.removeAll(MacTurnListModel::TextRole);
  others.removeAll(int(Qt::DisplayRole));
  last = std::min(last, int(pieces_.size()) - 1);
  for (int turn = std::max(first, 0); turn <= last; ++turn) {
    if (textMoves) recut(turn, turn == appended && !roles.contains(MacTurnListModel::IsUserRole));
    // What else changed is shown by every row of the turn (its first row the failover note,
    // its last the receipt and stop mark).
    if (roles.isEmpty() || !others.isEmpty()) {
      Q_EMIT dataChanged(index(firstRows_[std::size_t(turn)]), index(firstRows_[std::size_t(turn) + 1] - 1), others);
    }
  }
}

void TranscriptRows::recut(int turn, bool grew) {
  const MacChatTurn &source = turns_->turns()[turn];
  const TurnPieces &current = pieces_[std::size_t(turn)];
  TurnPieces next = current;
  qsizetype firstChanged = 0;
  if (grew) {
    firstChanged = next.extend(source.text);
  } else {
    next = piecesOf(source);
  }
  const int before = int(current.count());
  const int after = int(next.count());
  const int row = firstRows_[std::size_t(turn)];
  if (after > before) {
    beginInsertRows({}, row + before, row + after - 1);
    pieces_[std::size_t(turn)] = std::move(next);
    renumber(turn);
    endInsertRows();
  } else if (after < before) {
    beginRemoveRows({}, row + after, row + before - 1);
    pieces_[std::size_t(turn)] = std::move(next);
    renumber(turn);
    endRemoveRows();
  } else {
    pieces_[std::size_t(turn)] = std::move(next);
  }
  const int kept = std::min(before, after);
  if (firstChanged < kept) {
    Q_EMIT dataChanged(index(row + int(firstChanged)), index(row + kept - 1),
                       {PieceRole, LastPartRole, CodeAboveRole, CodeBelowRole, ListStartRole,
                        MacTurnListModel::TextRole, Qt::DisplayRole});
  }
}

int TranscriptRows::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : firstRows_.back(); }

int TranscriptRows::firstRow(int turn) const {
  if (turn < 0 || std::size_t(turn) >= firstRows_.size()) return -1;
  return firstRows_[std::size_t(turn)];
}

int TranscriptRows::turnOf(int row) const {
  if (row < 0 || row >= firstRows_.back()) return -1;
  return int(std::upper_bound(firstRows_.begin(), firstRows_.end(), row) - firstRows_.begin()) - 1;
}

QString TranscriptRows::continuedCode(int row, bool below) const {
  const int turn = turnOf(row);
  if (!turns_ || turn < 0 || turn >= turns_->count()) return {};
  const int part = row - firstRows_[std::size_t(turn)] + (below ? 1 : 0);
  return pieces_[std::size_t(turn)].wholeCode(turns_->turns()[turn].text, part);
}

QVariant TranscriptRows::data(const QModelIndex &index, int role) const {
  if (!turns_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const int turn = turnOf(index.row());
  if (turn < 0 || turn >= turns_->count()) return {};
  const int part = index.row() - firstRows_[std::size_t(turn)];
  const TurnPieces &pieces = pieces_[std::size_t(turn)];
  switch (role) {
  case PieceRole: return pieces.shown(turns_->turns()[turn].text, part);
  case TurnIndexRole: return turn;
  case PartRole: return part;
  case FirstPartRole: return part == 0;
  case LastPartRole: return part == pieces.count() - 1;
  case CodeAboveRole: return pieces.pieces()[std::size_t(part)].codeLanguage.has_value();
  case CodeBelowRole:
    return part + 1 < pieces.count() && pieces.pieces()[std::size_t(part) + 1].codeLanguage.has_value();
  case ListStartRole: return pieces.listStart(turns_->turns()[turn].text, part);
  default: return turns_->data(turns_->index(turn), role);
  }
}

QHash<int, QByteArray> TranscriptRows::roleNames() const {
  QHash<int, QByteArray> names = turns_ ? turns_->roleNames() : MacTurnListModel().roleNames();
  names.insert({{PieceRole, "piece"},
                {TurnIndexRole, "turnIndex"},
                {PartRole, "part"},
                {FirstPartRole, "firstPart"},
                {LastPartRole, "lastPart"},
                {CodeAboveRole, "codeAbove"},
                {CodeBelowRole, "codeBelow"},
                {ListStartRole, "listStart"}});
  return names;
}

} // namespace corvane
