#pragma once

// Layout faults of a drawn window, found by walking its visible items: a text wider (or taller)
// than its box that is neither cut with an ellipsis nor clipped, an item that reaches outside its
// parent, and two items of one row, column or layout that cover each other. Each fault is one
// line naming the items by their nearest objectName, with their scene rectangles.

#include <QQuickItem>
#include <QStringList>

namespace corvane::testing {

/// The faults under `root`; a window's content item holds its popups too. Items named in `exempt`
/// are skipped with what they hold.
QStringList geometryFaults(QQuickItem *root, const QStringList &exempt = {});

/// `item`'s own rectangle in the scene.
QRectF sceneRect(QQuickItem *item);

/// Whether `item` lies wholly inside `box` on the scene (within half a pixel) and inside every
/// clipping item above it, so that all of it can be seen.
bool wholeInView(QQuickItem *item, QQuickItem *box);

} // namespace corvane::testing
