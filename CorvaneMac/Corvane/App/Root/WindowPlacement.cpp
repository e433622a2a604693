/*
 * Computes a new window's first geometry from a Request and applies it; place fills the Request
 * from the window, its screen and its opener. While the window is not yet exposed, a
 * FramePlacement filter waits for its first exposure and places it once more if the real frame
 * differs from the one assumed.
 */
#include "WindowPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

/// Places the window once more on its first exposure, by the frame it has by then.
class FramePlacement : public QObject {
public:
  // Parented to the window, so it is deleted with the window even if that is never exposed.
  FramePlacement(QWindow *window, WindowPlacement::Request request, QRect placed)
      : QObject(window), request_(std::move(request)), placed_(placed) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = qobject_cast<QWindow *>(watched);
    if (event->type() != QEvent::Expose || !window || !window->isExposed()) return false;
    // Removed at once, so later exposures never place the window again.
    window->removeEventFilter(this);
    const QMargins frame = window->frameMargins();
    // A geometry other than placed_ means the window was moved or resized before it showed, and
    // that is kept.
    if (frame != request_.frame && window->geometry() == placed_) {
      request_.frame = frame;
      window->setGeometry(WindowPlacement::geometryFor(request_));
    }
    deleteLater();
    return false;
  }

private:
  WindowPlacement::Request request_;
  QRect placed_;
};

} // namespace

QRect WindowPlacement::geometryFor(const Request &request) {
  const QRect &area = request.area;
  const QMargins &frame = request.frame;
  const int roomWidth = area.width() - frame.left() - frame.right();
  const int roomHeight = area.height() - frame.top() - frame.bottom();
  // Preferred width 1400, least 900 and room 1200 give 1200; with room 700 the least 900 wins and
  // the window overflows the area.
  const QSize size(std::max(request.least.width(), std::min(request.preferred.width(), roomWidth)),
                   std::max(request.least.height(), std::min(request.preferred.height(), roomHeight)));
  const QSize outer = size.grownBy(frame);
  QPoint corner = area.topLeft();
  // A window larger than the area even at its least size stays at the area's top-left corner.
  if (outer.width() <= area.width() && outer.height() <= area.height()) {
    if (request.opener) {
      const QPoint cascaded = *request.opener + QPoint(cascadeStep, cascadeStep);
      // The cascaded corner is pulled back so the outer frame ends inside the area on each axis.
      corner = QPoint(std::clamp(cascaded.x(), area.left(), area.left() + area.width() - outer.width()),
                      std::clamp(cascaded.y(), area.top(), area.top() + area.height() - outer.height()));
    } else {
      // An area 1440 wide and an outer width 1000 put the outer left edge 220 from the area's
      // left.
      corner = area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
    }
  }
  // The corner is the frame's outer corner; the returned rect starts inside the frame.
  return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

void WindowPlacement::place(QWindow *window, QWindow *opener) {
  if (!window) return;
  if (opener && opener->screen()) window->setScreen(opener->screen());
  const QScreen *screen = window->screen();
  if (!screen) return;
  Request request;
  request.preferred = window->size();
  request.least = window->minimumSize();
  request.area = screen->availableGeometry();
  request.frame = window->frameMargins();
  if (opener) {
    // A window not yet shown may report no frame; the opener's is taken in its place.
    if (request.frame.isNull()) request.frame = opener->frameMargins();
    request.opener = opener->framePosition();
  }
  const QRect placed = geometryFor(request);
  window->setGeometry(placed);
  if (!window->isExposed()) new FramePlacement(window, request, placed);
}

} // namespace corvane
