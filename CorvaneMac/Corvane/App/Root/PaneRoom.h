#pragma once

// The window's width as the Chat Properties pane opens and closes. The pane is a column of its own
// beside the section's screen, and the screen keeps the room it has at the window's least width:
// opening the pane widens a narrower window by what the pane needs, and closing it gives that width
// back, unless the window was resized in between (the user's own width is kept).

#include <QObject>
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

  /// The window's least width while the pane is open or closed.
  Q_INVOKABLE int minimumWidth(bool paneOpen) const { return leastWidth_ + (paneOpen ? paneLeastWidth_ : 0); }
  /// The width for a window `width` wide once the pane has opened or closed.
  Q_INVOKABLE int widthFor(bool paneOpen, int width);

private:
  int leastWidth_ = 0;
  int paneWidth_ = 0;
  int paneLeastWidth_ = 0;
  /// What opening the pane added, to be given back when it closes.
  int widenedBy_ = 0;
};

} // namespace corvane
