#pragma once

// The keyboard rules that every window shares, kept by one application-wide filter:
// - Focus that arrives while the keyboard drives counts as keyboard focus, whatever moved it: a
//   control that gains focus after a key (and before any pointer press) gets it with
//   Qt::ShortcutFocusReason when it came with another reason, so that its `visualFocus`, and the
//   focus mark bound to it, show as they do after Tab. That is the control that has focus again
//   once a modal closed by Escape or Return, or the one a screen focuses after a shortcut. Focus
//   after a pointer press, or when a window is activated, is left as it came.
// - Return and Enter press the focused button (push button, link, pill, segment, row, switch,
//   check box) as Space does, once per key press: the button sees a Space press and release, and
//   the Return release is swallowed. While a modal scope is shown in the window its own rule
//   applies instead (MacModalScope).
// - Tab and Shift+Tab that lead to a scrolling list that is a Tab stop of its own (the chat
//   transcript, the agents' conversation list) give the focus to the list itself. A list is a focus
//   scope: it keeps the control inside it that had the focus last and hands the focus on to that
//   control whenever it is given the focus again, so after one pass its own stop, with its keys,
//   would never be reached again.

#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

namespace corvane {

class MacKeyboard : public QObject {
  Q_OBJECT

public:
  /// Installs the filter once for the application; later calls do nothing. Needs the
  /// QGuiApplication.
  static void install();

  /// Presses and releases `button` as the Space key does.
  static void pressAsSpace(QQuickItem *button);

  /// Tab (`forward`) or Shift+Tab pressed in `window`, before Qt moves the focus: when it leads to
  /// a list that keeps a control inside it, the list forgets that control. From outside the list
  /// Qt's own move then lands on the list; from inside, the list takes the focus here and the key
  /// is used up (true).
  static bool tabToList(QQuickWindow *window, bool forward);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit MacKeyboard(QObject *parent) : QObject(parent) {}

  /// The latest input was a key (true) or a pointer press or a window's activation (false).
  bool keyboardDrives_ = false;
  /// The window whose Return press pressed a button: its release is swallowed.
  QPointer<QQuickWindow> returnPressedIn_;
};

} // namespace corvane
