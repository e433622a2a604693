#pragma once

// The geometry of the design system's drawn pieces, for QML.

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacShapes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  static MacShapes *create(QQmlEngine *, QJSEngine *) { return new MacShapes; }

  /// The filled share of a progress bar (clamped; not a number fills it).
  Q_INVOKABLE double progressFill(double fraction) const;
  /// The number of perforation holes across `width`.
  Q_INVOKABLE int perforationHoles(double width) const;
  /// The drawn stretches of a rule as {start, end} objects.
  Q_INVOKABLE QVariantList ruleDashes(double width, bool dashed) const;
  /// The brand mark's measures for `size`: tileRadius, barWidth, barRadius, barSpacing, barHeights
  /// (three), rowOffsetX, rowOffsetY, dotDiameter, dotOffsetX, dotOffsetY.
  Q_INVOKABLE QVariantMap brandMark(double size) const;
};

} // namespace corvane
