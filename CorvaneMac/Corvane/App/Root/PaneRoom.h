#pragma once

// The window's width as the Chat Properties pane opens and closes. The pane is a column of its own
// beside the section's screen, and the screen keeps the room it has at the window's least width:
// opening the pane widens a narrower window by what the pane needs, and closing it gives that width
// back, unless the window was resized in between (the user's own width is kept). The window never
// grows past the available width of its screen, and a window that grew is moved left as far as
// needed to stay on it. On a screen too narrow for the screen and the pane at their least widths,
// the window takes the screen's width and the screen's side scrolls sideways (see RootView).

#include <QObject>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class PaneRoom : public QObject {
  Q_OBJECT
  QML_ELEMENT
  /// The window's least width without the pane.
  Q_PROPERTY(int leastWidth MEMBER leastWidth_ FINAL)
  /// What the pane takes at its preferred width, its split handle included.
  Q_PROPERTY(int paneWidth MEMBER paneWidth_ FINAL)
  /// What the pane takes at its least width, its split handle included.
  Q_PROPERTY(int paneLeastWidth MEMBER paneLeastWidth_ FINAL)

public:
  using QObject::QObject;

  /// The window's least width while the pane is open or closed, on a screen whose available width
  /// (less the window's frame) is `room`; 0 for a screen of unknown width. With the pane open it
  /// is never more than the room, nor less than the least width without the pane.
  Q_INVOKABLE int minimumWidth(bool paneOpen, int room = 0) const;
  /// The width for a window `width` wide once the pane has opened or closed, in `room` as above.
  Q_INVOKABLE int widthFor(bool paneOpen, int width, int room = 0);
  /// Sets `window`'s least width and width for the pane being open or closed, on the screen it
  /// is on; a window that grew past its screen's right edge moves left to end at it.
  Q_INVOKABLE void fit(QWindow *window, bool paneOpen);

  /// The left edge of a window `width` wide that was at `x`, moved left as far as needed (never
  /// past `areaLeft`) to end within an area `areaWidth` wide from `areaLeft`.
  static int keepInside(int x, int width, int areaLeft, int areaWidth);

private:
  int leastWidth_ = 0;
  int paneWidth_ = 0;
  int paneLeastWidth_ = 0;
  /// What opening the pane added, to be given back when it closes.
  int widenedBy_ = 0;
  /// The width opening the pane set.
  int openedWidth_ = 0;
};

} // namespace corvane
