// One line under a reply saying where its answer came from, how long it took and what it cost.
// Clicking it makes its receipt the one the receipt column shows; the selected pill is raised.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: pill

    /// The reply's receipt (a receipt display record).
    required property var receipt
    /// Whether this receipt is the one the receipt column shows.
    property bool selected: false
    /// Run on a click.
    property var trigger: null

    readonly property color mutedInk: MacTheme.inkMuted

    objectName: "receipt.pill"
    focusPolicy: Qt.StrongFocus
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    Accessible.role: Accessible.Button
    Accessible.name: "Show receipt for this reply. " + pill.receipt.chipText
    Accessible.selected: pill.selected
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: "Show receipt for this reply"

    function run(action) {
        if (typeof action === "function")
            action()
    }

    onClicked: run(pill.trigger)

    contentItem: Row {
        spacing: 8

        Rectangle {
            objectName: "receipt.pill.dot"
            width: 6
            height: 6
            radius: 3
            color: pill.receipt.chipFree ? MacTheme.free : MacTheme.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "receipt.pill.pool"
            text: pill.receipt.chipPoolTitle
            textFormat: Text.PlainText
            font: CVFont.sans(11, Font.Normal)
            color: pill.mutedInk
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: "·"
            textFormat: Text.PlainText
            font: CVFont.sans(11, Font.Normal)
            color: MacTheme.inkDim
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "receipt.pill.latency"
            text: MacFormat.integer(pill.receipt.latencyMS) + "ms"
            textFormat: Text.PlainText
            font: CVFont.mono(11, Font.Normal)
            color: pill.mutedInk
            anchors.verticalCenter: parent.verticalCenter
        }
        // A request that reached no model shows no cost.
        Text {
            visible: pill.receipt.chipCostText !== ""
            text: "·"
            textFormat: Text.PlainText
            font: CVFont.sans(11, Font.Normal)
            color: MacTheme.inkDim
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "receipt.pill.cost"
            visible: text !== ""
            text: pill.receipt.chipCostText
            textFormat: Text.PlainText
            font: CVFont.mono(11, Font.Medium)
            color: pill.receipt.chipFree ? MacTheme.freeInk : MacTheme.ink
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        objectName: "receipt.pill.face"
        radius: height / 2
        color: pill.selected ? MacTheme.raised : MacTheme.panel
        border.width: 1
        border.color: pill.selected ? MacTheme.ruleStrong : MacTheme.rule

        MacFocusMark {
            shown: pill.visualFocus
            cornerRadius: parent.radius
        }
    }
}
