/*
 * Works out where a list key leads and how many whole rows fit in a view for paging. Both are
 * static functions that keep no state.
 */
#include "MacListKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

int MacListKeys::rowAfter(int key, int row, int count, int pageRows) {
  if (count <= 0) return -1;
  const long long page = std::max(1, pageRows);
  // A row past either end is pulled back inside the list, but -1 is kept. From no row, Down and
  // Home reach row 0, and Up is clamped to row 0.
  const long long from = std::clamp(row, -1, count - 1);
  // The sums are done in long long, so adding a page as large as the biggest int still gives a
  // number the final clamp can use.
  long long to = from;
  switch (key) {
  case Qt::Key_Up: to = from - 1; break;
  case Qt::Key_Down: to = from + 1; break;
  case Qt::Key_PageUp: to = from - page; break;
  case Qt::Key_PageDown: to = from + page; break;
  case Qt::Key_Home: to = 0; break;
  case Qt::Key_End: to = count - 1; break;
  default: return -1;
  }
  return static_cast<int>(std::clamp<long long>(to, 0, count - 1));
}

int MacListKeys::pageRows(qreal viewHeight, qreal rowHeight) {
  if (!(rowHeight > 0) || !(viewHeight > 0)) return 1;
  const double rows = std::floor(viewHeight / rowHeight);
  if (rows >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return std::max(1, static_cast<int>(rows));
}

} // namespace corvane
