/*
 * Hands QML the measures that ShapeRules works out, unchanged, turning its dash list and
 * brand-mark record into QVariant lists and maps that QML reads as arrays and objects.
 */
#include "Corvane/Design/MacShapes.h"

#include "Design/ShapeRules.h"

namespace corvane {

double MacShapes::progressFill(double fraction) const { return ShapeRules::progressFill(fraction); }

int MacShapes::perforationHoles(double width) const { return ShapeRules::perforationHoleCount(width); }

// Each dash becomes a map with keys start and end, kept in the order ShapeRules gives; no dashes
// gives an empty list.
QVariantList MacShapes::ruleDashes(double width, bool dashed) const {
  QVariantList list;
  for (const auto &dash : ShapeRules::ruleDashes(width, dashed)) {
    list.append(QVariantMap{{QStringLiteral("start"), dash.start}, {QStringLiteral("end"), dash.end}});
  }
  return list;
}

// These keys are the names QML reads; barHeights copies entries 0 to 2 into a list.
QVariantMap MacShapes::brandMark(double size) const {
  const auto mark = ShapeRules::brandMark(size);
  return {{QStringLiteral("tileRadius"), mark.tileRadius},
          {QStringLiteral("barWidth"), mark.barWidth},
          {QStringLiteral("barRadius"), mark.barRadius},
          {QStringLiteral("barSpacing"), mark.barSpacing},
          {QStringLiteral("barHeights"), QVariantList{mark.barHeights[0], mark.barHeights[1], mark.barHeights[2]}},
          {QStringLiteral("rowOffsetX"), mark.rowOffsetX},
          {QStringLiteral("rowOffsetY"), mark.rowOffsetY},
          {QStringLiteral("dotDiameter"), mark.dotDiameter},
          {QStringLiteral("dotOffsetX"), mark.dotOffsetX},
          {QStringLiteral("dotOffsetY"), mark.dotOffsetY}};
}

} // namespace corvane
