#include "GeometryCheck.h"

#include <QQuickWindow>

#include <algorithm>
#include <vector>

namespace corvane::testing {

namespace {

// Sub-pixel rounding of laid-out widths is no fault.
constexpr qreal slack = 1.0;

bool shown(QQuickItem *item) { return item->isVisible() && item->opacity() > 0.01; }

bool hasArea(QQuickItem *item) { return item->width() > 0.5 && item->height() > 0.5; }

/// The nearest objectName at or above `item`, with its class for an unnamed item.
QString nameOf(QQuickItem *item) {
  QString path = QString::fromLatin1(item->metaObject()->className());
  for (QQuickItem *above = item; above; above = above->parentItem()) {
    if (!above->objectName().isEmpty()) return above->objectName() + u'/' + path;
  }
  return path;
}

QString describe(QQuickItem *item) {
  const QRectF r = sceneRect(item);
  QString text = item->property("text").toString().left(50);
  return QStringLiteral("%1%2 at (%3,%4 %5x%6)")
      .arg(nameOf(item), text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text))
      .arg(r.x(), 0, 'f', 0)
      .arg(r.y(), 0, 'f', 0)
      .arg(r.width(), 0, 'f', 0)
      .arg(r.height(), 0, 'f', 0);
}

/// Whether `item` is a Flickable's content item: what it holds may reach past it, to be scrolled.
bool scrolledContent(QQuickItem *item) {
  QQuickItem *parent = item->parentItem();
  return parent && parent->inherits("QQuickFlickable") && parent->property("contentItem").value<QQuickItem *>() == item;
}

/// A row, column, grid, flow or layout: the items it places must not cover each other.
bool placesChildren(QQuickItem *item) {
  return item->inherits("QQuickLayout") || item->inherits("QQuickBasePositioner") ||
         item->inherits("corvane::MacFlowLayout");
}

/// A transformed item's box is not its drawn shape; an animated one is checked at rest.
bool transformed(QQuickItem *item) { return item->rotation() != 0 || item->scale() != 1; }

void checkText(QQuickItem *item, QStringList &faults) {
  if (!item->inherits("QQuickText") || item->clip()) return;
  if (item->property("text").toString().isEmpty()) return;
  const bool elides = item->property("elide").toInt() != 0; // Text.ElideNone
  const qreal contentWidth = item->property("contentWidth").toReal();
  const qreal contentHeight = item->property("contentHeight").toReal();
  if (!elides && contentWidth > item->width() + slack)
    faults << QStringLiteral("text wider than its box, no ellipsis: %1 (needs %2)").arg(describe(item)).arg(contentWidth);
  else if (contentHeight > item->height() + 2 * slack && item->height() > 0)
    faults << QStringLiteral("text taller than its box: %1 (needs %2)").arg(describe(item)).arg(contentHeight);
}

/// What is checked to lie inside its parent: texts, controls, and the rows and columns that place
/// them. Backgrounds, shadows and outlines may reach past their owner on purpose.
bool keptInside(QQuickItem *item) {
  return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit") ||
         item->inherits("QQuickControl") || placesChildren(item);
}

void checkInside(QQuickItem *item, QStringList &faults) {
  QQuickItem *parent = item->parentItem();
  if (!parent || !hasArea(parent) || transformed(item) || !keptInside(item)) return;
  // A window's content item holds its menu bar and header above its own top.
  QQuickItem *root = item->window() ? item->window()->contentItem() : nullptr;
  if (parent == root || (parent->parentItem() == root && !parent->inherits("QQuickOverlay"))) return;
  // A row or column is judged by what it places: room it was given and left empty shows nothing.
  QRectF own(item->position(), item->size());
  if (placesChildren(item)) {
    QRectF placed;
    for (QQuickItem *child : item->childItems()) {
      if (!shown(child) || !hasArea(child) || child->objectName() == u"focusMark") continue;
      // A wrapped text may keep the height of an earlier, narrower wrap: what it paints counts.
      QSizeF size = child->size();
      if (child->inherits("QQuickText"))
        size.setHeight(std::min(size.height(), child->property("contentHeight").toReal()));
      placed |= QRectF(child->position(), size);
    }
    if (placed.isEmpty()) return;
    own = placed.translated(item->position());
  }
  QRectF box(QPointF(0, 0), parent->size());
  if (scrolledContent(parent)) {
    // Scrolled content may reach as far as the view scrolls.
    auto *view = parent->parentItem();
    box = QRectF(view->property("originX").toReal(), view->property("originY").toReal(),
                 std::max(view->property("contentWidth").toReal(), view->width()),
                 std::max(view->property("contentHeight").toReal(), view->height()));
  }
  if (own.left() < box.left() - slack || own.top() < box.top() - slack || own.right() > box.right() + slack ||
      own.bottom() > box.bottom() + slack)
    faults << QStringLiteral("outside its parent: %1 in %2").arg(describe(item), describe(parent));
}

void checkSiblings(QQuickItem *item, QStringList &faults) {
  if (!placesChildren(item)) return;
  std::vector<QQuickItem *> placed;
  for (QQuickItem *child : item->childItems()) {
    if (shown(child) && hasArea(child) && !transformed(child)) placed.push_back(child);
  }
  for (std::size_t i = 0; i < placed.size(); ++i) {
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const QRectF a(placed[i]->position(), placed[i]->size());
      const QRectF b(placed[j]->position(), placed[j]->size());
      const QRectF overlap = a & b;
      if (overlap.width() > slack && overlap.height() > slack)
        faults << QStringLiteral("covers another: %1 and %2").arg(describe(placed[i]), describe(placed[j]));
    }
  }
}

void walk(QQuickItem *item, const QStringList &exempt, QStringList &faults) {
  if (!shown(item) || exempt.contains(item->objectName())) return;
  // A clipping item with no area shows nothing of what it holds.
  if (item->clip() && !hasArea(item)) return;
  // Focus marks are drawn around their control on purpose and show only with the keyboard.
  if (item->objectName() == u"focusMark") return;
  if (hasArea(item)) {
    checkText(item, faults);
    checkInside(item, faults);
  }
  checkSiblings(item, faults);
  for (QQuickItem *child : item->childItems()) walk(child, exempt, faults);
}

} // namespace

QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(QPointF(0, 0), item->size())); }

bool wholeInView(QQuickItem *item, QQuickItem *box) {
  const QRectF own = sceneRect(item);
  QRectF view = sceneRect(box);
  for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
    if (above->clip()) view &= sceneRect(above);
  }
  if (QQuickWindow *window = item->window()) view &= QRectF(QPointF(0, 0), QSizeF(window->size()));
  return view.adjusted(-0.5, -0.5, 0.5, 0.5).contains(own);
}

QStringList geometryFaults(QQuickItem *root, const QStringList &exempt) {
  QStringList faults;
  if (root) walk(root, exempt, faults);
  faults.removeDuplicates();
  return faults;
}

} // namespace corvane::testing
