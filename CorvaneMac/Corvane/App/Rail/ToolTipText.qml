// A small tool tip above its parent while `shown`.
import QtQuick
import QtQuick.Controls
import Corvane.Design

ToolTip {
    property bool shown: false

    visible: shown
    delay: 600
    font: CVFont.sans(11, Font.Normal)
}
