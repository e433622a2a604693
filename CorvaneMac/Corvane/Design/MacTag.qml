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
    /// Draw with the light colours whatever the window's appearance.
    property bool lightScheme: false

    function tint(token: string, value: color): color {
        return lightScheme ? MacTheme.light(token) : value
    }

    readonly property color ink: {
        switch (tone) {
        case "green": return tag.tint("planInk", MacTheme.planInk)
        case "danger": return tag.tint("danger", MacTheme.danger)
        case "accent": return tag.tint("link", MacTheme.link)
        default: return tag.tint("inkSoft", MacTheme.inkSoft)
        }
    }

    implicitHeight: 20
    implicitWidth: row.implicitWidth + 16
    radius: height / 2
    color: {
        switch (tone) {
        case "green": return tag.tint("planSoft", MacTheme.planSoft)
        case "amber": return tag.tint("warningSoft", MacTheme.warningSoft)
        case "danger": return tag.tint("dangerSoft", MacTheme.dangerSoft)
        case "accent": return tag.tint("accentSoft", MacTheme.accentSoft)
        default: return tag.tint("raised", MacTheme.raised)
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
