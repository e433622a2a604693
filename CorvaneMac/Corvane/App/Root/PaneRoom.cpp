/*
 * Works out the window's least width and width as the pane opens and closes, remembering what
 * opening added so closing can take back exactly that.
 */
#include "PaneRoom.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace corvane {

int PaneRoom::minimumWidth(bool paneOpen, int room) const {
  if (!paneOpen) return leastWidth_;
  const int wanted = leastWidth_ + paneLeastWidth_;
  // With least 800, pane least 260 and room 1000, the wanted 1060 is cut to 1000; a room of 0
  // means unknown and gives 1060.
  return room > 0 ? std::max(leastWidth_, std::min(wanted, room)) : wanted;
}

int PaneRoom::widthFor(bool paneOpen, int width, int room) {
  if (paneOpen) {
    int widened = leastWidth_ + paneWidth_;
    if (room > 0) widened = std::max(minimumWidth(true, room), std::min(widened, room));
    // A window already wider than needed keeps its width, and then nothing is remembered to give
    // back.
    openedWidth_ = std::max(width, widened);
    widenedBy_ = openedWidth_ - width;
    return openedWidth_;
  }
  const int given = widenedBy_;
  widenedBy_ = 0;
  // A window resized since opening no longer equals openedWidth_ and keeps its width; widenedBy_
  // is cleared either way, so it is given back at most once.
  return given > 0 && width == openedWidth_ ? width - given : width;
}

int PaneRoom::keepInside(int x, int width, int areaLeft, int areaWidth) {
  const int overshoot = x + width - (areaLeft + areaWidth);
  return overshoot > 0 ? std::max(areaLeft, x - overshoot) : x;
}

void PaneRoom::fit(QWindow *window, bool paneOpen) {
  if (!window) return;
  const QScreen *screen = window->screen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QMargins frame = window->frameMargins();
  // A valid area gives at least 1, so 0 is left to mean a screen of unknown width.
  const int room = area.isValid() ? std::max(1, area.width() - frame.left() - frame.right()) : 0;
  window->setMinimumWidth(minimumWidth(paneOpen, room));
  const int width = widthFor(paneOpen, window->width(), room);
  if (width == window->width()) return;
  int x = window->x();
  if (paneOpen && area.isValid()) {
    // The frame's outer edges stay inside the area.
    x = keepInside(x - frame.left(), width + frame.left() + frame.right(), area.x(), area.width()) + frame.left();
  }
  window->setGeometry(x, window->y(), width, window->height());
}

} // namespace corvane
