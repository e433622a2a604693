#pragma once

// What the markdown and code block views need of C++: the block list of a reply as a list model,
// the inline rich text of a paragraph, line spacing for their text views, opening a link and
// copying code.

#include "Design/MarkdownBlocks.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQmlEngine;
class QJSEngine;


namespace corvane {

class UrlOpener;

/// The blocks of `text`, one row per block in block-id order. A new text changes only the rows
/// whose block differs and appends or removes at the end, so a growing reply keeps the delegates
/// of its leading blocks.
class MacMarkdownBlocksModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  /// The whole text, unparsed.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)

public:
  enum Role {
    /// "paragraph", "orderedList", "bulletList" or "code".
    KindRole = Qt::UserRole + 1,
    /// The block's position, 0 for the first.
    BlockIdRole,
    /// A paragraph's text.
    TextRole,
    /// A list's items (string list).
    ItemsRole,
    /// A code block's language and code.
    LanguageRole,
    CodeRole,
  };
  Q_ENUM(Role)

  using QAbstractListModel::QAbstractListModel;

  QString text() const { return text_; }
  void setText(const QString &text);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
  void textChanged();

private:
  QString text_;
  std::vector<MarkdownBlocks::Block> blocks_;
  /// Where the last block of `text_` began.
  MarkdownBlocks::Resume resume_;
};

class MacMarkdown : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  explicit MacMarkdown(UrlOpener *opener, QObject *parent = nullptr);

  /// Hands the opener for links to the singleton that `engine` will create; without one, links
  /// open through the desktop's default handler.
  static void useOpener(QQmlEngine &engine, UrlOpener *opener);
  static MacMarkdown *create(QQmlEngine *engine, QJSEngine *);

  /// The rich text of one paragraph or list item, links in `linkColor`. A positive `lineSpacing`
  /// is written into the text, so the view lays it out once instead of again after spacing it.
  Q_INVOKABLE QString inlineHtml(const QString &source, const QColor &linkColor, qreal lineSpacing = 0) const;
  /// Opens `link` when it is an http, https or mailto address; anything else is ignored. True
  /// when it was handed on.
  Q_INVOKABLE bool openLink(const QString &link) const;
  /// Replaces the clipboard's content with `text` as plain text.
  Q_INVOKABLE void copyText(const QString &text) const;
  /// Adds `spacing` points between the lines of every paragraph of a text view's document.
  Q_INVOKABLE void setLineSpacing(QQuickTextDocument *document, qreal spacing) const;

private:
  UrlOpener *opener_;
};

} // namespace corvane
