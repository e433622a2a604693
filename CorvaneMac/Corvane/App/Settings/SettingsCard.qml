// The frame of the account and subscription cards: a column inset 18 points on a rounded panel
// with a 1-point rule, as wide as the page column.
import QtQuick
import Corvane.Design

Rectangle {
    id: card

    property real spacing: 10
    default property alias content: stack.data

    implicitHeight: stack.implicitHeight + 36
    radius: 16
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    Column {
        id: stack
        x: 18
        y: 18
        width: card.width - 36
        spacing: card.spacing
    }
}
