// The keyboard focus mark of a control: a ring in the accent colour a little outside the
// control's edge, shown while the control has focus from the keyboard. Put it inside the control's
// background (or the control) and bind `shown` to the control's `visualFocus`.
import QtQuick
import Corvane.Design

Rectangle {
    /// Whether the mark shows.
    property bool shown: false
    /// The corner radius of the shape it follows.
    property real cornerRadius: 8
    /// Keeps the light colours inside a card that stays light on a dark window.
    property bool lightScheme: false
    /// How far the ring lies outside the edge (0 inside a control that clips).
    property real outset: 3

    objectName: "focusMark"
    anchors.fill: parent
    anchors.margins: -outset
    radius: cornerRadius + outset
    color: "transparent"
    border.width: 2
    border.color: lightScheme ? MacTheme.light("accent") : MacTheme.accent
    visible: shown
}
