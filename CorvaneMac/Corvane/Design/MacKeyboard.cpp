#include "Corvane/Design/MacKeyboard.h"

#include "Corvane/Design/MacModalScope.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace corvane {
namespace {

bool keyboardIsReturn(const QKeyEvent *event) {
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool keyboardReason(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace

void MacKeyboard::install() {
  static MacKeyboard *filter = nullptr;
  if (filter || !qApp) return;
  filter = new MacKeyboard(qApp);
  qApp->installEventFilter(filter);
}

void MacKeyboard::pressAsSpace(QQuickItem *button) {
  const QPointer<QQuickItem> target(button);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(target, &press);
  if (!target) return;
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QCoreApplication::sendEvent(target, &release);
}

bool MacKeyboard::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::ShortcutOverride: // a key that a shortcut takes arrives as this alone
    keyboardDrives_ = true;
    break;
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::TouchBegin:
  case QEvent::TabletPress:
    keyboardDrives_ = false;
    break;
  case QEvent::FocusIn: {
    // A window being activated hands its focus back as the window had it.
    if (watched->isWindowType()) {
      keyboardDrives_ = false;
      break;
    }
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (!keyboardDrives_ || keyboardReason(reason) || reason == Qt::MouseFocusReason ||
        reason == Qt::ActiveWindowFocusReason || watched->metaObject()->indexOfProperty("visualFocus") < 0)
      break;
    // The control takes the focus as from the keyboard: the same event with that reason.
    QFocusEvent again(QEvent::FocusIn, Qt::ShortcutFocusReason);
    QCoreApplication::sendEvent(watched, &again);
    return true;
  }
  default:
    break;
  }

  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto *window = qobject_cast<QQuickWindow *>(watched);
  if (!window) return false;
  const auto *key = static_cast<QKeyEvent *>(event);
  if (!keyboardIsReturn(key)) return false;
  if (event->type() == QEvent::KeyRelease) {
    if (returnPressedIn_ != window) return false;
    if (!key->isAutoRepeat()) returnPressedIn_ = nullptr;
    return true;
  }
  if (MacModalScope::openIn(window)) return false;
  QQuickItem *focused = window->activeFocusItem();
  if (!focused || !focused->inherits("QQuickAbstractButton") || !focused->isEnabled()) return false;
  if (!key->isAutoRepeat()) {
    returnPressedIn_ = window;
    pressAsSpace(focused);
  }
  return true;
}

} // namespace corvane
