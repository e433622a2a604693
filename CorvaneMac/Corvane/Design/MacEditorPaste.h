#pragma once

// The paste of a text editor on a screen (a QML TextArea or TextEdit with plain text): the
// clipboard's plain text replaces the selection in one insertion, and a long text is laid out
// without complex shaping. Laying out a pasted megabyte line by line through the shaper costs
// most of the paste; past `plainLayoutFrom` characters the editor's font prefers no shaping
// (scripts that need shaping to be legible keep it), below half of it the font is shaped again.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace corvane {

class MacEditorPaste : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The editor whose paste this is; its Paste key comes here.
  Q_PROPERTY(QQuickItem *editor READ editor WRITE setEditor NOTIFY editorChanged FINAL)
  /// The editor's text is laid out with complex shaping (false while it is long).
  Q_PROPERTY(bool shaped READ shaped NOTIFY shapedChanged FINAL)

public:
  static constexpr int plainLayoutFrom = 1 << 16;

  explicit MacEditorPaste(QObject *parent = nullptr);

  QQuickItem *editor() const { return editor_; }
  void setEditor(QQuickItem *editor);
  bool shaped() const { return shaped_; }

  /// Replaces the editor's selection with the clipboard's plain text; false when the editor is
  /// read-only or disabled or the clipboard holds no text.
  Q_INVOKABLE bool paste();
  /// Replaces the editor's selection with `text`, as one edit, and puts the caret after it.
  Q_INVOKABLE void insert(const QString &text);

Q_SIGNALS:
  void editorChanged();
  void shapedChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QTextDocument *document() const;
  /// Shapes the editor's text again once it is short.
  void follow();
  void setShaped(bool shaped);

  QPointer<QQuickItem> editor_;
  QMetaObject::Connection changed_;
  bool shaped_ = true;
};

} // namespace corvane
