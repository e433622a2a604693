/*
 * Lays out the five receipt columns left to right from a table width, giving request and route
 * whatever the fixed columns, gaps and margins leave.
 */
#include "Corvane/App/Receipts/ReceiptsGrid.h"

#include <algorithm>

namespace corvane {

ReceiptsGrid ReceiptsGrid::at(qreal width) {
  // The room of request and route together.
  const qreal shared = std::max<qreal>(0, width - 2 * margin - 4 * gap - timeColumn - 2 * moneyColumn);
  ReceiptsGrid grid;
  // At 650 points the fixed part is 296, leaving 354; half is 177 and 354 less 160 is 194, so the
  // route gets 194 and the request 160.
  grid.routeWidth = std::min(fullRoute, std::max(shared / 2, shared - readableRequest));
  grid.requestWidth = shared - grid.routeWidth;
  grid.timeX = margin;
  grid.timeWidth = timeColumn;
  grid.requestX = grid.timeX + grid.timeWidth + gap;
  grid.routeX = grid.requestX + grid.requestWidth + gap;
  grid.costX = grid.routeX + grid.routeWidth + gap;
  grid.costWidth = moneyColumn;
  grid.savedX = grid.costX + grid.costWidth + gap;
  grid.savedWidth = moneyColumn;
  return grid;
}

} // namespace corvane
