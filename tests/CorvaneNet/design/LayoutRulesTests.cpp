#include "Design/FlowLayout.h"
#include "Design/ShapeRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace corvane;
using FlowLayout::Rect;
using FlowLayout::Size;

TEST(FlowLayout, MeasuresAndPlacesTheSameRows) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const FlowLayout::Spacing spacing{6, 6};
  struct Case {
    std::string name;
    std::vector<Size> children;
    std::optional<double> proposedWidth;
    Size size;
    std::vector<Rect> rects; // placed in bounds at (10, 20), as wide as the proposal (100 when none)
  };
  const std::vector<Case> cases = {
      {"no children", {}, 100, {100, 0}, {}},
      {"no children, no width", {}, std::nullopt, {0, 0}, {}},
      {"40/40/20 breaks before the third",
       {{40, 10}, {40, 10}, {20, 10}},
       100,
       {100, 26},
       {{10, 20, 40, 10}, {56, 20, 40, 10}, {10, 36, 20, 10}}},
      {"47/47 fills the limit exactly", {{47, 10}, {47, 10}}, 100, {100, 10}, {{10, 20, 47, 10}, {63, 20, 47, 10}}},
      {"overflowing first child keeps its row",
       {{150, 10}, {20, 10}},
       100,
       {100, 26},
       {{10, 20, 150, 10}, {10, 36, 20, 10}}},
      {"mixed heights: rows as tall as their tallest, children top-aligned",
       {{40, 10}, {40, 30}, {40, 12}, {10, 5}},
       100,
       {100, 48},
       {{10, 20, 40, 10}, {56, 20, 40, 30}, {10, 56, 40, 12}, {56, 56, 10, 5}}},
      {"narrower rows still report the proposed width", {{20, 10}}, 100, {100, 10}, {{10, 20, 20, 10}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FlowLayout::measure(c.children, c.proposedWidth, spacing), c.size);
    EXPECT_EQ(FlowLayout::place(c.children, Rect{10, 20, c.proposedWidth.value_or(100), 0}, spacing), c.rects);
  }

  // Without a width, and with an infinite one, nothing breaks.
  const std::vector<Size> wide = {{300, 10}, {400, 20}, {500, 5}};
  EXPECT_EQ(FlowLayout::measure(wide, std::nullopt, spacing), (Size{1212, 20}));
  EXPECT_EQ(FlowLayout::measure(wide, inf, spacing), (Size{inf, 20}));
  const auto rects = FlowLayout::place(wide, Rect{0, 0, inf, 0}, spacing);
  EXPECT_EQ(rects.back(), (Rect{712, 0, 500, 5}));
}

TEST(ShapeRules, ProgressPerforationAndDashes) {
  const std::vector<std::pair<double, double>> fills = {{-0.5, 0},  {0, 0}, {0.25, 0.25}, {1, 1}, {1.7, 1},
                                                        {std::nan(""), 1}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const auto &[fraction, fill] : fills) EXPECT_EQ(ShapeRules::progressFill(fraction), fill) << fraction;

  const std::vector<std::pair<double, int>> holes = {{100, 8}, {11, 1}, {23.9, 1}, {24, 2}, {0, 1}, {-5, 1},
                                                     {std::nan(""), 1}};
  for (const auto &[width, count] : holes) EXPECT_EQ(ShapeRules::perforationHoleCount(width), count) << width;

  using D = ShapeRules::Dash;
  EXPECT_EQ(ShapeRules::ruleDashes(23, true), (std::vector<D>{{0, 4}, {7, 11}, {14, 18}, {21, 23}}));
  EXPECT_EQ(ShapeRules::ruleDashes(3, true), (std::vector<D>{{0, 3}}));
  EXPECT_EQ(ShapeRules::ruleDashes(23, false), (std::vector<D>{{0, 23}}));
  EXPECT_TRUE(ShapeRules::ruleDashes(0, true).empty());
}

TEST(ShapeRules, BrandMarkAtOneHundredPoints) {
  const auto mark = ShapeRules::brandMark(100);
  EXPECT_DOUBLE_EQ(mark.tileRadius, 27);
  EXPECT_DOUBLE_EQ(mark.barWidth, 12);
  EXPECT_DOUBLE_EQ(mark.barHeights[0], 20);
  EXPECT_DOUBLE_EQ(mark.barHeights[1], 34);
  EXPECT_DOUBLE_EQ(mark.barHeights[2], 50);
  EXPECT_DOUBLE_EQ(mark.barSpacing, 8);
  EXPECT_DOUBLE_EQ(mark.dotDiameter, 13);
  EXPECT_DOUBLE_EQ(mark.dotOffsetX, 22);
  EXPECT_DOUBLE_EQ(mark.dotOffsetY, -24);
}
