#pragma once

// The focus scope of a modal layer, card or sheet. While it is shown, keyboard focus stays inside
// it, whatever was clicked, disabled or hidden:
// - Tab and Shift+Tab go round its Tab stops (shown, enabled items that take focus on Tab, in the
//   order of the item tree) and wrap at either end; the stop that takes focus is scrolled into view
//   inside the scope's flickables.
// - When the focused stop is disabled or hidden, focus goes to the stop that now stands in its
//   place (the next one, wrapping to the first) when it came from the keyboard; after a mouse click
//   the scope itself holds it, unmarked, and the next Tab goes on from that place. When focus lands
//   outside (the page behind, the window's root after a popup closed), it comes back to the stop
//   that had it, else to the scope. Focus in another popup (a combo box's list, a menu, a sheet
//   opened above) is left there.
// - Return and Enter on a focused push button press it, as Space does; Return from a field, a
//   closed combo box (which would swallow it), a check box or the scope itself reaches the scope as
//   `accepted` (the default action). Escape from any focus inside reaches it as `cancelled`. The
//   repeats of a key held down count for neither.
//
// Attached to any item:
// - `MacModalScope.open` tells whether a modal scope is shown in the item's window: what acts
//   behind the modal in that window (its own shortcuts) reads it.
// - `MacModalScope.anyOpen` tells whether one is shown in any window. Every window shows the same
//   screen, so a command that changes the screen from one window would drop what a modal holds in
//   another: the screen-changing commands read this one. A scope counts here only while its window
//   is visible: a closed window would otherwise hold every other window waiting until it came back.
//   Shown again, the window's scope (and what it holds) counts again.
// - `MacModalScope.mainField` marks the field that a screen's typing belongs to (the composer).
// - `MacModalScope.opener()` is the control that asked for a modal opening now: the focused one,
//   or the one that had the focus before a menu whose item asked for it.
// - `MacModalScope.returnFocus(opener)` is how every modal gives the focus back when it closes:
//   to the item that had it before (`opener`) while that item is shown and enabled, else to the
//   main field of the screen in the same window (the opener may be gone with what the modal did:
//   "Start" in a new conversation hides the button that opened it).
// - `leadAway()`, called on a scope by an action that takes the user to another place (a new
//   conversation, the screen a choice opens): when the modal then closes, the focus goes to the
//   main field of the place now shown, whichever control opened it, and to the opener only when
//   that place has no main field.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace corvane {

/// `MacModalScope.open`, `anyOpen`, `mainField` and `returnFocus`, attached to an item.
class MacModalScopeAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  /// A modal scope is shown in the item's window.
  Q_PROPERTY(bool open READ open NOTIFY openChanged FINAL)
  /// A modal scope is shown in any visible window.
  Q_PROPERTY(bool anyOpen READ anyOpen NOTIFY anyOpenChanged FINAL)
  /// The item is its screen's main field: focus goes there when a modal closes and its opener
  /// cannot take it.
  Q_PROPERTY(bool mainField READ mainField WRITE setMainField NOTIFY mainFieldChanged FINAL)

public:
  explicit MacModalScopeAttached(QObject *attachee);
  ~MacModalScopeAttached() override;

  bool open() const { return open_; }
  bool anyOpen() const { return anyOpen_; }
  bool mainField() const { return mainField_; }
  void setMainField(bool mainField);
  QQuickItem *item() const { return item_; }

  /// Gives the focus back after a modal closed in this item's window (see the file's note).
  Q_INVOKABLE void returnFocus(QQuickItem *opener);
  /// The control a modal opening now in this item's window gives the focus back to (see
  /// `MacModalScope::openerIn`).
  Q_INVOKABLE QQuickItem *opener() const;

  /// Looks again at every attached object's window (a scope was shown or hidden).
  static void updateAll();

Q_SIGNALS:
  void openChanged();
  void anyOpenChanged();
  void mainFieldChanged();

private:
  void update();

  QPointer<QQuickItem> item_;
  bool open_ = false;
  bool anyOpen_ = false;
  bool mainField_ = false;
};

class MacModalScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  QML_ATTACHED(corvane::MacModalScopeAttached)
  /// Shown in a window: focus is held inside.
  Q_PROPERTY(bool active READ active NOTIFY activeChanged FINAL)

public:
  explicit MacModalScope(QQuickItem *parent = nullptr);
  ~MacModalScope() override;

  bool active() const { return active_; }

  /// The Tab stops inside, in Tab order.
  Q_INVOKABLE QList<QQuickItem *> stops() const;
  /// Whether `item` lies inside the scope (the scope itself included).
  Q_INVOKABLE bool holds(const QQuickItem *item) const;
  /// The action under way takes the user to another place: the next return of the focus in this
  /// window (as the modal closes) goes to the main field shown there first.
  Q_INVOKABLE void leadAway();

  /// Whether a modal scope is shown in `window`.
  static bool openIn(const QQuickWindow *window);
  /// Whether a modal scope is shown in any visible window.
  static bool openAnywhere();
  /// Gives the focus in `window` back after a modal closed: to `opener` while it is shown and
  /// enabled in that window, else to the first shown, enabled main field there; else leaves it.
  /// After `leadAway` in that window, the main field comes first and the opener second, once the
  /// change under way has settled. Returns the item that took it now, or null.
  static QQuickItem *returnFocus(QQuickWindow *window, QQuickItem *opener);
  /// The control that asked for a modal opening now in `window`: the focused item, or, when the
  /// focus is in a popup (the menu whose item ran the command, closing as the modal opens), the
  /// control that has the focus in the window's content. Null when there is none.
  static QQuickItem *openerIn(QQuickWindow *window);
  static MacModalScopeAttached *qmlAttachedProperties(QObject *object);

Q_SIGNALS:
  void activeChanged();
  /// Escape, from any focus inside.
  void cancelled();
  /// Return or Enter from a field or a control without an action of its own.
  void accepted();

protected:
  void itemChange(ItemChange change, const ItemChangeData &value) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void updateActive();
  /// Looks at where focus is now and brings it back inside when it is lost or outside.
  void followFocus();
  /// Runs `followFocus` once, after the change under way has settled.
  void followFocusLater();
  /// The nearest item from `item` up that takes focus on Tab, inside the scope; null when none.
  QQuickItem *stopOf(QQuickItem *item) const;
  /// Whether `item` is inside a popup that does not hold the scope.
  bool inOtherPopup(QQuickItem *item) const;
  static bool usable(const QQuickItem *stop);
  void track(QQuickItem *stop);
  void moveTo(QQuickItem *stop, Qt::FocusReason reason);
  /// Gives focus to the scope itself.
  void park();
  /// Moves focus one stop on from the focused one (`forward`) or back, wrapping.
  void step(bool forward);
  /// Presses the focused button for a Return or Enter, or runs the default action from a closed
  /// combo box; false when the focused control is left to handle it.
  bool pressFocusedButton(QKeyEvent *event);
  void scrollIntoView(QQuickItem *item) const;

  bool active_ = false;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection focusChanged_;
  /// The window being shown, hidden or destroyed changes what `anyOpen` counts.
  QMetaObject::Connection windowShown_;
  QMetaObject::Connection windowGone_;
  /// The stop that last had focus inside, its place among the stops then, and whether it had
  /// focus from the keyboard.
  QPointer<QQuickItem> tracked_;
  int trackedIndex_ = -1;
  bool trackedByKeyboard_ = false;
  QMetaObject::Connection trackedVisible_;
  QMetaObject::Connection trackedEnabled_;
  bool followPending_ = false;
  /// A Return press pressed a button: its release is swallowed.
  bool returnPressed_ = false;
};

} // namespace corvane
