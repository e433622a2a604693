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
