// A capsule push button of fixed height in one of six kinds and four sizes, ringed while it has
// focus from the keyboard.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design

T.AbstractButton {
    id: control

    /// "primary", "outline", "hairline", "danger", "dangerSolid" or "soft".
    property string kind: "primary"
    /// "small", "compact", "regular" or "large".
    property string size: "regular"
    /// Take the whole width that a layout offers.
    property bool fullWidth: false
    /// A symbol shown before the label; none when empty.
    property string systemImage: ""
    /// Draw with the light colours whatever the window's appearance (content on a white card).
    property bool lightScheme: false

    readonly property real fontSize: size === "small" ? 12 : size === "large" ? 14 : 13
    readonly property real iconRoom: systemImage !== "" ? fontSize + 6 : 0
    readonly property font labelFont: CVFont.sans(fontSize, kind === "soft" ? Font.DemiBold : Font.Medium)
    readonly property color labelColor: {
        switch (kind) {
        case "primary":
        case "dangerSolid": return control.tint("accentInk", MacTheme.accentInk)
        case "danger": return control.tint("danger", MacTheme.danger)
        case "soft": return control.tint("link", MacTheme.link)
        default: return control.tint("ink", MacTheme.ink)
        }
    }
    readonly property color fillColor: {
        switch (kind) {
        case "primary": return pressed ? control.tint("accentPressed", MacTheme.accentPressed) : control.tint("accent", MacTheme.accent)
        case "danger": return pressed ? control.tint("dangerSoft", MacTheme.dangerSoft) : control.tint("panel", MacTheme.panel)
        case "dangerSolid": return pressed ? faded(control.tint("danger", MacTheme.danger), 0.82) : control.tint("danger", MacTheme.danger)
        case "soft": return pressed ? faded(control.tint("accentSoft", MacTheme.accentSoft), 0.72) : control.tint("accentSoft", MacTheme.accentSoft)
        default: return pressed ? control.tint("raised", MacTheme.raised) : control.tint("panel", MacTheme.panel)
        }
    }
    readonly property color borderColor: {
        switch (kind) {
        case "outline":
        case "danger": return control.tint("ruleStrong", MacTheme.ruleStrong)
        case "hairline": return control.tint("rule", MacTheme.rule)
        default: return "transparent"
        }
    }

    function tint(token: string, value: color): color {
        return lightScheme ? MacTheme.light(token) : value
    }

    function faded(c: color, opacity: real): color {
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }

    implicitHeight: size === "small" ? 28 : size === "compact" ? 32 : size === "large" ? 44 : 36
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    Layout.fillWidth: fullWidth
    Layout.preferredHeight: implicitHeight
    Layout.maximumHeight: implicitHeight
    leftPadding: size === "small" ? 10 : size === "compact" ? 16 : size === "large" ? 18 : 14
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.48

    Accessible.role: Accessible.Button
    Accessible.name: text

    TextMetrics {
        id: labelMetrics
        font: control.labelFont
        text: control.text
    }

    contentItem: Item {
        implicitWidth: control.iconRoom + Math.ceil(labelMetrics.advanceWidth)
        implicitHeight: Math.ceil(labelMetrics.height)

        Row {
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                visible: control.systemImage !== ""
                name: control.systemImage
                color: control.labelColor
                size: control.fontSize
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "label"
                text: control.text
                textFormat: Text.PlainText
                font: control.labelFont
                color: control.labelColor
                elide: Text.ElideRight
                maximumLineCount: 1
                width: Math.max(0, Math.min(implicitWidth, control.availableWidth - control.iconRoom))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        objectName: "fill"
        radius: height / 2
        color: control.fillColor
        border.width: 1
        border.color: control.borderColor

        MacFocusMark {
            shown: control.visualFocus
            cornerRadius: parent.radius
            lightScheme: control.lightScheme
        }
    }
}
