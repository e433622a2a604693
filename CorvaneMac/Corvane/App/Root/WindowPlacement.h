#pragma once

// Where a new main window opens and how large. Its first size is its preferred size, made smaller
// to fit the available area of its screen (the screen less panels and docks), never below its
// least size. The first window is centred in that area; a later one opens a step below and to the
// right of the window it was opened from, moved back as far as needed to stay inside the area.
// A window that does not fit even at its least size opens at the area's top-left corner.

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QWindow;

namespace corvane {

class WindowPlacement : public QObject {
  Q_OBJECT
  QML_ELEMENT

public:
  using QObject::QObject;

  /// How far a later window opens from the one it was opened from, on each axis.
  static constexpr int cascadeStep = 28;

  struct Request {
    QSize preferred;
    QSize least;
    /// The screen's available area.
    QRect area;
    /// The window frame's width on each side.
    QMargins frame;
    /// The outer top-left corner of the window this one was opened from; none for the first.
    std::optional<QPoint> opener;
  };

  /// The new window's geometry, its frame not included.
  static QRect geometryFor(const Request &request);

  /// Sizes and places `window`, not yet shown, on the screen of `opener` (the window it was opened
  /// from, or null): its preferred size is its size now, its least size its minimum size. The
  /// frame is taken as that of `opener` until the window has its own; once it is first shown with
  /// another, the window is placed again by it, unless it has been moved or resized meanwhile.
  Q_INVOKABLE void place(QWindow *window, QWindow *opener);
};

} // namespace corvane
