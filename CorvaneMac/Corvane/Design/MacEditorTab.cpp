/*
 * Filters the key presses of one editor and, when step classifies a key as Tab or Shift+Tab, moves
 * the active focus along the item focus chain instead of letting the editor type it. step is
 * static, so another filter can apply the same rule to a key.
 */
#include "Corvane/Design/MacEditorTab.h"

#include <QKeyEvent>

namespace corvane {

MacEditorTab::MacEditorTab(QObject *parent) : QObject(parent) {}

MacEditorTab::~MacEditorTab() {
  if (editor_) editor_->removeEventFilter(this);
}

void MacEditorTab::setEditor(QQuickItem *editor) {
  if (editor_ == editor) return;
  if (editor_) editor_->removeEventFilter(this);
  editor_ = editor;
  if (editor_) editor_->installEventFilter(this);
  Q_EMIT editorChanged();
}

int MacEditorTab::step(int key, Qt::KeyboardModifiers modifiers) {
  // The keypad flag alone does not change what the key means.
  modifiers &= ~Qt::KeypadModifier;
  if (key == Qt::Key_Tab && modifiers == Qt::NoModifier) return 1;
  // Shift+Tab arrives as Backtab, with or without its Shift.
  if (key == Qt::Key_Backtab && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) return -1;
  if (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier) return -1;
  return 0;
}

bool MacEditorTab::eventFilter(QObject *watched, QEvent *event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    if (const int direction = step(key->key(), key->modifiers())) {
      QQuickItem *next = editor_->nextItemInFocusChain(direction > 0);
      // When the chain leads back to the editor itself, the focus stays but the key is still
      // consumed, so no tab character is typed.
      if (next && next != editor_)
        next->forceActiveFocus(direction > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      event->accept();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

} // namespace corvane
