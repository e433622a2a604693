#include "MacModalScope.h"

#include "MacKeyboard.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

namespace corvane {
namespace {

/// The scopes shown now, and the attached objects that follow them.
QList<MacModalScope *> &scopeShownList() {
  static QList<MacModalScope *> list;
  return list;
}
QList<MacModalScopeAttached *> &scopeWatchers() {
  static QList<MacModalScopeAttached *> list;
  return list;
}
/// The items marked as their screen's main field, in the order they were marked.
QList<MacModalScopeAttached *> &scopeMainFields() {
  static QList<MacModalScopeAttached *> list;
  return list;
}

/// The windows where an action led away from what was shown, until their next return of the focus.
QList<QPointer<QQuickWindow>> &scopeLedAway() {
  static QList<QPointer<QQuickWindow>> list;
  return list;
}

/// Whether `item` can take the focus in `window` now: it is there, shown and enabled.
bool scopeCanTakeFocus(const QQuickItem *item, const QQuickWindow *window) {
  return item && window && item->window() == window && item->isVisible() && item->isEnabled();
}

/// The first shown, enabled main field in `window`, or null.
QQuickItem *scopeMainFieldIn(const QQuickWindow *window) {
  for (MacModalScopeAttached *attached : scopeMainFields()) {
    if (scopeCanTakeFocus(attached->item(), window)) return attached->item();
  }
  return nullptr;
}

bool scopeIsReturn(const QKeyEvent *event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

bool scopeIsListContent(const QQuickItem *item) {
  const QQuickItem *parent = item->parentItem();
  return parent && parent->inherits("QQuickFlickable") &&
         parent->property("contentItem").value<QQuickItem *>() == item;
}

/// Appends the Tab stops under `item` in Tab order: the item tree's order, except that the rows
/// of a list (made in any order as it scrolls) go by their place.
void scopeCollectStops(const QQuickItem *item, QList<QQuickItem *> &out) {
  QList<QQuickItem *> children = item->childItems();
  if (scopeIsListContent(item)) {
    std::stable_sort(children.begin(), children.end(), [](const QQuickItem *a, const QQuickItem *b) {
      return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
  }
  for (QQuickItem *child : children) {
    if (!child->isVisible() || !child->isEnabled()) continue;
    if (child->activeFocusOnTab()) out.append(child);
    scopeCollectStops(child, out);
  }
}

bool scopeFocusedByKeyboard(const QQuickItem *item) {
  const QVariant reason = item->property("focusReason");
  if (!reason.isValid()) return false;
  const int value = reason.toInt();
  return value == Qt::TabFocusReason || value == Qt::BacktabFocusReason || value == Qt::ShortcutFocusReason;
}

} // namespace

MacModalScopeAttached::MacModalScopeAttached(QObject *attachee) : QObject(attachee) {
  // An attachee that is not an item (an action) follows the window of the item it belongs to.
  for (QObject *walk = attachee; walk && !item_; walk = walk->parent()) item_ = qobject_cast<QQuickItem *>(walk);
  if (item_) connect(item_, &QQuickItem::windowChanged, this, &MacModalScopeAttached::update);
  scopeWatchers().append(this);
  update();
}

MacModalScopeAttached::~MacModalScopeAttached() {
  scopeWatchers().removeOne(this);
  scopeMainFields().removeOne(this);
}

void MacModalScopeAttached::update() {
  const bool now = item_ && MacModalScope::openIn(item_->window());
  const bool anywhere = MacModalScope::openAnywhere();
  const bool openChange = now != open_;
  const bool anyChange = anywhere != anyOpen_;
  open_ = now;
  anyOpen_ = anywhere;
  if (openChange) Q_EMIT openChanged();
  if (anyChange) Q_EMIT anyOpenChanged();
}

void MacModalScopeAttached::setMainField(bool mainField) {
  if (mainField == mainField_) return;
  mainField_ = mainField;
  scopeMainFields().removeOne(this);
  if (mainField_) scopeMainFields().append(this);
  Q_EMIT mainFieldChanged();
}

void MacModalScopeAttached::returnFocus(QQuickItem *opener) {
  MacModalScope::returnFocus(item_ ? item_->window() : nullptr, opener);
}

QQuickItem *MacModalScopeAttached::opener() const { return MacModalScope::openerIn(item_ ? item_->window() : nullptr); }

void MacModalScopeAttached::updateAll() {
  // A watcher's observers may make or drop watchers: walk a copy, and only those still there.
  const QList<MacModalScopeAttached *> watchers = scopeWatchers();
  for (MacModalScopeAttached *watcher : watchers) {
    if (scopeWatchers().contains(watcher)) watcher->update();
  }
}

MacModalScope::MacModalScope(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemIsFocusScope); }

MacModalScope::~MacModalScope() {
  // The item base tears the children and the focus down after this part is gone: nothing of it
  // may reach this object's slots then.
  disconnect(focusChanged_);
  disconnect(windowShown_);
  disconnect(windowGone_);
  disconnect(trackedVisible_);
  disconnect(trackedEnabled_);
  if (window_) window_->removeEventFilter(this);
  if (scopeShownList().removeOne(this)) MacModalScopeAttached::updateAll();
}

bool MacModalScope::openIn(const QQuickWindow *window) {
  if (!window) return false;
  const QList<MacModalScope *> &shown = scopeShownList();
  return std::any_of(shown.begin(), shown.end(), [window](const MacModalScope *scope) { return scope->window_.data() == window; });
}

bool MacModalScope::openAnywhere() {
  const QList<MacModalScope *> &shown = scopeShownList();
  return std::any_of(shown.begin(), shown.end(), [](const MacModalScope *scope) { return scope->window_ && scope->window_->isVisible(); });
}

QQuickItem *MacModalScope::returnFocus(QQuickWindow *window, QQuickItem *opener) {
  if (!window && opener) window = opener->window();
  if (!window) return nullptr;
  QList<QPointer<QQuickWindow>> &ledAway = scopeLedAway();
  const bool ledFrom = std::any_of(ledAway.begin(), ledAway.end(), [window](const QPointer<QQuickWindow> &led) { return led.data() == window; });
  ledAway.removeIf([window](const QPointer<QQuickWindow> &led) { return led.isNull() || led.data() == window; });
  if (ledFrom) {
    // The action that led away may go on to show its place after the modal has closed (the
    // set-up card closes, then Discover opens): the place's main field is looked for once the
    // change under way has settled.
    QMetaObject::invokeMethod(
        window,
        [window = QPointer<QQuickWindow>(window), opener = QPointer<QQuickItem>(opener)] {
          if (!window) return;
          QQuickItem *target = scopeMainFieldIn(window);
          if (!target && scopeCanTakeFocus(opener, window)) target = opener;
          if (target) target->forceActiveFocus();
        },
        Qt::QueuedConnection);
    return nullptr;
  }
  // A hidden opener would take the keys unseen: a space would press it and letters would pick
  // its list's entries. The screen's main field takes them instead.
  QQuickItem *target = scopeCanTakeFocus(opener, window) ? opener : scopeMainFieldIn(window);
  if (target) target->forceActiveFocus();
  return target;
}

QQuickItem *MacModalScope::openerIn(QQuickWindow *window) {
  QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
  bool inPopup = false;
  for (QQuickItem *walk = focused; walk && !inPopup; walk = walk->parentItem()) inPopup = walk->inherits("QQuickPopupItem");
  if (!inPopup) return focused;
  // The window's content keeps the item that had the focus inside it while a popup took the
  // focus; an application window's own content item is the one its screens live in.
  auto *content = window->property("contentItem").value<QQuickItem *>();
  QQuickItem *walk = content;
  while (walk && (walk->flags() & QQuickItem::ItemIsFocusScope) && walk->scopedFocusItem()) walk = walk->scopedFocusItem();
  return walk == content ? nullptr : walk;
}

void MacModalScope::leadAway() {
  QQuickWindow *shownIn = window();
  QList<QPointer<QQuickWindow>> &ledAway = scopeLedAway();
  if (shownIn && std::none_of(ledAway.begin(), ledAway.end(), [shownIn](const QPointer<QQuickWindow> &led) { return led.data() == shownIn; }))
    ledAway.append(shownIn);
}

MacModalScopeAttached *MacModalScope::qmlAttachedProperties(QObject *object) { return new MacModalScopeAttached(object); }

QList<QQuickItem *> MacModalScope::stops() const {
  QList<QQuickItem *> out;
  if (isVisible() && isEnabled()) scopeCollectStops(this, out);
  return out;
}

bool MacModalScope::holds(const QQuickItem *item) const { return item && (item == this || isAncestorOf(item)); }

void MacModalScope::itemChange(ItemChange change, const ItemChangeData &value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemVisibleHasChanged || change == ItemEnabledHasChanged) updateActive();
}

void MacModalScope::updateActive() {
  QQuickWindow *shownIn = isVisible() && isEnabled() ? window() : nullptr;
  if (shownIn != window_) {
    if (window_) {
      window_->removeEventFilter(this);
      disconnect(focusChanged_);
    }
    disconnect(windowShown_);
    disconnect(windowGone_);
    window_ = shownIn;
    if (window_) {
      window_->installEventFilter(this);
      focusChanged_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this, &MacModalScope::followFocusLater);
      windowShown_ = connect(window_, &QWindow::visibleChanged, this, &MacModalScopeAttached::updateAll);
      windowGone_ = connect(window_, &QObject::destroyed, this, &MacModalScopeAttached::updateAll);
    }
    scopeShownList().removeOne(this);
    if (window_) scopeShownList().append(this);
    MacModalScopeAttached::updateAll();
  }
  const bool now = window_ != nullptr;
  if (now == active_) return;
  active_ = now;
  if (!active_) {
    disconnect(trackedVisible_);
    disconnect(trackedEnabled_);
    tracked_ = nullptr;
    trackedIndex_ = -1;
    trackedByKeyboard_ = false;
    returnPressed_ = false;
  }
  Q_EMIT activeChanged();
  if (active_) followFocusLater();
}

void MacModalScope::followFocusLater() {
  if (followPending_) return;
  followPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!followPending_) return;
        followPending_ = false;
        followFocus();
      },
      Qt::QueuedConnection);
}

void MacModalScope::followFocus() {
  if (!active_ || !window_) return;
  QQuickItem *focused = window_->activeFocusItem();
  if (!focused) return;
  if (holds(focused)) {
    QQuickItem *stop = stopOf(focused);
    if (stop && usable(stop) && focused->isVisible() && focused->isEnabled()) {
      track(stop);
      return;
    }
    // An inner item that keeps focus of its own (not a stop, not a scope that focus fell back to).
    if (!stop && focused != this && !(focused->flags() & ItemIsFocusScope)) return;
  } else if (inOtherPopup(focused)) {
    return;
  } else if (tracked_ && holds(tracked_) && usable(tracked_)) {
    moveTo(tracked_, Qt::OtherFocusReason);
    return;
  }
  // Focus was lost inside (its stop disabled or hidden) or never came in. After the keyboard, the
  // stop that now stands in the tracked one's place takes it, marked. After the mouse the scope
  // holds it unmarked, so that no unseen button takes Return: the next Tab goes on from there.
  const QList<QQuickItem *> list = stops();
  if (trackedByKeyboard_ && !list.isEmpty()) {
    const int at = trackedIndex_ >= 0 && trackedIndex_ < list.size() ? trackedIndex_ : 0;
    moveTo(list.at(at), Qt::TabFocusReason);
    return;
  }
  park();
}

void MacModalScope::park() {
  // Focus falls from the lost item to its scope and on up to this one; forcing it onto this scope
  // could hand it straight back to the lost item, the scope's remembered focus child.
  for (int guard = 0; guard < 8 && window_; ++guard) {
    QQuickItem *focused = window_->activeFocusItem();
    if (focused == this) return;
    if (focused && holds(focused))
      focused->setFocus(false);
    else
      forceActiveFocus(Qt::OtherFocusReason);
  }
}

QQuickItem *MacModalScope::stopOf(QQuickItem *item) const {
  for (QQuickItem *walk = item; walk && walk != this; walk = walk->parentItem()) {
    if (walk->activeFocusOnTab()) return walk;
  }
  return nullptr;
}

bool MacModalScope::inOtherPopup(QQuickItem *item) const {
  for (QQuickItem *walk = item; walk; walk = walk->parentItem()) {
    if (walk->inherits("QQuickPopupItem")) return !walk->isAncestorOf(this);
  }
  return false;
}

bool MacModalScope::usable(const QQuickItem *stop) { return stop->isVisible() && stop->isEnabled(); }

void MacModalScope::track(QQuickItem *stop) {
  if (tracked_ != stop) {
    disconnect(trackedVisible_);
    disconnect(trackedEnabled_);
    tracked_ = stop;
    trackedVisible_ = connect(stop, &QQuickItem::visibleChanged, this, &MacModalScope::followFocusLater);
    trackedEnabled_ = connect(stop, &QQuickItem::enabledChanged, this, &MacModalScope::followFocusLater);
  }
  trackedIndex_ = static_cast<int>(stops().indexOf(stop));
  trackedByKeyboard_ = scopeFocusedByKeyboard(stop);
}

void MacModalScope::moveTo(QQuickItem *stop, Qt::FocusReason reason) {
  scrollIntoView(stop);
  stop->forceActiveFocus(reason);
}

void MacModalScope::step(bool forward) {
  const QList<QQuickItem *> list = stops();
  if (list.isEmpty()) {
    forceActiveFocus(Qt::OtherFocusReason);
    return;
  }
  const auto count = static_cast<int>(list.size());
  QQuickItem *focused = window_ ? window_->activeFocusItem() : nullptr;
  const int at = focused ? static_cast<int>(list.indexOf(stopOf(focused))) : -1;
  int next = 0;
  if (at >= 0)
    next = (at + (forward ? 1 : count - 1)) % count;
  else if (trackedIndex_ >= 0)
    next = forward ? trackedIndex_ % count : (trackedIndex_ + count - 1) % count;
  else
    next = forward ? 0 : count - 1;
  moveTo(list.at(next), forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool MacModalScope::pressFocusedButton(QKeyEvent *event) {
  QQuickItem *focused = window_ ? window_->activeFocusItem() : nullptr;
  if (!focused) return false;
  if (focused->inherits("QQuickComboBox") && !focused->property("editable").toBool()) {
    // A closed combo box takes Return and does nothing with it: the default action runs instead.
    // Open, Return picks the highlighted entry.
    const auto *popup = focused->property("popup").value<QObject *>();
    if (popup && popup->property("visible").toBool()) return false;
    if (!event->isAutoRepeat()) Q_EMIT accepted();
    return true;
  }
  // A check box or switch has no Return action of its own: Return runs the default action.
  if (!focused->inherits("QQuickAbstractButton") || focused->property("checkable").toBool()) return false;
  if (event->isAutoRepeat() || !focused->isEnabled()) return true;
  // The button presses and releases as it does for Space.
  returnPressed_ = true;
  MacKeyboard::pressAsSpace(focused);
  return true;
}

bool MacModalScope::eventFilter(QObject *watched, QEvent *event) {
  if (watched != window_ || !active_) return false;
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  if (event->type() == QEvent::KeyRelease) {
    if (!returnPressed_ || !scopeIsReturn(key)) return false;
    returnPressed_ = false;
    return true;
  }
  // A key arriving before the queued look at focus has run gets that look first.
  if (followPending_) {
    followPending_ = false;
    followFocus();
  }
  QQuickItem *focused = window_ ? window_->activeFocusItem() : nullptr;
  if (!holds(focused)) return false;
  const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
  if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    step(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
    return true;
  }
  if (scopeIsReturn(key) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
    return pressFocusedButton(key);
  return false;
}

void MacModalScope::keyPressEvent(QKeyEvent *event) {
  // A key held down since before the scope showed (Return in the field that opened it) repeats:
  // only a fresh press counts.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    if (!event->isAutoRepeat()) Q_EMIT cancelled();
    return;
  }
  if (scopeIsReturn(event)) {
    event->accept();
    if (!event->isAutoRepeat()) Q_EMIT accepted();
    return;
  }
  QQuickItem::keyPressEvent(event);
}

void MacModalScope::scrollIntoView(QQuickItem *item) const {
  for (QQuickItem *walk = item->parentItem(); walk && walk != this; walk = walk->parentItem()) {
    if (!walk->inherits("QQuickFlickable")) continue;
    auto *content = walk->property("contentItem").value<QQuickItem *>();
    if (!content) continue;
    const QRectF place = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
    const qreal top = walk->property("contentY").toReal();
    const qreal height = walk->height();
    qreal target = top;
    if (place.top() < top)
      target = place.top();
    else if (place.bottom() > top + height)
      target = std::min(place.top(), place.bottom() - height);
    if (target != top) walk->setProperty("contentY", target);
  }
}

} // namespace corvane
