// A bordered tile holding a column of content.
import QtQuick
import Corvane.Design

Rectangle {
    default property alias content: column.data

    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: MacTheme.canvas
    border.width: 1
    border.color: MacTheme.rule

    Column {
        id: column
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 4
    }
}
