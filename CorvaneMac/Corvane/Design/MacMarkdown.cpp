/*
 * A reply's text reaches MacMarkdownFrameText, either set directly or read from a model role. A
 * text that continues the shown one is held until the next polish; any other text goes to
 * MacMarkdownBlocksModel at once. The blocks model parses again only from the block where the last
 * parse stopped, and replaceFrom announces only the rows that differ. The piecing properties
 * change what the first and last rows report. The MacMarkdown singleton turns inline markdown into
 * rich text, opens links through an opener set on the engine before the singleton is created,
 * copies text and spaces lines.
 */
#include "Corvane/Design/MacMarkdown.h"

#include "Corvane/Design/DesktopUrlOpener.h"

#include "Corvane/Design/MacFonts.h"
#include "Design/InlineMarkdown.h"
#include "Platform/UrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

// The name of a dynamic property on the engine. useOpener writes the opener pointer there and
// create reads it back, so useOpener must run before the engine creates the singleton.
constexpr const char *openerProperty = "_corvane_url_opener";

QString kindName(MarkdownBlocks::Kind kind) {
  switch (kind) {
  case MarkdownBlocks::Kind::paragraph: return QStringLiteral("paragraph");
  case MarkdownBlocks::Kind::orderedList: return QStringLiteral("orderedList");
  case MarkdownBlocks::Kind::bulletList: return QStringLiteral("bulletList");
  case MarkdownBlocks::Kind::code: return QStringLiteral("code");
  }
  return {};
}

} // namespace

void MacMarkdownBlocksModel::setText(const QString &text) {
  if (text == text_) return;
  // A reply that grew is parsed again only from its last block; the blocks before it stand.
  const bool grew = !blocks_.empty() && text.startsWith(text_);
  MarkdownBlocks::Resume resume;
  auto next = grew ? MarkdownBlocks::parseFrom(text, resume_, &resume) : MarkdownBlocks::parse(text, &resume);
  // Rows before blocksBefore are left alone, and parseFrom's blocks replace the rows from there
  // on.
  const qsizetype first = grew ? resume_.blocksBefore : 0;
  text_ = text;
  resume_ = resume;
  const int formerLast = int(blocks_.size()) - 1;
  replaceFrom(blocks_, first, std::move(next));
  // When the number of rows changed, the old last row may lose ContinuesBelow and the new last row
  // may gain it. With all piecing off, those roles do not depend on position, so nothing needs
  // announcing.
  if (int(blocks_.size()) - 1 != formerLast && (codeAbove_ || codeBelow_ || listStart_ > 0))
    announceEnds(formerLast);
  Q_EMIT textChanged();
}

void MacMarkdownBlocksModel::setCodeAbove(bool above) {
  if (above == codeAbove_) return;
  codeAbove_ = above;
  // -1 leaves out a former last row, so only row 0 and the current last row are announced.
  announceEnds(-1);
  Q_EMIT piecingChanged();
}

void MacMarkdownBlocksModel::setCodeBelow(bool below) {
  if (below == codeBelow_) return;
  codeBelow_ = below;
  announceEnds(-1);
  Q_EMIT piecingChanged();
}

void MacMarkdownBlocksModel::setListStart(int start) {
  start = std::max(start, 0);
  if (start == listStart_) return;
  listStart_ = start;
  announceEnds(-1);
  Q_EMIT piecingChanged();
}

void MacMarkdownBlocksModel::announceEnds(int formerLast) {
  const int last = int(blocks_.size()) - 1;
  static const QList<int> roles = {ContinuesAboveRole, ContinuesBelowRole, FirstNumberRole};
  // Sorting and dropping duplicates announces each row once. With formerLast 5 and last 3 (rows
  // removed), the list is {0, 3, 5}; 5 is skipped because it lies past the end, and so is -1.
  std::array<int, 3> rows = {0, formerLast, last};
  std::sort(rows.begin(), rows.end());
  const auto end = std::unique(rows.begin(), rows.end());
  for (auto row = rows.begin(); row != end; ++row) {
    if (*row >= 0 && *row <= last) Q_EMIT dataChanged(index(*row), index(*row), roles);
  }
}

int MacMarkdownBlocksModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(blocks_.size());
}

QVariant MacMarkdownBlocksModel::data(const QModelIndex &index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto &block = blocks_[static_cast<std::size_t>(index.row())];
  switch (role) {
  case KindRole: return kindName(block.kind);
  case BlockIdRole: return block.id;
  case TextRole: return block.text;
  case ItemsRole: return block.items;
  case LanguageRole: return block.language;
  case CodeRole: return block.code;
  case ContinuesAboveRole: return block.kind == MarkdownBlocks::Kind::code && index.row() == 0 && codeAbove_;
  case ContinuesBelowRole:
    return block.kind == MarkdownBlocks::Kind::code && index.row() == int(blocks_.size()) - 1 && codeBelow_;
  case FirstNumberRole:
    // listStart counts the items before this piece, so the first number is one more: listStart 3
    // gives 4. Any other row or kind starts at 1.
    return block.kind == MarkdownBlocks::Kind::orderedList && index.row() == 0 ? listStart_ + 1 : 1;
  default: return {};
  }
}

QHash<int, QByteArray> MacMarkdownBlocksModel::roleNames() const {
  return {{KindRole, "kind"},
          {BlockIdRole, "blockId"},
          {TextRole, "text"},
          {ItemsRole, "items"},
          {LanguageRole, "language"},
          {CodeRole, "code"},
          {ContinuesAboveRole, "continuesAbove"},
          {ContinuesBelowRole, "continuesBelow"},
          {FirstNumberRole, "firstNumber"}};
}

void MacMarkdownFrameText::setText(const QString &text) {
  if (text == text_) return;
  const bool wasEmpty = text_.isEmpty();
  text_ = text;
  Q_EMIT textChanged();
  if (wasEmpty != text_.isEmpty()) Q_EMIT emptyChanged();
  // Without a model the text is only kept; setModel hands it on later.
  if (!model_) return;
  const QString shown = model_->text();
  // Only a strictly longer text that begins with a non-empty shown text, in a window, waits.
  // polish() schedules updatePolish before the next frame, and later calls in the same frame only
  // replace text_. For example, "Hi" then "Hi there" waits, while "Hi" then "Hello" goes on at
  // once.
  if (window() && !shown.isEmpty() && text_.size() > shown.size() && text_.startsWith(shown)) {
    waiting_ = true;
    polish();
    return;
  }
  handOn();
}

void MacMarkdownFrameText::setModel(MacMarkdownBlocksModel *model) {
  if (model == model_) return;
  model_ = model;
  Q_EMIT modelChanged();
  handOn();
}

void MacMarkdownFrameText::setSource(const QModelIndex &source) {
  if (source_ == source) return;
  source_ = source;
  follow();
  Q_EMIT sourceChanged();
}

void MacMarkdownFrameText::setSourceRole(const QString &role) {
  if (role == sourceRole_) return;
  sourceRole_ = role;
  follow();
  Q_EMIT sourceChanged();
}

void MacMarkdownFrameText::follow() {
  // The earlier connection is dropped, so only the current source's changes are followed.
  disconnect(sourceChanges_);
  role_ = -1;
  const QAbstractItemModel *items = source_.model();
  if (!items) return;
  const QByteArray name = sourceRole_.toUtf8();
  const QHash<int, QByteArray> roles = items->roleNames();
  for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
    if (it.value() == name) role_ = it.key();
  }
  // A role name the model does not have leaves no connection, and the text stays as it was.
  if (role_ < 0) return;
  sourceChanges_ = connect(items, &QAbstractItemModel::dataChanged, this,
                           [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             // Only a change whose range covers the source's row and column, in
                             // the same parent, is read. An empty role list counts as every role
                             // changing.
                             if (!source_.isValid() || source_.parent() != from.parent()) return;
                             if (source_.row() < from.row() || source_.row() > to.row()) return;
                             if (source_.column() < from.column() || source_.column() > to.column()) return;
                             if (roles.isEmpty() || roles.contains(role_)) read();
                           });
  read();
}

void MacMarkdownFrameText::read() {
  // An index that became invalid, for example after its row was removed, leaves the text as it is.
  if (source_.isValid() && role_ >= 0) setText(source_.data(role_).toString());
}

void MacMarkdownFrameText::handOn() {
  // Cleared first, so a polish that comes after this hand-on does not hand the same text on again.
  waiting_ = false;
  if (model_) model_->setText(text_);
}

void MacMarkdownFrameText::updatePolish() {
  if (waiting_) handOn();
}

void MacMarkdownFrameText::itemChange(ItemChange change, const ItemChangeData &data) {
  // Without a window no frame comes to hand the text on.
  if (change == ItemSceneChange && !data.window && waiting_) handOn();
  QQuickItem::itemChange(change, data);
}

void MacMarkdownItemsModel::setItems(const QStringList &items) {
  if (items == items_) return;
  replaceFrom(items_, 0, items);
  Q_EMIT itemsChanged();
}

int MacMarkdownItemsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(items_.size());
}

QVariant MacMarkdownItemsModel::data(const QModelIndex &index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  return role == ItemTextRole ? QVariant(items_[index.row()]) : QVariant();
}

QHash<int, QByteArray> MacMarkdownItemsModel::roleNames() const { return {{ItemTextRole, "itemText"}}; }

MacMarkdown::MacMarkdown(UrlOpener *opener, QObject *parent) : QObject(parent), opener_(opener) {}

void MacMarkdown::useOpener(QQmlEngine &engine, UrlOpener *opener) {
  // The pointer is stored as void*, and nothing here takes ownership of it, so the opener has to
  // outlive the singleton that uses it.
  engine.setProperty(openerProperty, QVariant::fromValue(static_cast<void *>(opener)));
}

MacMarkdown *MacMarkdown::create(QQmlEngine *engine, QJSEngine *) {
  // With no engine, or no opener stored on it, the pointer is null, and the desktop opener is
  // used.
  auto *opener = engine ? static_cast<UrlOpener *>(engine->property(openerProperty).value<void *>()) : nullptr;
  if (!opener) {
    // One static opener is shared by every singleton created without an opener of its own.
    static DesktopUrlOpener desktop;
    opener = &desktop;
  }
  return new MacMarkdown(opener);
}

QString MacMarkdown::inlineHtml(const QString &source, const QColor &linkColor, qreal lineSpacing) const {
  InlineMarkdown::Style style;
  style.monoFamily = MacFontsQml::monoFamily();
  // An invalid color leaves the style's own link color in place.
  if (linkColor.isValid()) style.linkColor = linkColor.name(QColor::HexRgb);
  QString html = InlineMarkdown::toHtml(source, style);
  // A zero or negative spacing returns the HTML without the wrapping div.
  if (lineSpacing <= 0) return html;
  // The same block format `setLineSpacing` gives, as the rich-text reader takes it.
  return QStringLiteral("<div style=\"line-height:%1; -qt-line-height-type:line-distance;\">")
             .arg(QString::number(lineSpacing)) +
         html + QStringLiteral("</div>");
}

bool MacMarkdown::openLink(const QString &link) const {
  // In strict mode a malformed link gives an invalid URL. When openableLink gives back nothing,
  // the result is false and nothing is opened.
  const std::optional<QUrl> url = InlineMarkdown::openableLink(QUrl(link, QUrl::StrictMode));
  if (!url) return false;
  return opener_->open(*url);
}

void MacMarkdown::copyText(const QString &text) const {
  QClipboard *clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

void MacMarkdown::setLineSpacing(QQuickTextDocument *document, qreal spacing) const {
  if (!document || !document->textDocument()) return;
  QTextDocument *text = document->textDocument();
  const auto spaced = [spacing](const QTextBlock &block) {
    const QTextBlockFormat format = block.blockFormat();
    // Compares for exact equality: a block spaced with any other value, or with another line
    // height type, counts as not yet spaced.
    return format.lineHeightType() == QTextBlockFormat::LineDistanceHeight && format.lineHeight() == spacing;
  };
  // The view reports a format change as a text change and calls again: return before editing
  // when there is nothing left to do.
  bool done = true;
  // Stops at the first block that still needs spacing, so a document that is already spaced is
  // only scanned.
  for (QTextBlock block = text->begin(); block.isValid() && done; block = block.next()) done = spaced(block);
  if (done) return;
  QTextCursor cursor(text);
  // The edit block groups every format change into one undoable step of the document.
  cursor.beginEditBlock();
  for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
    if (spaced(block)) continue;
    QTextBlockFormat format = block.blockFormat();
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    // A cursor made from the block sits at the block's start, so setBlockFormat changes that block
    // alone.
    QTextCursor(block).setBlockFormat(format);
  }
  cursor.endEditBlock();
}

void MacMarkdown::drawVisibleBlocksOnly(QQuickItem *textView) const {
  if (textView) textView->setFlag(QQuickItem::ItemObservesViewport);
}

} // namespace corvane
