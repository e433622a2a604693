// The rule between groups of a menu's items.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.MenuSeparator {
    implicitWidth: 40
    implicitHeight: 9
    topPadding: 4
    bottomPadding: 4
    leftPadding: 6
    rightPadding: 6

    contentItem: Rectangle {
        implicitHeight: 1
        color: MacTheme.ruleStrong
    }
}
