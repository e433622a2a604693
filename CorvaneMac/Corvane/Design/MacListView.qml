// A list that draws nothing once it has stopped moving, whatever its length. A plain ListView makes
// its first row current, keeps that row made wherever the view is, and slides its highlight (an
// empty item when none is given) towards it at a bounded speed: once a long list was scrolled far
// from that row, the slide ran for many seconds, a frame each time. Here no row is current until
// one is set, no highlight follows the current row, and one that is asked to follow jumps. The
// arrow keys move no current row unless a list turns that on for a selection of its own.
import QtQuick

ListView {
    currentIndex: -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    highlightMoveDuration: 0
    highlightResizeDuration: 0
}
