/*
 * Tracks which window root holds each sheet. An application-wide event filter and focus changes
 * record the window the user last asked in. `update` gives a raised, unheld sheet to the visible
 * root in that window and clears the holder of a lowered one. Each root's window is watched, so
 * hiding it or losing the root releases its sheets and lowers their flags. `follow` must set a
 * sheet's Flag first; without one, `raised` is empty and the sheet never gets a holder.
 */
#include "Shell/MacSheetHolders.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>

namespace corvane {

namespace {

/// Input by which a user asks for something in a window.
bool sheetAskingInput(QEvent::Type type) {
  // Only the start of a request counts; releases, moves and hovers never change the asking window.
  switch (type) {
  case QEvent::KeyPress:
  case QEvent::ShortcutOverride:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::TouchBegin:
  case QEvent::TabletPress:
    return true;
  default:
    return false;
  }
}

} // namespace

MacSheetHolders::MacSheetHolders(QObject *parent) : QObject(parent) {
  // Under a plain QCoreApplication neither the filter nor the focus tracking is installed, so
  // `asked_` stays null and `askingRoot` falls back to the focus window or the first shown root.
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    app->installEventFilter(this);
    connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
      // A null focus window, when focus leaves the application, keeps the last asked window.
      if (window) asked_ = window;
    });
  }
}

MacSheetHolders::~MacSheetHolders() {
  if (auto *app = QCoreApplication::instance()) app->removeEventFilter(this);
  for (Root &root : roots_) disconnect(root.shown);
}

bool MacSheetHolders::eventFilter(QObject *watched, QEvent *event) {
  if (sheetAskingInput(event->type())) {
    if (auto *window = qobject_cast<QWindow *>(watched))
      asked_ = window;
    else if (auto *item = qobject_cast<QQuickItem *>(watched); item && item->window())
      asked_ = item->window();
  }
  // Recording only; the event always goes on to its receiver.
  return QObject::eventFilter(watched, event);
}

void MacSheetHolders::addRoot(QQuickItem *item) {
  // Null and duplicate roots are ignored, so each item has one Root and one set of connections.
  if (!item || std::any_of(roots_.begin(), roots_.end(), [item](const Root &root) { return root.item == item; }))
    return;
  roots_.push_back(Root{item, nullptr, {}});
  watchWindow(roots_.back());
  // The Root is erased before the queued take-down, so when that take-down or a later update looks
  // for a holder, this item cannot be chosen again.
  connect(item, &QObject::destroyed, this, [this, item] {
    const auto at = std::find_if(roots_.begin(), roots_.end(), [item](const Root &root) { return root.item == item; });
    if (at != roots_.end()) {
      disconnect(at->shown);
      roots_.erase(at);
    }
    release(item, true);
  });
  // A root leaves its window also as it is destroyed.
  connect(item, &QQuickItem::windowChanged, this, [this, item] {
    // Both queued calls run in order: the take-down lowers the released sheets before `updateAll`,
    // so they are not handed to the root's new window.
    release(item, true);
    const auto at = std::find_if(roots_.begin(), roots_.end(), [item](const Root &root) { return root.item == item; });
    if (at != roots_.end()) watchWindow(*at);
    QMetaObject::invokeMethod(this, [this] { updateAll(); }, Qt::QueuedConnection);
  });
  updateAll();
}

void MacSheetHolders::watchWindow(Root &root) {
  disconnect(root.shown);
  root.window = root.item->window();
  if (!root.window) return;
  // The window pointer is captured rather than the Root, whose address changes as `roots_` grows
  // or shrinks.
  root.shown = connect(root.window, &QWindow::visibleChanged, this, [this, window = root.window.data()](bool visible) {
    // A window becoming visible may bring the first shown root, which takes sheets raised while
    // none showed.
    if (visible)
      updateAll();
    else
      windowHidden(window);
  });
}

bool MacSheetHolders::dismiss(Sheet sheet, QQuickItem *root) {
  if (sheet < 0 || sheet >= sheetCount || !root || holders_.at(sheet) != root) return false;
  // Lowering first makes `raised` false, so `update` then clears the holder and emits.
  lower(sheet);
  update(sheet);
  return true;
}

void MacSheetHolders::update(Sheet sheet) {
  const Flag &flag = flags_.at(sheet);
  const bool up = flag.raised && flag.raised();
  QQuickItem *&holder = holders_.at(sheet);
  if (up && !holder) {
    // Null when no root's window is visible; the sheet then waits, unheld, for the next
    // `updateAll`.
    holder = askingRoot();
    if (holder) Q_EMIT holdersChanged();
  } else if (!up && holder) {
    holder = nullptr;
    Q_EMIT holdersChanged();
  }
}

void MacSheetHolders::updateAll() {
  for (int sheet = 0; sheet < sheetCount; ++sheet) update(static_cast<Sheet>(sheet));
}

QQuickItem *MacSheetHolders::askingRoot() const {
  std::vector<QQuickItem *> shown;
  for (const Root &root : roots_) {
    if (root.window && root.window->isVisible()) shown.push_back(root.item);
  }
  // Example: A's window hidden, B then C visible, so `shown` is [B, C]. If `asked_` is C's window,
  // C is returned. If `asked_` is null and the focus is in B's window, B is returned. If neither
  // matches, B is returned as the first added.
  const QWindow *asking[] = {asked_.data(), QGuiApplication::focusWindow()};
  for (const QWindow *window : asking) {
    if (!window) continue;
    for (QQuickItem *item : shown) {
      if (item->window() == window) return item;
    }
  }
  return shown.empty() ? nullptr : shown.front();
}

void MacSheetHolders::windowHidden(const QWindow *window) {
  std::vector<const QQuickItem *> hidden;
  for (const Root &root : roots_) {
    if (root.window == window) hidden.push_back(root.item);
  }
  // A hidden window's roots are still alive, so their sheets are taken down at once.
  for (const QQuickItem *item : hidden) release(item, false);
}

void MacSheetHolders::release(const QQuickItem *item, bool later) {
  std::vector<Sheet> released;
  for (int sheet = 0; sheet < sheetCount; ++sheet) {
    if (holders_.at(sheet) != item) continue;
    holders_.at(sheet) = nullptr;
    released.push_back(static_cast<Sheet>(sheet));
  }
  if (released.empty()) return;
  // `released` is copied because the queued call outlives this frame.
  const auto takeDown = [this, released] {
    Q_EMIT holdersChanged();
    // A sheet given meanwhile to another root stays with it.
    for (const Sheet sheet : released) {
      if (!holders_.at(sheet)) lower(sheet);
    }
  };
  // A root going away is half torn down: what its sheets' bindings read must not change under it.
  if (later)
    QMetaObject::invokeMethod(this, takeDown, Qt::QueuedConnection);
  else
    takeDown();
}

void MacSheetHolders::lower(Sheet sheet) {
  const Flag &flag = flags_.at(sheet);
  // A flag already down, or one without `lower`, is left alone.
  if (flag.raised && flag.raised() && flag.lower) flag.lower();
}

} // namespace corvane
