#pragma once

// What the markdown and code block views need of C++: the block list of a reply as a list model
// fed at most once per frame, the inline rich text of a paragraph, line spacing for their text
// views, opening a link and copying code.

#include "Corvane/Design/MacEditorPaste.h"
#include "Design/MarkdownBlocks.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <vector>

class QQmlEngine;
class QJSEngine;


namespace corvane {

class UrlOpener;

/// A list model whose rows are known by their position alone.
class MacPositionalListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

public:
  using QAbstractListModel::QAbstractListModel;

protected:
  /// Makes the rows from `first` on equal to `next`: a row whose value differs is announced as
  /// changed, and rows past the end of the shorter list are appended or removed, so the delegates
  /// of the unchanged leading rows stay.
  template <typename List>
  void replaceFrom(List &rows, qsizetype first, List next) {
    const qsizetype total = first + qsizetype(next.size());
    const qsizetype common = std::min(total, qsizetype(rows.size()));
    for (qsizetype i = first; i < common; ++i) {
      auto &row = *(next.begin() + (i - first));
      auto &shown = *(rows.begin() + i);
      if (shown == row) continue;
      shown = std::move(row);
      const QModelIndex changed = index(int(i));
      Q_EMIT dataChanged(changed, changed);
    }
    if (qsizetype(rows.size()) > total) {
      beginRemoveRows({}, int(total), int(rows.size()) - 1);
      rows.erase(rows.begin() + total, rows.end());
      endRemoveRows();
    } else if (total > qsizetype(rows.size())) {
      beginInsertRows({}, int(rows.size()), int(total) - 1);
      for (auto row = next.begin() + (qsizetype(rows.size()) - first); row != next.end(); ++row) rows.push_back(std::move(*row));
      endInsertRows();
    }
  }
};

/// The blocks of `text`, one row per block in block-id order. A new text changes only the rows
/// whose block differs and appends or removes at the end, so a growing reply keeps the delegates
/// of its leading blocks.
///
/// The text may be one piece of a longer one: it may begin inside a code block that opened before
/// it, end inside one that goes on after it, and begin with a numbered list that counts on from
/// items before it. Its first and last blocks then say so.
class MacMarkdownBlocksModel : public corvane::MacPositionalListModel {
  Q_OBJECT
  QML_ELEMENT
  /// The whole text, unparsed.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
  /// The text begins inside a code block, and ends inside one that goes on after it.
  Q_PROPERTY(bool codeAbove READ codeAbove WRITE setCodeAbove NOTIFY piecingChanged FINAL)
  Q_PROPERTY(bool codeBelow READ codeBelow WRITE setCodeBelow NOTIFY piecingChanged FINAL)
  /// The items before the text of the numbered list its first block continues.
  Q_PROPERTY(int listStart READ listStart WRITE setListStart NOTIFY piecingChanged FINAL)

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
    /// A code block that goes on from before the text (shown without its header), and one that
    /// goes on after it.
    ContinuesAboveRole,
    ContinuesBelowRole,
    /// The number of a numbered list's first item.
    FirstNumberRole,
  };
  Q_ENUM(Role)

  using MacPositionalListModel::MacPositionalListModel;

  QString text() const { return text_; }
  void setText(const QString &text);
  bool codeAbove() const { return codeAbove_; }
  void setCodeAbove(bool above);
  bool codeBelow() const { return codeBelow_; }
  void setCodeBelow(bool below);
  int listStart() const { return listStart_; }
  void setListStart(int start);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
  void textChanged();
  void piecingChanged();

private:
  /// Announces the roles of the first and last rows that depend on the piecing, and of the row
  /// that was last before (`formerLast`).
  void announceEnds(int formerLast);

  QString text_;
  bool codeAbove_ = false;
  bool codeBelow_ = false;
  int listStart_ = 0;
  std::vector<MarkdownBlocks::Block> blocks_;
  /// Where the last block of `text_` began.
  MarkdownBlocks::Resume resume_;
};

/// The items of a list block, one row per item. New items change only the rows whose text
/// differs and append or remove at the end, so a list that grows keeps the rows it has.
class MacMarkdownItemsModel : public corvane::MacPositionalListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList items READ items WRITE setItems NOTIFY itemsChanged FINAL)

public:
  enum Role {
    /// The item's text, without its marker.
    ItemTextRole = Qt::UserRole + 1,
  };

  using MacPositionalListModel::MacPositionalListModel;

  QStringList items() const { return items_; }
  void setItems(const QStringList &items);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
  void itemsChanged();

private:
  QStringList items_;
};

/// Hands a view's text on to its block model at most once per frame. A streaming reply grows many
/// times between two frames; parsing and laying out every piece would redo the last block for
/// text that is never drawn. A text that continues the one shown waits for the window's next
/// polish, which comes before the frame's layout; a first text, one that does not continue the
/// shown one, and any text while the item is in no window go on at once.
///
/// The text is either set, or read from a model item at each change of that item. Read from the
/// model, a reply that grows by many pieces never passes through the script engine, whose
/// collector would otherwise count the whole reply again for every piece.
class MacMarkdownFrameText : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  /// The latest text, unparsed.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
  /// True while the text is empty.
  Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged FINAL)
  Q_PROPERTY(corvane::MacMarkdownBlocksModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// The model item to read the text from, and the name of its role that holds it. An invalid
  /// index leaves the text as set.
  Q_PROPERTY(QModelIndex source READ source WRITE setSource NOTIFY sourceChanged FINAL)
  Q_PROPERTY(QString sourceRole READ sourceRole WRITE setSourceRole NOTIFY sourceChanged FINAL)

public:
  using QQuickItem::QQuickItem;

  QString text() const { return text_; }
  void setText(const QString &text);
  bool isEmpty() const { return text_.isEmpty(); }
  MacMarkdownBlocksModel *model() const { return model_; }
  void setModel(MacMarkdownBlocksModel *model);
  QModelIndex source() const { return source_; }
  void setSource(const QModelIndex &source);
  QString sourceRole() const { return sourceRole_; }
  void setSourceRole(const QString &role);

Q_SIGNALS:
  void textChanged();
  void emptyChanged();
  void modelChanged();
  void sourceChanged();

protected:
  void updatePolish() override;
  void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
  void handOn();
  /// Connects to the source's model and reads the text from it.
  void follow();
  void read();

  QString text_;
  QPointer<MacMarkdownBlocksModel> model_;
  /// `text_` continues the model's text and waits for the next polish.
  bool waiting_ = false;
  QPersistentModelIndex source_;
  QString sourceRole_;
  int role_ = -1;
  QMetaObject::Connection sourceChanges_;
};

class MacMarkdown : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  /// The length from which a text view lays its text out without complex shaping (and a prompt
  /// bubble skips measuring its longest line): the same as a long draft in the composer.
  Q_PROPERTY(int plainLayoutFrom READ plainLayoutFrom CONSTANT FINAL)

public:
  explicit MacMarkdown(UrlOpener *opener, QObject *parent = nullptr);

  /// Hands the opener for links to the singleton that `engine` will create; without one, links
  /// open through the desktop's default handler.
  static void useOpener(QQmlEngine &engine, UrlOpener *opener);
  static MacMarkdown *create(QQmlEngine *engine, QJSEngine *);

  int plainLayoutFrom() const { return MacEditorPaste::plainLayoutFrom; }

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
  /// Makes a text view draw only the blocks inside its clip or window. A view marks itself so
  /// only when its whole text is set from outside; text typed or pasted into an editor leaves it
  /// drawing every block, which for a pasted megabyte builds glyphs for thousands of lines that
  /// are never seen.
  Q_INVOKABLE void drawVisibleBlocksOnly(QQuickItem *textView) const;

private:
  UrlOpener *opener_;
};

} // namespace corvane
