#pragma once

// What the keyboard does to a conversation's transcript (the chat's, an agent conversation's).
// Page Up and Page Down scroll it by a page from anywhere on its screen, the composer included;
// Ctrl+Home goes to the first turn and Ctrl+End back to the newest, which a list with a follow
// then follows again. While the list itself or something inside it has the focus, the arrows
// scroll it by a line and Home and End act as Ctrl+Home and Ctrl+End. Every other key is left to
// whoever has the focus.
//
// The list is a Tab stop: `keyboardFocus` tells when it holds the focus itself and got it from
// the keyboard (Tab, Shift+Tab or a shortcut), so that its focus mark shows then and not after a
// click.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class TranscriptFollow;

class TranscriptKeys : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The transcript's list (a ListView).
  Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged FINAL)
  /// The follow of the list's end: a scroll ends it, going to the end starts it again. Without
  /// one, going to the end positions the list there at once.
  Q_PROPERTY(corvane::TranscriptFollow *follow READ follow WRITE setFollow NOTIFY followChanged FINAL)
  /// The list itself has the focus, and it came from the keyboard.
  Q_PROPERTY(bool keyboardFocus READ keyboardFocus NOTIFY keyboardFocusChanged FINAL)

public:
  enum class Move { None, LineUp, LineDown, PageUp, PageDown, First, Last };

  /// A line of the arrows, in points.
  static constexpr qreal lineStep = 40;

  /// The move a key makes; `inView` when the focus is in the list, false elsewhere on the screen.
  static Move moveFor(int key, Qt::KeyboardModifiers modifiers, bool inView);
  /// The list's new top (its contentY) for a line or page move from `top`, within the content
  /// that starts at `first` and ends at `last` (the tops at its two ends). A page is the view's
  /// height less a line, so that a line of the last page stays in view.
  static qreal scrolled(Move move, qreal top, qreal first, qreal last, qreal viewHeight);

  explicit TranscriptKeys(QObject *parent = nullptr);
  ~TranscriptKeys() override;

  QQuickItem *view() const { return view_; }
  void setView(QQuickItem *view);
  TranscriptFollow *follow() const { return follow_; }
  void setFollow(TranscriptFollow *follow);
  bool keyboardFocus() const { return keyboardFocus_; }

  /// Acts on a key pressed while the transcript's screen has the focus; true when the key was taken.
  Q_INVOKABLE bool press(int key, int modifiers);

Q_SIGNALS:
  void viewChanged();
  void followChanged();
  void keyboardFocusChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool focusInView() const;
  void watchWindow();
  void updateKeyboardFocus();

  QPointer<QQuickItem> view_;
  QPointer<TranscriptFollow> follow_;
  QMetaObject::Connection windowChanged_;
  QMetaObject::Connection focusChanged_;
  Qt::FocusReason reason_ = Qt::OtherFocusReason;
  bool keyboardFocus_ = false;
};

} // namespace corvane
