#pragma once

// Tab and Shift+Tab in a text editor on a screen (a QML TextArea or TextEdit) move the keyboard
// focus to the next or the previous stop of the window's Tab chain instead of typing a tab, so
// the keyboard can leave the editor. A tab that arrives in pasted text is kept.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class MacEditorTab : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The editor whose Tab keys come here.
  Q_PROPERTY(QQuickItem *editor READ editor WRITE setEditor NOTIFY editorChanged FINAL)

public:
  explicit MacEditorTab(QObject *parent = nullptr);
  ~MacEditorTab() override;

  QQuickItem *editor() const { return editor_; }
  void setEditor(QQuickItem *editor);

  /// Whether a key press moves the focus: +1 forward, -1 back, 0 when it is typed as usual.
  static int step(int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
  void editorChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QPointer<QQuickItem> editor_;
};

} // namespace corvane
