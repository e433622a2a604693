// The window's width as the Chat Properties pane opens and closes: a narrow window widens by what
// the pane needs, as far as its screen's room allows, and narrows again when it closes; a window
// wide enough, or resized in between, keeps its width; a window that grew past its screen's right
// edge moves left to end at it.
#include "Corvane/App/Root/PaneRoom.h"

#include <QVariant>

#include <gtest/gtest.h>

using namespace corvane;

TEST(PaneRoom, WidensANarrowWindowWithinItsScreenAndGivesTheWidthBack) {
  struct Case {
    const char *name;
    int room;         // the screen's available width, 0 when unknown
    int before;       // the window's width when the pane opens
    int opened;       // its width once the pane is open
    int leastOpen;    // its least width while the pane is open
    int resizedTo;    // the user's width while the pane is open, 0 for none
    int closed;       // its width once the pane has closed again
  };
  const Case cases[] = {
      {"least width", 0, 1040, 1366, 1326, 0, 1040},
      {"default width", 0, 1180, 1366, 1326, 0, 1180},
      {"wide enough already", 0, 1500, 1500, 1326, 0, 1500},
      {"exactly wide enough", 0, 1366, 1366, 1326, 0, 1366},
      {"resized while open", 0, 1040, 1366, 1326, 1400, 1400},
      {"roomy screen", 1920, 1040, 1366, 1326, 0, 1040},
      {"screen between the least and the preferred width", 1340, 1180, 1340, 1326, 0, 1180},
      {"screen narrower than both least widths", 1280, 1180, 1280, 1280, 0, 1180},
      {"least width on that screen", 1280, 1040, 1280, 1280, 0, 1040},
      {"screen narrower than the window's least width", 1024, 1040, 1040, 1040, 0, 1040},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PaneRoom room;
    room.setProperty("leastWidth", 1040);
    room.setProperty("paneWidth", 326);
    room.setProperty("paneLeastWidth", 286);
    EXPECT_EQ(room.minimumWidth(false, c.room), 1040);
    EXPECT_EQ(room.minimumWidth(true, c.room), c.leastOpen);
    const int opened = room.widthFor(true, c.before, c.room);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(room.widthFor(false, c.resizedTo ? c.resizedTo : opened, c.room), c.closed);
    // Closing twice gives nothing back twice.
    EXPECT_EQ(room.widthFor(false, c.closed, c.room), c.closed);
  }
}

TEST(PaneRoom, AWindowThatGrewPastItsScreenMovesLeftToEndAtItsEdge) {
  struct Case {
    const char *name;
    int x, width, areaLeft, areaWidth;
    int expected;
  };
  const Case cases[] = {
      {"inside", 100, 1100, 0, 1280, 100},
      {"ends at the edge", 180, 1100, 0, 1280, 180},
      {"past the edge", 60, 1280, 0, 1280, 0},
      {"past the edge, room to spare", 400, 1100, 0, 1280, 180},
      {"second screen to the right", 1600, 1280, 1280, 1440, 1440},
      {"wider than the area stops at its left edge", 300, 1400, 0, 1280, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PaneRoom::keepInside(c.x, c.width, c.areaLeft, c.areaWidth), c.expected);
  }
}
