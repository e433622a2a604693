#pragma once

// A container that places its children in left-aligned rows at their implicit sizes, breaking
// when the next child would pass its width, and reports the size it needs as its implicit size.
// Without an explicit width nothing breaks.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class MacFlowLayout : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal horizontalSpacing READ horizontalSpacing WRITE setHorizontalSpacing NOTIFY spacingChanged FINAL)
  Q_PROPERTY(qreal verticalSpacing READ verticalSpacing WRITE setVerticalSpacing NOTIFY spacingChanged FINAL)

public:
  explicit MacFlowLayout(QQuickItem *parent = nullptr);

  qreal horizontalSpacing() const { return horizontalSpacing_; }
  void setHorizontalSpacing(qreal spacing);
  qreal verticalSpacing() const { return verticalSpacing_; }
  void setVerticalSpacing(qreal spacing);

Q_SIGNALS:
  void spacingChanged();

protected:
  void itemChange(ItemChange change, const ItemChangeData &data) override;
  void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
  void updatePolish() override;

private:
  qreal horizontalSpacing_ = 0;
  qreal verticalSpacing_ = 0;
};

} // namespace corvane
