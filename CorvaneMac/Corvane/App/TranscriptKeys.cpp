#include "Corvane/App/TranscriptKeys.h"

#include "Corvane/App/TranscriptFollow.h"

#include <QFocusEvent>
#include <QQuickWindow>

#include <algorithm>

namespace corvane {

TranscriptKeys::Move TranscriptKeys::moveFor(int key, Qt::KeyboardModifiers modifiers, bool inView) {
  // Keys of the number pad count as the same keys.
  modifiers &= ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier) {
    switch (key) {
    case Qt::Key_PageUp: return Move::PageUp;
    case Qt::Key_PageDown: return Move::PageDown;
    case Qt::Key_Up: return inView ? Move::LineUp : Move::None;
    case Qt::Key_Down: return inView ? Move::LineDown : Move::None;
    case Qt::Key_Home: return inView ? Move::First : Move::None;
    case Qt::Key_End: return inView ? Move::Last : Move::None;
    default: return Move::None;
    }
  }
  if (modifiers == Qt::ControlModifier) {
    if (key == Qt::Key_Home) return Move::First;
    if (key == Qt::Key_End) return Move::Last;
  }
  return Move::None;
}

qreal TranscriptKeys::scrolled(Move move, qreal top, qreal first, qreal last, qreal viewHeight) {
  last = std::max(first, last);
  const qreal page = std::max(lineStep, viewHeight - lineStep);
  qreal to = top;
  switch (move) {
  case Move::LineUp: to = top - lineStep; break;
  case Move::LineDown: to = top + lineStep; break;
  case Move::PageUp: to = top - page; break;
  case Move::PageDown: to = top + page; break;
  case Move::First: return first;
  case Move::Last: return last;
  case Move::None: break;
  }
  return std::clamp(to, first, last);
}

TranscriptKeys::TranscriptKeys(QObject *parent) : QObject(parent) {}

TranscriptKeys::~TranscriptKeys() {
  disconnect(windowChanged_);
  disconnect(focusChanged_);
  if (view_) view_->removeEventFilter(this);
}

void TranscriptKeys::setView(QQuickItem *view) {
  if (view_ == view) return;
  if (view_) view_->removeEventFilter(this);
  disconnect(windowChanged_);
  view_ = view;
  if (view_) {
    view_->installEventFilter(this);
    windowChanged_ = connect(view_, &QQuickItem::windowChanged, this, &TranscriptKeys::watchWindow);
  }
  watchWindow();
  Q_EMIT viewChanged();
}

void TranscriptKeys::setFollow(TranscriptFollow *follow) {
  if (follow_ == follow) return;
  follow_ = follow;
  Q_EMIT followChanged();
}

bool TranscriptKeys::focusInView() const {
  const QQuickWindow *window = view_ ? view_->window() : nullptr;
  const QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
  return focused && (focused == view_ || view_->isAncestorOf(focused));
}

bool TranscriptKeys::press(int key, int modifiers) {
  // Before the first turn the list is hidden and the keys keep their usual meaning.
  if (!view_ || !view_->isVisible()) return false;
  const Move move = moveFor(key, Qt::KeyboardModifiers(modifiers), focusInView());
  if (move == Move::None) return false;
  if (move == Move::Last && follow_) {
    // The follow brings the end into view in the next frame, once the rows are laid out, and
    // keeps it there.
    follow_->request();
    return true;
  }
  if (follow_) follow_->release();
  // The first rows are made and laid out where they belong, so the content's start is known;
  // the move below then shows the list's margin above them.
  if (move == Move::First) QMetaObject::invokeMethod(view_, "positionViewAtBeginning");
  // The last rows likewise. Rows far from the view have only estimated heights: the first
  // positioning makes the rows at the end, the second places them exactly.
  if (move == Move::Last) {
    QMetaObject::invokeMethod(view_, "positionViewAtEnd");
    QMetaObject::invokeMethod(view_, "forceLayout");
    QMetaObject::invokeMethod(view_, "positionViewAtEnd");
  }
  const qreal height = view_->height();
  const qreal originY = view_->property("originY").toReal();
  const qreal first = originY - view_->property("topMargin").toReal();
  const qreal last = originY + view_->property("contentHeight").toReal() +
                     view_->property("bottomMargin").toReal() - height;
  view_->setProperty("contentY", scrolled(move, view_->property("contentY").toReal(), first, last, height));
  return true;
}

bool TranscriptKeys::eventFilter(QObject *watched, QEvent *event) {
  if (watched == view_ && event->type() == QEvent::FocusIn) {
    reason_ = static_cast<QFocusEvent *>(event)->reason();
    updateKeyboardFocus();
  }
  return QObject::eventFilter(watched, event);
}

void TranscriptKeys::watchWindow() {
  disconnect(focusChanged_);
  if (QQuickWindow *window = view_ ? view_->window() : nullptr)
    focusChanged_ = connect(window, &QQuickWindow::activeFocusItemChanged, this, &TranscriptKeys::updateKeyboardFocus);
  updateKeyboardFocus();
}

void TranscriptKeys::updateKeyboardFocus() {
  const QQuickWindow *window = view_ ? view_->window() : nullptr;
  const bool shown = window && window->activeFocusItem() == view_ &&
                     (reason_ == Qt::TabFocusReason || reason_ == Qt::BacktabFocusReason ||
                      reason_ == Qt::ShortcutFocusReason);
  if (shown == keyboardFocus_) return;
  keyboardFocus_ = shown;
  Q_EMIT keyboardFocusChanged();
}

} // namespace corvane
