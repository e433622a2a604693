// The relay status in the toolbar: the status text beside a radio-waves symbol whose colour says
// whether the relay is connected (green), on its way (orange) or not available (secondary).
import QtQuick
import Corvane.Design

Item {
    id: indicator

    /// The relay state, one of "reconnecting", "signed_out", "disconnected", "connecting",
    /// "connected" or "stopped".
    required property string state
    /// The status text of that state.
    required property string label

    readonly property string toolTip: label
    readonly property color iconColor: {
        switch (state) {
        case "connected": return "#34C759"
        case "connecting":
        case "reconnecting": return "#FF9500"
        default: return MacTheme.inkMuted
        }
    }

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 28)
    Accessible.role: Accessible.StaticText
    Accessible.name: "Relay status: " + label

    MacToolTip {
        text: indicator.toolTip
        visible: hover.hovered
        delay: 600
    }

    HoverHandler {
        id: hover
    }

    Row {
        id: row

        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        SymbolIcon {
            objectName: "toolbar.relay.icon"
            anchors.verticalCenter: parent.verticalCenter
            name: "dot.radiowaves.left.and.right"
            size: 13
            color: indicator.iconColor
        }
        Text {
            objectName: "toolbar.relay.label"
            anchors.verticalCenter: parent.verticalCenter
            text: indicator.label
            textFormat: Text.PlainText
            font: CVFont.sans(12, Font.Normal)
            color: MacTheme.inkMuted
        }
    }
}
