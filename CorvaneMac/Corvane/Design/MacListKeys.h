#pragma once

// Where the keys that move through a list lead, for lists that keep a highlighted or selected row
// of their own (drop-downs, tables): Up and Down one row, Page Up and Page Down by the rows the
// view shows whole, Home and End to either end. A move stops at the ends.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class MacListKeys : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  explicit MacListKeys(QObject *parent = nullptr) : QObject(parent) {}

  /// The row that `key` (a Qt::Key) leads to from `row` in a list of `count` rows, `pageRows` of
  /// which the view shows at once; -1 when the key moves nothing in a list or there are no rows.
  /// With no row yet (`row` is -1), a move starts just before the first row.
  Q_INVOKABLE static int rowAfter(int key, int row, int count, int pageRows);

  /// How many rows `rowHeight` tall a view `viewHeight` tall shows whole; at least one.
  Q_INVOKABLE static int pageRows(qreal viewHeight, qreal rowHeight);
};

} // namespace corvane
