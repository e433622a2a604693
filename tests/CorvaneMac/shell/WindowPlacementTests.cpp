// Where a new main window opens: its first size fits its screen's available area, never below its
// least size; the first is centred, a later one a step from the one it came from and inside the
// area; one that does not fit at its least size opens at the area's top-left corner. The window
// test runs on whatever screen the offscreen platform was given (see tests/CMakeLists.txt).
#include "Corvane/App/Root/WindowPlacement.h"
#include "ShellHarness.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

// Each case feeds WindowPlacement::geometryFor a request with a preferred size of 1180x760 and a
// least size of 1040x680, so only the area, frame and opener vary. The expected rectangle is the
// client area, and the frame is added back before containment is checked. For example, on 1280x800
// with a 4,30,4,4 frame the outer size is 1188x794. It is centred at (1280-1188)/2 = 46 and
// (800-794)/2 = 3, so the client sits at 50,33.
TEST(WindowPlacement, FitsTheAvailableAreaAndCascadesInsideIt) {
  struct Case {
    const char *name;
    QRect area;
    QMargins frame;
    // Empty for a first window, which is centred. When it is set, the new outer corner starts one
    // cascadeStep right of and below this point, then is clamped into the area.
    std::optional<QPoint> opener; // the outer corner of the window it was opened from
    QRect expected;               // without the frame
  };
  // The cases use the step symbolically, so they hold for any step large enough that 230+step
  // pushes a 760-high window past a 1000-high area and 170+step pushes a 1188-wide frame past x
  // 178.
  const int step = WindowPlacement::cascadeStep;
  const Case cases[] = {
      {"1366x768: the preferred size fits, centred", {0, 0, 1366, 768}, {}, {}, {93, 4, 1180, 760}},
      {"1366x768 below a panel: shorter, under it", {0, 27, 1366, 741}, {}, {}, {93, 27, 1180, 741}},
      {"1366x768 with a frame: the frame fits too", {0, 0, 1366, 768}, {4, 30, 4, 4}, {}, {93, 30, 1180, 734}},
      {"1280x800 with a frame", {0, 0, 1280, 800}, {4, 30, 4, 4}, {}, {50, 33, 1180, 760}},
      {"1920x1080", {0, 0, 1920, 1080}, {}, {}, {370, 160, 1180, 760}},
      {"second screen to the right", {1920, 0, 1366, 768}, {}, {}, {2013, 4, 1180, 760}},
      {"1024x768: narrower than the least width, top-left", {0, 0, 1024, 768}, {}, {}, {0, 0, 1040, 760}},
      {"1024x768 below a panel: top-left of the area", {0, 32, 1024, 736}, {2, 20, 2, 2}, {}, {2, 52, 1040, 714}},
      {"lower than the least height: top-left, least height", {0, 0, 1280, 600}, {}, {}, {0, 0, 1180, 680}},
      {"second window: a step from the first", {0, 0, 1920, 1080}, {}, QPoint(370, 160),
       {370 + step, 160 + step, 1180, 760}},
      {"second window on a 1000-high screen: moved up to end at its bottom", {0, 0, 1920, 1000}, {},
       QPoint(300, 230), {300 + step, 240, 1180, 760}},
      {"second window with a frame, past the right and bottom edges", {0, 0, 1366, 768}, {4, 30, 4, 4},
       QPoint(170, 10), {182, 30, 1180, 734}},
      {"second window on a screen to the left, moved back from its right edge", {-1280, 0, 1280, 800}, {},
       QPoint(-1200, 0), {-1180, step, 1180, 760}},
      {"second window where the least size does not fit: top-left", {0, 0, 1024, 768}, {}, QPoint(0, 0),
       {0, 0, 1040, 760}},
  };
  // SCOPED_TRACE tags every failure below with the case name, because the EXPECTs inside the loop
  // do not say which row failed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement::Request request{QSize(1180, 760), QSize(1040, 680), c.area, c.frame, c.opener};
    const QRect placed = WindowPlacement::geometryFor(request);
    EXPECT_EQ(placed, c.expected) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                  << placed.height();
    // The frame is added back because the area has to hold the whole outer window, not just its
    // client part.
    const QRect outer = placed.marginsAdded(c.frame);
    // The window fits only if the least size plus the frame on both sides fits the area. In the
    // 1024x768 rows, 1040 is wider than 1024, so the outer corner is pinned to the area's top-left
    // instead of requiring containment.
    const bool fits = c.area.width() >= 1040 + c.frame.left() + c.frame.right() &&
                      c.area.height() >= 680 + c.frame.top() + c.frame.bottom();
    if (fits) {
      EXPECT_TRUE(c.area.contains(outer));
    } else {
      EXPECT_EQ(outer.topLeft(), c.area.topLeft());
    }
  }
}

// Opens real windows through the harness on the offscreen platform's primary screen. It checks
// that both the first window and the one made by the New Window command keep within their size
// limits and land inside the available area.
TEST(WindowOnTheScreen, TheFirstAndTheSecondWindowOpenInsideTheScreen) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  ShellHarness harness;
  auto &app = harness.make();
  QQuickWindow *first = app.openWindow();
  ASSERT_NE(first, nullptr) << app.loadError().toStdString();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  // The new window cascades from the window that was active, so the first one is activated before
  // the command runs.
  first->requestActivate();
  app.commands().newWindow();
  ASSERT_EQ(app.windows().size(), 2u);
  QQuickWindow *second = app.windows().back();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second));

  // Unlike the table test, this uses the window's minimum size without the frame.
  const bool fits = area.width() >= first->minimumWidth() && area.height() >= first->minimumHeight();
  for (QQuickWindow *window : {first, second}) {
    const QRect outer = window->frameGeometry();
    SCOPED_TRACE(std::to_string(outer.x()) + "," + std::to_string(outer.y()) + " " + std::to_string(outer.width()) +
                 "x" + std::to_string(outer.height()) + " on " + std::to_string(area.width()) + "x" +
                 std::to_string(area.height()));
    EXPECT_GE(window->width(), window->minimumWidth());
    EXPECT_GE(window->height(), window->minimumHeight());
    EXPECT_LE(window->width(), 1180);
    EXPECT_LE(window->height(), 760);
    if (fits) {
      EXPECT_TRUE(area.contains(outer));
    } else {
      EXPECT_EQ(outer.topLeft(), area.topLeft());
    }
  }
  // When the area is no wider than the first window, clamping may leave the second window at the
  // same position. In that case no step is required.
  if (fits && area.width() > first->frameGeometry().width()) {
    EXPECT_NE(second->position(), first->position()) << "the second window is a step from the first";
  }
}
