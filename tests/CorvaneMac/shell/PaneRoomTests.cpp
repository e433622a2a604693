// The window's width as the Chat Properties pane opens and closes: a narrow window widens by what
// the pane needs and narrows again when it closes; a window wide enough, or resized in between,
// keeps its width.
#include "Corvane/App/Root/PaneRoom.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(PaneRoom, WidensANarrowWindowAndGivesTheWidthBack) {
  struct Case {
    const char *name;
    int before;       // the window's width when the pane opens
    int opened;       // its width once the pane is open
    int resizedTo;    // the user's width while the pane is open, 0 for none
    int closed;       // its width once the pane has closed again
  };
  const Case cases[] = {
      {"least width", 1040, 1366, 0, 1040},
      {"default width", 1180, 1366, 0, 1180},
      {"wide enough already", 1500, 1500, 0, 1500},
      {"exactly wide enough", 1366, 1366, 0, 1366},
      {"resized while open", 1040, 1366, 1400, 1400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PaneRoom room;
    room.setProperty("leastWidth", 1040);
    room.setProperty("paneWidth", 326);
    room.setProperty("paneLeastWidth", 286);
    EXPECT_EQ(room.minimumWidth(false), 1040);
    EXPECT_EQ(room.minimumWidth(true), 1326);
    const int opened = room.widthFor(true, c.before);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(room.widthFor(false, c.resizedTo ? c.resizedTo : opened), c.closed);
    // Closing twice gives nothing back twice.
    EXPECT_EQ(room.widthFor(false, c.closed), c.closed);
  }
}
