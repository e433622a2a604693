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

namespace corvane {

namespace {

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
  const std::size_t first = grew ? static_cast<std::size_t>(resume_.blocksBefore) : 0;
  text_ = text;
  resume_ = resume;
  const std::size_t total = first + next.size();
  const std::size_t common = std::min(total, blocks_.size());
  for (std::size_t i = first; i < common; ++i) {
    auto &block = next[i - first];
    if (blocks_[i] == block) continue;
    blocks_[i] = std::move(block);
    const QModelIndex changed = index(static_cast<int>(i));
    Q_EMIT dataChanged(changed, changed);
  }
  if (blocks_.size() > total) {
    beginRemoveRows({}, static_cast<int>(total), static_cast<int>(blocks_.size()) - 1);
    blocks_.resize(total);
    endRemoveRows();
  } else if (total > blocks_.size()) {
    beginInsertRows({}, static_cast<int>(blocks_.size()), static_cast<int>(total) - 1);
    for (std::size_t i = blocks_.size(); i < total; ++i) blocks_.push_back(std::move(next[i - first]));
    endInsertRows();
  }
  Q_EMIT textChanged();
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
  default: return {};
  }
}

QHash<int, QByteArray> MacMarkdownBlocksModel::roleNames() const {
  return {{KindRole, "kind"},         {BlockIdRole, "blockId"},   {TextRole, "text"},
          {ItemsRole, "items"},       {LanguageRole, "language"}, {CodeRole, "code"}};
}

MacMarkdown::MacMarkdown(UrlOpener *opener, QObject *parent) : QObject(parent), opener_(opener) {}

void MacMarkdown::useOpener(QQmlEngine &engine, UrlOpener *opener) {
  engine.setProperty(openerProperty, QVariant::fromValue(static_cast<void *>(opener)));
}

MacMarkdown *MacMarkdown::create(QQmlEngine *engine, QJSEngine *) {
  auto *opener = engine ? static_cast<UrlOpener *>(engine->property(openerProperty).value<void *>()) : nullptr;
  if (!opener) {
    static DesktopUrlOpener desktop;
    opener = &desktop;
  }
  return new MacMarkdown(opener);
}

QString MacMarkdown::inlineHtml(const QString &source, const QColor &linkColor, qreal lineSpacing) const {
  InlineMarkdown::Style style;
  style.monoFamily = MacFontsQml::monoFamily();
  if (linkColor.isValid()) style.linkColor = linkColor.name(QColor::HexRgb);
  QString html = InlineMarkdown::toHtml(source, style);
  if (lineSpacing <= 0) return html;
  // The same block format `setLineSpacing` gives, as the rich-text reader takes it.
  return QStringLiteral("<div style=\"line-height:%1; -qt-line-height-type:line-distance;\">")
             .arg(QString::number(lineSpacing)) +
         html + QStringLiteral("</div>");
}

bool MacMarkdown::openLink(const QString &link) const {
  const QUrl url(link, QUrl::StrictMode);
  if (!InlineMarkdown::isOpenableLink(url)) return false;
  return opener_->open(url);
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
    return format.lineHeightType() == QTextBlockFormat::LineDistanceHeight && format.lineHeight() == spacing;
  };
  // The view reports a format change as a text change and calls again: return before editing
  // when there is nothing left to do.
  bool done = true;
  for (QTextBlock block = text->begin(); block.isValid() && done; block = block.next()) done = spaced(block);
  if (done) return;
  QTextCursor cursor(text);
  cursor.beginEditBlock();
  for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
    if (spaced(block)) continue;
    QTextBlockFormat format = block.blockFormat();
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor(block).setBlockFormat(format);
  }
  cursor.endEditBlock();
}

} // namespace corvane
