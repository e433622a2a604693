/*
 * measure and place walk the children with the same break rule: a row breaks only when it already
 * holds a child and the next child, with the spacing before it, would pass the width. Measuring
 * with a width and placing in bounds of that width therefore give the same rows.
 */
#include "Design/FlowLayout.h"

#include <algorithm>
#include <limits>

namespace corvane::FlowLayout {

Size measure(std::span<const Size> children, std::optional<double> proposedWidth, Spacing spacing) {
  const double limit = proposedWidth.value_or(std::numeric_limits<double>::infinity());
  double x = 0;
  double rowHeight = 0;
  double finishedHeight = 0;
  double widestRow = 0;
  for (const Size &child : children) {
    // x carries one spacing after each child already in the row.
    if (x > 0 && x + child.width > limit) {
      // Example, widths 50, 50, 50, spacing 10, limit 120: x reaches 120 after two children, and
      // 120 + 50 passes 120, so the row is 110 wide and the third child starts a new row.
      widestRow = std::max(widestRow, x - spacing.horizontal);
      finishedHeight += rowHeight + spacing.vertical;
      x = 0;
      rowHeight = 0;
    }
    x += child.width + spacing.horizontal;
    rowHeight = std::max(rowHeight, child.height);
  }
  const double lastRowWidth = std::max(0.0, x - spacing.horizontal);
  return Size{proposedWidth.value_or(std::max(widestRow, lastRowWidth)),
              children.empty() ? 0 : finishedHeight + rowHeight};
}

std::vector<Rect> place(std::span<const Size> children, Rect bounds, Spacing spacing) {
  std::vector<Rect> placed;
  placed.reserve(children.size());
  const double right = bounds.x + bounds.width;
  double x = bounds.x;
  double y = bounds.y;
  double rowHeight = 0;
  for (const Size &child : children) {
    // The same test as measure, with bounds.x in place of 0, so the first child of a row never
    // breaks.
    if (x > bounds.x && x + child.width > right) {
      x = bounds.x;
      y += rowHeight + spacing.vertical;
      rowHeight = 0;
    }
    placed.push_back(Rect{x, y, child.width, child.height});
    rowHeight = std::max(rowHeight, child.height);
    x += child.width + spacing.horizontal;
  }
  return placed;
}

} // namespace corvane::FlowLayout
