/*
 * Lays out the visible children in rows through the shared FlowLayout measure and place functions.
 * Spacing, child, implicit-size, visibility and width changes only call polish, so several changes
 * in one frame cost one layout. updatePolish then collects the sizes, measures, sets the implicit
 * size and gives each child its rectangle.
 */
#include "Corvane/Design/MacFlowLayout.h"

#include "Design/FlowLayout.h"

#include <optional>
#include <vector>

namespace corvane {

namespace {

// Repeaters and hidden items take no place in the rows.
bool takesPlace(const QQuickItem *child) { return child->isVisible() && !child->inherits("QQuickRepeater"); }

} // namespace

MacFlowLayout::MacFlowLayout(QQuickItem *parent) : QQuickItem(parent) {}

void MacFlowLayout::setHorizontalSpacing(qreal spacing) {
  if (spacing == horizontalSpacing_) return;
  horizontalSpacing_ = spacing;
  Q_EMIT spacingChanged();
  polish();
}

void MacFlowLayout::setVerticalSpacing(qreal spacing) {
  if (spacing == verticalSpacing_) return;
  verticalSpacing_ = spacing;
  Q_EMIT spacingChanged();
  polish();
}

void MacFlowLayout::itemChange(ItemChange change, const ItemChangeData &data) {
  if (change == ItemChildAddedChange) {
    QQuickItem *child = data.item;
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
    polish();
  } else if (change == ItemChildRemovedChange) {
    // Every connection from the removed child to this layout is cut, so a child moved elsewhere no
    // longer polishes it.
    disconnect(data.item, nullptr, this, nullptr);
    polish();
  }
  QQuickItem::itemChange(change, data);
}

void MacFlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // Height changes need no layout because the rows depend only on the width.
  if (newGeometry.width() != oldGeometry.width()) polish();
}

void MacFlowLayout::updatePolish() {
  std::vector<QQuickItem *> items;
  std::vector<FlowLayout::Size> sizes;
  for (QQuickItem *child : childItems()) {
    // items and sizes stay parallel: index i in both is the same child, which the placing loop
    // relies on.
    if (!takesPlace(child)) continue;
    items.push_back(child);
    sizes.push_back({child->implicitWidth(), child->implicitHeight()});
  }
  const FlowLayout::Spacing spacing{horizontalSpacing_, verticalSpacing_};
  // Without an explicit width the proposal is empty, and the measured width is used as the
  // available width.
  const std::optional<double> proposal = widthValid() ? std::optional<double>(width()) : std::nullopt;
  const FlowLayout::Size size = FlowLayout::measure(sizes, proposal, spacing);
  setImplicitSize(size.width, size.height);
  // The rectangles come back in the order of sizes, one per child that takes place.
  const auto rects = FlowLayout::place(sizes, {0, 0, proposal.value_or(size.width), size.height}, spacing);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i]->setPosition({rects[i].x, rects[i].y});
    items[i]->setSize({rects[i].width, rects[i].height});
  }
}

} // namespace corvane
