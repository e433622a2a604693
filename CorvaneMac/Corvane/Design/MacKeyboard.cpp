#include "Corvane/Design/MacKeyboard.h"

#include "Corvane/Design/MacEditorTab.h"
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

/// A scrolling list that is a Tab stop of its own.
bool isList(const QQuickItem *item) {
  return item->inherits("QQuickFlickable") && item->activeFocusOnTab() && item->isVisible() && item->isEnabled();
}

/// The nearest list around `item`, not the item itself; null when there is none.
QQuickItem *listAround(const QQuickItem *item) {
  for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
    if (isList(above)) return above;
  }
  return nullptr;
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

bool MacKeyboard::tabToList(QQuickWindow *window, bool forward) {
  QQuickItem *focused = window->activeFocusItem();
  // Qt moves on from the nearest item that is a Tab stop, the focused one or one around it.
  QQuickItem *from = focused;
  while (from && !from->activeFocusOnTab() && from != window->contentItem()) from = from->parentItem();
  QQuickItem *next = from ? from->nextItemInFocusChain(forward) : nullptr;
  if (!next || next == from) return false;
  const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  // Shift+Tab from the first stop inside a list goes to the list, which stands before what it
  // holds (Qt's own chain passes over it, back to the stop before the list).
  if (QQuickItem *list = forward ? nullptr : listAround(from); list && !list->isAncestorOf(next)) {
    if (QQuickItem *kept = list->scopedFocusItem()) kept->setFocus(false, reason);
    return list->hasActiveFocus();
  }
  if (!isList(next)) return false;
  QQuickItem *kept = next->scopedFocusItem();
  if (!kept) return false;
  // Inside the list the focus goes up to the list as the control lets it go.
  const bool inside = next->isAncestorOf(focused);
  kept->setFocus(false, reason);
  return inside && next->hasActiveFocus();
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
  if (event->type() == QEvent::KeyPress) {
    if (const int step = MacEditorTab::step(key->key(), key->modifiers())) return tabToList(window, step > 0);
  }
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
