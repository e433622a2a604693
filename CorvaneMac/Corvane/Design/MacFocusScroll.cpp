#include "Corvane/Design/MacFocusScroll.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QQuickItem>

#include <algorithm>
#include <functional>

namespace corvane {

namespace {

/// Room left between a revealed item and the edge of its view, when the view has it to spare.
constexpr qreal revealMargin = 8;

/// The names of one axis of a flickable's properties.
struct Axis {
  const char *position;
  const char *origin;
  const char *extent;
  const char *leadingMargin;
  const char *trailingMargin;
};

constexpr Axis vertical{"contentY", "originY", "contentHeight", "topMargin", "bottomMargin"};
constexpr Axis horizontal{"contentX", "originX", "contentWidth", "leftMargin", "rightMargin"};

qreal real(const QObject *object, const char *name) { return object->property(name).toReal(); }

/// Moves `flickable` along one axis so that [start, end) (content coordinates) is in its view of
/// length `view`, within the flickable's bounds.
void revealSpan(QQuickItem *flickable, const Axis &axis, qreal start, qreal end, qreal view) {
  if (view <= 0) return;
  const qreal now = real(flickable, axis.position);
  qreal wanted = now;
  const qreal length = end - start;
  if (length > view) {
    // Too long to show whole: leave it while any of it shows, else bring its near edge in.
    if (end <= now) wanted = end - view;
    else if (start >= now + view) wanted = start;
  } else {
    const qreal margin = std::min(revealMargin, (view - length) / 2);
    if (start - margin < now) wanted = start - margin;
    else if (end + margin > now + view) wanted = end + margin - view;
  }
  const qreal least = real(flickable, axis.origin) - real(flickable, axis.leadingMargin);
  const qreal most = std::max(least, real(flickable, axis.origin) + real(flickable, axis.extent) +
                                         real(flickable, axis.trailingMargin) - view);
  wanted = std::clamp(wanted, least, most);
  if (wanted != now) flickable->setProperty(axis.position, wanted);
}

/// The row of a list view (a delegate, not its header or footer) that holds `item`, or the item.
QQuickItem *rowAround(QQuickItem *item) {
  for (QQuickItem *row = item; row && row->parentItem(); row = row->parentItem()) {
    QQuickItem *view = row->parentItem()->parentItem();
    if (!view || !view->inherits("QQuickItemView") || view->property("contentItem").value<QQuickItem *>() != row->parentItem())
      continue;
    const auto *header = view->property("headerItem").value<QQuickItem *>();
    const auto *footer = view->property("footerItem").value<QQuickItem *>();
    return row == header || row == footer ? item : row;
  }
  return item;
}

/// Moves each interactive flickable around `item`, innermost first, so that the rectangle that
/// `shown` gives for it (in the flickable's content coordinates) is in view.
void revealIn(QQuickItem *item, const std::function<QRectF(QQuickItem *, QQuickItem *)> &shown) {
  for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
    // Flickable, ListView, GridView and the flickable of a ScrollView; a non-interactive one
    // follows an outer scroll and is moved by it.
    if (!parent->inherits("QQuickFlickable") || !parent->property("interactive").toBool()) continue;
    auto *content = parent->property("contentItem").value<QQuickItem *>();
    if (!content || !content->isAncestorOf(item)) continue;
    const QRectF rect = shown(parent, content);
    revealSpan(parent, vertical, rect.top(), rect.bottom(), parent->height());
    revealSpan(parent, horizontal, rect.left(), rect.right(), parent->width());
  }
}

} // namespace

void MacFocusScroll::install() {
  static MacFocusScroll *filter = nullptr;
  if (filter || !qApp) return;
  filter = new MacFocusScroll(qApp);
  qApp->installEventFilter(filter);
}

void MacFocusScroll::reveal(QQuickItem *item) {
  if (!item) return;
  // A control in a list's row shows its whole row where the row fits, and the margin an edge of
  // the rows beside it: a list makes the rows that show at once, so the next Tab finds its
  // neighbour made.
  QQuickItem *row = rowAround(item);
  revealIn(item, [&](QQuickItem *flickable, QQuickItem *content) {
    QQuickItem *shownItem = content->isAncestorOf(row) && row->height() <= flickable->height() ? row : item;
    return shownItem->mapRectToItem(content, QRectF(0, 0, shownItem->width(), shownItem->height()));
  });
}

void MacFocusScroll::revealPart(QQuickItem *item, qreal top, qreal height) const {
  if (!item) return;
  revealIn(item, [&](QQuickItem *, QQuickItem *content) {
    return item->mapRectToItem(content, QRectF(0, top, item->width(), height));
  });
}

void MacFocusScroll::keepInIndexOrder(QQuickItem *delegate) const {
  QQuickItem *parent = delegate ? delegate->parentItem() : nullptr;
  bool ok = false;
  const int index = delegate ? delegate->property("index").toInt(&ok) : -1;
  if (!parent || !ok) return;
  // The nearest sibling row after this one, else the nearest before it.
  QQuickItem *after = nullptr;
  QQuickItem *before = nullptr;
  int afterIndex = 0;
  int beforeIndex = 0;
  for (QQuickItem *sibling : parent->childItems()) {
    bool isRow = false;
    const int other = sibling == delegate ? -1 : sibling->property("index").toInt(&isRow);
    if (!isRow) continue;
    if (other > index && (!after || other < afterIndex)) {
      after = sibling;
      afterIndex = other;
    } else if (other < index && (!before || other > beforeIndex)) {
      before = sibling;
      beforeIndex = other;
    }
  }
  if (after) delegate->stackBefore(after);
  else if (before) delegate->stackAfter(before);
}

bool MacFocusScroll::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason) {
      // The item that gains the active focus is the one the event goes to.
      if (auto *item = qobject_cast<QQuickItem *>(watched); item && item->hasActiveFocus()) reveal(item);
    }
  }
  return QObject::eventFilter(watched, event);
}

} // namespace corvane
