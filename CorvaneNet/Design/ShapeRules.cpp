#include "Design/ShapeRules.h"

#include <algorithm>
#include <cmath>

namespace corvane::ShapeRules {

double progressFill(double fraction) {
  if (std::isnan(fraction)) return 1;
  return std::clamp(fraction, 0.0, 1.0);
}

int perforationHoleCount(double width) {
  if (!(width >= 12)) return 1; // also not a number
  const double holes = std::trunc(width / 12);
  return holes > 1e6 ? 1000000 : static_cast<int>(holes);
}

std::vector<Dash> ruleDashes(double width, bool dashed) {
  std::vector<Dash> dashes;
  if (!(width > 0)) return dashes;
  if (!dashed) return {Dash{0, width}};
  constexpr double on = 4;
  constexpr double period = 7;
  for (double start = 0; start < width; start += period) dashes.push_back(Dash{start, std::min(start + on, width)});
  return dashes;
}

BrandMark brandMark(double size) {
  BrandMark mark;
  mark.tileRadius = 0.27 * size;
  mark.barWidth = 0.12 * size;
  mark.barRadius = 0.05 * size;
  mark.barSpacing = 0.08 * size;
  mark.barHeights[0] = 0.20 * size;
  mark.barHeights[1] = 0.34 * size;
  mark.barHeights[2] = 0.50 * size;
  mark.rowOffsetX = -0.04 * size;
  mark.rowOffsetY = 0.07 * size;
  mark.dotDiameter = 0.13 * size;
  mark.dotOffsetX = 0.22 * size;
  mark.dotOffsetY = -0.24 * size;
  return mark;
}

} // namespace corvane::ShapeRules
