/*
 * Checks that the MacFlowLayout QML item places its children exactly where the pure
 * FlowLayout::place function puts them for the same sizes, width and spacing. It also checks that
 * the item's implicit height equals FlowLayout::measure. placed() reads back the rectangles of
 * visible children and skips the Repeater, which is a child item but takes no place itself.
 */
#include "GuiFixture.h"

#include "Design/FlowLayout.h"

#include <vector>

using corvane::testing::GuiFixture;
namespace FlowLayout = corvane::FlowLayout;

namespace {

class FlowLayoutItem : public GuiFixture {
protected:
  std::vector<FlowLayout::Rect> placed(QQuickItem *flow) {
    std::vector<FlowLayout::Rect> rects;
    for (QQuickItem *child : flow->childItems()) {
      if (child->isVisible() && !child->inherits("QQuickRepeater")) {
        rects.push_back({child->x(), child->y(), child->width(), child->height()});
      }
    }
    return rects;
  }
};

} // namespace

TEST_F(FlowLayoutItem, PlacesWhatTheLayoutFunctionPlaces) {
  QQuickItem *flow = createItem(R"(
      import QtQuick
      import Corvane.Design
      MacFlowLayout {
          width: 100
          horizontalSpacing: 6
          verticalSpacing: 6
          Item { implicitWidth: 40; implicitHeight: 10 }
          Item { implicitWidth: 40; implicitHeight: 16 }
          Item { implicitWidth: 20; implicitHeight: 10 }
          Item { implicitWidth: 99; implicitHeight: 10; visible: false }
          Repeater { model: 2; Item { implicitWidth: 47; implicitHeight: 8 } }
      })");
  ASSERT_NE(flow, nullptr);
  // The sizes leave out the hidden 99-wide item and include both Repeater delegates. At width 100
  // the rows are 40+6+40, then 20+6+47, then 47, with heights 16, 10 and 8, so the height is
  // 16+6+10+6+8 = 46.
  const std::vector<FlowLayout::Size> sizes = {{40, 10}, {40, 16}, {20, 10}, {47, 8}, {47, 8}};
  const FlowLayout::Spacing spacing{6, 6};
  EXPECT_EQ(placed(flow), FlowLayout::place(sizes, {0, 0, 100, 0}, spacing));
  EXPECT_EQ(flow->implicitHeight(), FlowLayout::measure(sizes, 100.0, spacing).height);
  EXPECT_EQ(flow->implicitHeight(), 46);

  // Narrower: every child on its own row; the children keep their sizes.
  flow->setWidth(45);
  // settle() lets the layout pass run before positions are read.
  settle();
  EXPECT_EQ(placed(flow), FlowLayout::place(sizes, {0, 0, 45, 0}, spacing));
  // A child growing is placed again, and the ones after it with it.
  flow->setWidth(100);
  // With the third child at 60, it no longer fits beside either neighbour. The two 47-wide
  // children then share the last row (47+6+47 = 100), so the last one starts at 53.
  flow->childItems().at(2)->setImplicitWidth(60);
  settle();
  const std::vector<FlowLayout::Size> grown = {{40, 10}, {40, 16}, {60, 10}, {47, 8}, {47, 8}};
  EXPECT_EQ(placed(flow), FlowLayout::place(grown, {0, 0, 100, 0}, spacing));
  EXPECT_EQ(placed(flow).back().x, 53);
}

TEST_F(FlowLayoutItem, WithoutAWidthKeepsOneRowAndReportsIt) {
  QQuickItem *flow = createItem(R"(
      import QtQuick
      import Corvane.Design
      MacFlowLayout {
          horizontalSpacing: 6
          Item { implicitWidth: 300; implicitHeight: 10 }
          Item { implicitWidth: 400; implicitHeight: 20 }
      })");
  ASSERT_NE(flow, nullptr);
  // With no width there is no wrapping. The item is 300+6+400 = 706 wide and as tall as its
  // tallest child, and the second child starts at 300+6.
  EXPECT_EQ(flow->implicitWidth(), 706);
  EXPECT_EQ(flow->implicitHeight(), 20);
  EXPECT_EQ(flow->childItems().at(1)->position(), QPointF(306, 0));
}
