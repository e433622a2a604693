#pragma once

// Keeps what takes the keyboard focus in view. When an item gains the focus by any means but the
// pointer (Tab and Shift+Tab, arrow keys, a shortcut, a screen moving the focus itself), every
// scrollable area around it that the user can scroll moves just far enough to show it whole. One
// application-wide filter serves every window, so a screen needs nothing of its own.
//
// A list that only follows a page's scroll (not interactive itself) is left alone: the page
// around it moves instead, and the list follows. A pointer click never scrolls, and neither does
// the window getting the focus back.

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace corvane {

class MacFocusScroll : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  explicit MacFocusScroll(QObject *parent = nullptr) : QObject(parent) {}

  /// Installs the filter once for the application; later calls do nothing. Needs the
  /// QGuiApplication.
  static void install();

  /// Scrolls each interactive flickable around `item`, innermost first, so that the item stands
  /// inside its view with a small margin. An item taller (or wider) than a view that already
  /// shows part of it is left where it is.
  static void reveal(QQuickItem *item);

  /// Scrolls each interactive flickable around `item` so that the band from `top` to `top +
  /// height` of it (in its own coordinates) is in view: a part of an item that stands for the
  /// focus, such as a table's selected line.
  Q_INVOKABLE void revealPart(QQuickItem *item, qreal top, qreal height) const;

  /// Puts a view's delegate among its siblings in the order of their `index`, so that Tab and
  /// Shift+Tab follow the rows: a view adds each delegate it makes after the others, also one
  /// made above them while scrolling back. Call it when the delegate is complete.
  Q_INVOKABLE void keepInIndexOrder(QQuickItem *delegate) const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace corvane
