// A 1-point rule, horizontal unless `vertical`.
import QtQuick
import QtQuick.Layouts
import Corvane.Design

Rectangle {
    property bool vertical: false
    /// Draw with the light colours whatever the window's appearance.
    property bool lightScheme: false

    implicitWidth: 1
    implicitHeight: 1
    Layout.fillWidth: !vertical
    Layout.fillHeight: vertical
    Layout.maximumWidth: vertical ? 1 : Infinity
    Layout.maximumHeight: vertical ? Infinity : 1
    color: lightScheme ? MacTheme.light("rule") : MacTheme.rule
}
