// A non-interactive label chip in one of five tones.
import QtQuick
import Corvane.Design

Rectangle {
    id: tag

    property string text: ""
    property string systemImage: ""
    /// "neutral", "green", "amber", "danger" or "accent".
    property string tone: "neutral"
    property bool mono: false

    readonly property color ink: {
        switch (tone) {
        case "green": return MacTheme.planInk
        case "danger": return MacTheme.danger
        case "accent": return MacTheme.link
        default: return MacTheme.inkSoft
        }
    }

    implicitHeight: 20
    implicitWidth: row.implicitWidth + 16
    radius: height / 2
    color: {
        switch (tone) {
        case "green": return MacTheme.planSoft
        case "amber": return MacTheme.warningSoft
        case "danger": return MacTheme.dangerSoft
        case "accent": return MacTheme.accentSoft
        default: return MacTheme.raised
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        x: 8
        width: Math.min(implicitWidth, tag.width - 16)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        SymbolIcon {
            visible: tag.systemImage !== ""
            name: tag.systemImage
            color: tag.ink
            size: 9.5
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "text"
            text: tag.text
            textFormat: Text.PlainText
            font: tag.mono ? CVFont.mono(10.5, Font.Medium) : CVFont.sans(10.5, Font.DemiBold)
            color: tag.ink
            maximumLineCount: 1
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
