// Where the cost of a model or request comes from: a plan, the user's own key, the shared free
// cloud pool or this computer. Read as one element, "Cost source: " and its text.
import QtQuick
import Corvane.Design

Rectangle {
    id: badge

    /// "plan", "byok", "freeCloud" or "local".
    property string kind: "freeCloud"

    readonly property string title: MacFormat.badgeTitle(kind)
    readonly property string symbol: {
        switch (kind) {
        case "plan": return "checkmark.seal.fill"
        case "byok": return "key.fill"
        case "local": return "laptopcomputer"
        default: return "cloud.fill"
        }
    }
    readonly property color ink: {
        switch (kind) {
        case "plan": return MacTheme.planInk
        case "byok": return MacTheme.link
        case "local": return MacTheme.localInk
        default: return MacTheme.freeInk
        }
    }

    objectName: "badge." + kind
    implicitWidth: 9.5 + 4 + Math.ceil(label.implicitWidth) + 16
    implicitHeight: 20
    height: 20
    radius: height / 2
    color: {
        switch (kind) {
        case "plan": return MacTheme.planSoft
        case "byok": return MacTheme.accentSoft
        case "local": return MacTheme.localSoft
        default: return MacTheme.freeSoft
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: MacFormat.badgeLabel(kind)

    SymbolIcon {
        name: badge.symbol
        color: badge.ink
        size: 9.5
        x: 8
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        id: label
        objectName: "text"
        x: 8 + 9.5 + 4
        width: Math.max(0, badge.width - x - 8)
        text: badge.title
        textFormat: Text.PlainText
        font: CVFont.sans(10.5, Font.DemiBold)
        color: badge.ink
        maximumLineCount: 1
        elide: Text.ElideRight
        anchors.verticalCenter: parent.verticalCenter
    }
}
