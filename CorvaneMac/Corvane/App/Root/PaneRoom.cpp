#include "PaneRoom.h"

#include <algorithm>

namespace corvane {

int PaneRoom::widthFor(bool paneOpen, int width) {
  const int widened = leastWidth_ + paneWidth_;
  if (paneOpen) {
    widenedBy_ = std::max(0, widened - width);
    return std::max(width, widened);
  }
  const int given = widenedBy_;
  widenedBy_ = 0;
  return given > 0 && width == widened ? width - given : width;
}

} // namespace corvane
