// The one look of the application's single-line text fields and secure fields: the plain field
// inside a filled, outlined box of a fixed height, in the sans or the mono family. It adds no
// behaviour: binding, placeholder, submission, focus and the identifier stay with the caller.
// Nothing follows focus, hover or the enabled state (the caret shows focus).
//
// `height` is the box's exact height: the field reports it as its implicit height too, so a
// layout keeps it. Long text scrolls inside the box instead of wrapping.
import QtQuick
import QtQuick.Templates as T
import Corvane.Design

T.TextField {
    id: field

    /// Monospaced type (keys, addresses, folders) instead of the proportional one.
    property bool mono: false
    /// A masked field: the text input gives nothing to the clipboard in password mode, input
    /// methods predict and remember nothing, and the accessible name is the placeholder.
    property bool secure: false
    /// Keeps the light colours inside a card that stays light on a dark window.
    property bool lightScheme: false

    readonly property bool darkColours: MacTheme.dark && !field.lightScheme

    height: 36
    implicitHeight: field.height
    implicitWidth: 200
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    clip: true

    font: field.mono ? CVFont.mono(12, Font.Normal) : CVFont.sans(13, Font.Normal)
    color: MacTheme.token("ink", field.darkColours)
    placeholderTextColor: MacTheme.token("inkDim", field.darkColours)
    selectionColor: MacTheme.token("accentSoft", field.darkColours)
    selectedTextColor: field.color

    echoMode: field.secure ? TextInput.Password : TextInput.Normal
    inputMethodHints: field.secure ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText)
                                   : Qt.ImhNone

    Accessible.role: Accessible.EditableText
    Accessible.name: field.placeholderText
    Accessible.passwordEdit: field.secure

    Text {
        objectName: "input.placeholder"
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height
        verticalAlignment: Text.AlignVCenter
        visible: field.text.length === 0 && field.preeditText.length === 0
        text: field.placeholderText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: field.font
        color: field.placeholderTextColor
    }

    background: Rectangle {
        objectName: "input.box"
        implicitWidth: field.implicitWidth
        implicitHeight: field.height
        radius: 10
        color: MacTheme.token("canvas", field.darkColours)
        // A Rectangle's border lies inside its edge, so the outline stays within the box.
        border.width: 1
        border.color: MacTheme.token("rule", field.darkColours)
    }
}
