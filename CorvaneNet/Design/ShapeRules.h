#pragma once

// Geometry of the small drawn pieces of the design system, kept apart from drawing so that it can
// be checked without a window.

#include <vector>

namespace corvane::ShapeRules {

/// The filled share of a progress bar: below 0 gives 0, 1 or more gives 1, not a number gives 1.
double progressFill(double fraction);

/// Holes of the receipt paper's perforation across `width` points: one per 12 points, at least 1.
int perforationHoleCount(double width);

/// A drawn stretch of a rule, from `start` to `end` points.
struct Dash {
  double start = 0;
  double end = 0;
  friend constexpr bool operator==(const Dash &, const Dash &) = default;
};

/// The drawn stretches of a rule `width` points long: dashes of 4 with gaps of 3, starting with a
/// dash at the left end and cutting the last one short; one stretch when not dashed.
std::vector<Dash> ruleDashes(double width, bool dashed);

/// The brand mark's parts for a mark `size` points square, in points. Bars are bottom-aligned in a
/// centred row moved left and down; the dot is moved right and up from the centre.
struct BrandMark {
  double tileRadius = 0;
  double barWidth = 0;
  double barRadius = 0;
  double barSpacing = 0;
  double barHeights[3] = {};
  double rowOffsetX = 0; // negative: to the left
  double rowOffsetY = 0; // positive: down
  double dotDiameter = 0;
  double dotOffsetX = 0; // positive: to the right
  double dotOffsetY = 0; // negative: up
};
BrandMark brandMark(double size);

} // namespace corvane::ShapeRules
