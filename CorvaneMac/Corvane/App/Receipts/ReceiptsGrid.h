#pragma once

// The receipts table's grid, shared by its header line and every row: time, request, route, cost
// and saved, 12 points apart with 14 at either side. Time, cost and saved keep their widths; the
// request column takes the rest once the route has its 228 points. A table too narrow for both
// gives the route only what leaves the request 160 points, and below that splits the room evenly
// between the two, so every header stays apart at the window's least size.

#include <QMetaType>
#include <QtGlobal>

namespace corvane {

struct ReceiptsGrid {
  Q_GADGET
  Q_PROPERTY(qreal timeX MEMBER timeX CONSTANT)
  Q_PROPERTY(qreal timeWidth MEMBER timeWidth CONSTANT)
  Q_PROPERTY(qreal requestX MEMBER requestX CONSTANT)
  Q_PROPERTY(qreal requestWidth MEMBER requestWidth CONSTANT)
  Q_PROPERTY(qreal routeX MEMBER routeX CONSTANT)
  Q_PROPERTY(qreal routeWidth MEMBER routeWidth CONSTANT)
  Q_PROPERTY(qreal costX MEMBER costX CONSTANT)
  Q_PROPERTY(qreal costWidth MEMBER costWidth CONSTANT)
  Q_PROPERTY(qreal savedX MEMBER savedX CONSTANT)
  Q_PROPERTY(qreal savedWidth MEMBER savedWidth CONSTANT)

public:
  static constexpr qreal margin = 14;
  static constexpr qreal gap = 12;
  static constexpr qreal timeColumn = 76;
  static constexpr qreal moneyColumn = 72;
  static constexpr qreal fullRoute = 228;
  /// The request's share before the route gives up any of its width.
  static constexpr qreal readableRequest = 160;

  /// The grid of a table `width` points wide. Widths never go below 0; a table narrower than the
  /// fixed columns lets the saved column run past its edge.
  static ReceiptsGrid at(qreal width);

  qreal timeX = 0;
  qreal timeWidth = 0;
  qreal requestX = 0;
  qreal requestWidth = 0;
  qreal routeX = 0;
  qreal routeWidth = 0;
  qreal costX = 0;
  qreal costWidth = 0;
  qreal savedX = 0;
  qreal savedWidth = 0;

  bool operator==(const ReceiptsGrid &) const = default;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::ReceiptsGrid)
