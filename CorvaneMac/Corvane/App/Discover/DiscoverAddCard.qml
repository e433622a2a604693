// The add card drawn over the Discover page for the source being added: a top bar with "Close",
// one body per kind of source, a hairline and the footer with "Back" and the right-hand button.
// It keeps its white fill and light colours whatever the window's appearance. Focus stays inside
// the card while it shows; Escape closes it and Return from a field saves (a focused button does
// its own action).
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

MacModalScope {
    id: card

    required property DiscoverScreenState discover

    readonly property string kind: discover.bodyKind
    /// The body's width inside its side margins.
    readonly property real innerWidth: 560 - 88
    readonly property bool savesKey: kind === "openRouter" || kind === "key" || kind === "custom"

    function light(token: string): color {
        return MacTheme.light(token)
    }

    /// Gives focus to the first field, else the body's primary button.
    function focusFirst() {
        if (card.kind === "custom") endpointField.forceActiveFocus()
        else if (card.savesKey) keyField.forceActiveFocus()
        else if (card.kind === "plan") checkButton.forceActiveFocus()
        else if (card.kind === "local") turnOnButton.forceActiveFocus()
        else closeButton.forceActiveFocus()
    }

    function save() {
        if (card.savesKey && card.discover.canSave) card.discover.saveKey()
    }

    component StepBadge: Rectangle {
        property string number: ""
        implicitWidth: 22
        implicitHeight: 22
        radius: 11
        color: MacTheme.light("raised")
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: parent.number
            font: CVFont.mono(11, Font.Medium)
            color: MacTheme.light("inkSoft")
        }
    }

    component StepLine: RowLayout {
        property string number: ""
        property string text: ""
        spacing: 10
        StepBadge {
            number: parent.number
        }
        Text {
            textFormat: Text.PlainText
            text: parent.text
            font: CVFont.sans(13.5, Font.Normal)
            color: MacTheme.light("ink")
        }
    }

    component LinkButton: AbstractButton {
        id: link
        property real fontSize: 13.5
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight + 4
        padding: 0
        Accessible.role: Accessible.Link
        Accessible.name: text
        background: Item {
            MacFocusMark {
                shown: link.visualFocus
                cornerRadius: 4
                lightScheme: true
            }
        }
        contentItem: Text {
            text: link.text
            textFormat: Text.PlainText
            font: CVFont.sans(link.fontSize, Font.Medium)
            color: MacTheme.light("link")
        }
    }

    implicitWidth: 560
    implicitHeight: frame.implicitHeight
    width: 560
    height: implicitHeight

    onCancelled: card.discover.close()
    onAccepted: card.save()

    // The shadow: black at 16 %, blurred about 30 points, 14 points down, drawn with rectangles
    // (shader effects draw nothing under the software renderer).
    Repeater {
        model: 6
        Rectangle {
            required property int index
            x: -index * 5
            y: 14 - index * 5
            width: card.width + index * 10
            height: card.height + index * 10
            radius: 20 + index * 5
            color: Qt.rgba(0, 0, 0, 0.16 / 6)
        }
    }

    Rectangle {
        objectName: "discover.addCard"
        anchors.fill: parent
        radius: 20
        color: "#ffffff"
        border.width: 1
        border.color: MacTheme.light("rule")
    }

    // Clicks on the card never reach the backdrop below it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    ColumnLayout {
        id: frame
        width: parent.width
        spacing: 0

        // Top bar
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Item {
                Layout.fillWidth: true
            }
            AbstractButton {
                id: closeButton
                objectName: "discover.close"
                text: "Close"
                implicitHeight: 36
                implicitWidth: contentItem.implicitWidth + 24
                Accessible.role: Accessible.Button
                Accessible.name: text
                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: closeButton.visualFocus ? 2 : 0
                    border.color: MacTheme.light("accent")
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: closeButton.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: CVFont.sans(13, Font.Medium)
                    color: MacTheme.light("inkMuted")
                }
                onClicked: card.discover.close()
            }
        }

        // Body
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            Layout.leftMargin: 44
            Layout.rightMargin: 44
            Layout.topMargin: 8
            Layout.bottomMargin: 24
            spacing: 12

            MacCandyMonogram {
                lightScheme: true
                text: card.discover.addInitials
                tone: card.discover.addTone
                size: 56
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "discover.title"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: card.innerWidth
                text: card.discover.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: CVFont.tracked(CVFont.sans(22, Font.DemiBold), -0.4)
                color: MacTheme.light("ink")
            }
            Text {
                objectName: "discover.lead"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 420
                text: card.discover.lead
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: CVFont.sans(13.5, Font.Normal)
                color: MacTheme.light("inkSoft")
            }

            // Plan body: install or sign in, then check again.
            MacButton {
                objectName: "discover.plan.install"
                visible: card.kind === "plan" && card.discover.planState === "notInstalled"
                lightScheme: true
                kind: "outline"
                size: "large"
                text: "Install in a terminal"
                Layout.alignment: Qt.AlignHCenter
                onClicked: card.discover.installPlan()
            }
            MacButton {
                objectName: "discover.plan.signIn"
                visible: card.kind === "plan" && card.discover.planState === "needsSignIn"
                lightScheme: true
                kind: "outline"
                size: "large"
                text: "Sign in in a terminal"
                Layout.alignment: Qt.AlignHCenter
                onClicked: card.discover.signInPlan()
            }
            RowLayout {
                visible: card.kind === "plan"
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                MacButton {
                    id: checkButton
                    objectName: "discover.plan.check"
                    lightScheme: true
                    kind: "primary"
                    size: "large"
                    text: "Check again"
                    onClicked: card.discover.checkAgain()
                }
                BusyMark {
                    objectName: "discover.plan.checkBusy"
                    visible: card.discover.checkBusy
                    color: MacTheme.light("inkMuted")
                }
            }

            // Local engine body: the download link, then turn it on.
            LinkButton {
                objectName: "discover.download"
                visible: card.kind === "local" && text !== ""
                text: card.kind === "local" ? card.discover.consoleLinkText : ""
                Layout.alignment: Qt.AlignHCenter
                onClicked: card.discover.openConsole()
            }
            RowLayout {
                visible: card.kind === "local"
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                MacButton {
                    id: turnOnButton
                    objectName: "discover.turnOn"
                    lightScheme: true
                    kind: "primary"
                    size: "large"
                    text: card.discover.turnOnTitle
                    onClicked: card.discover.turnOn()
                }
                BusyMark {
                    objectName: "discover.turnOnBusy"
                    visible: card.discover.turnOnBusy
                    color: MacTheme.light("inkMuted")
                }
            }

            // OpenRouter: approve in the browser.
            MacButton {
                id: approveButton
                objectName: "discover.approve"
                visible: card.kind === "openRouter"
                lightScheme: true
                kind: "primary"
                size: "large"
                enabled: !card.discover.oauthBusy
                text: card.discover.oauthBusy ? "Waiting for OpenRouter\u2026" : "Approve on OpenRouter"
                Layout.alignment: Qt.AlignHCenter
                onClicked: card.discover.connectOpenRouter()
            }

            // The key form (OpenRouter, key providers, presets and the custom endpoint).
            ColumnLayout {
                visible: card.savesKey
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: card.kind === "openRouter" ? 8 : 10

                RowLayout {
                    visible: card.kind === "key"
                    spacing: 10
                    StepBadge {
                        number: "1"
                    }
                    Text {
                        text: "Get your key."
                        font: CVFont.sans(13.5, Font.Normal)
                        color: MacTheme.light("ink")
                    }
                    LinkButton {
                        objectName: "discover.console"
                        visible: text !== ""
                        fontSize: 12.5
                        text: card.kind === "key" ? card.discover.consoleLinkText : ""
                        onClicked: card.discover.openConsole()
                    }
                }
                StepLine {
                    visible: card.kind === "key"
                    number: "2"
                    text: "Paste it here."
                }
                StepLine {
                    visible: card.kind === "openRouter"
                    number: "2"
                    text: "Or paste an OpenRouter key directly."
                }
                Text {
                    visible: card.kind === "custom"
                    text: "Base URL"
                    font: CVFont.sans(12, Font.Medium)
                    color: MacTheme.light("inkMuted")
                }
                MacInputField {
                    id: endpointField
                    objectName: "discover.endpoint"
                    visible: card.kind === "custom"
                    Layout.fillWidth: true
                    lightScheme: true
                    mono: true
                    height: 44
                    placeholderText: "https://llm.example.com/v1"
                    text: card.discover.endpointText
                    onTextEdited: card.discover.endpointText = text
                }
                Text {
                    visible: card.kind === "custom"
                    text: "API key"
                    font: CVFont.sans(12, Font.Medium)
                    color: MacTheme.light("inkMuted")
                }
                MacInputField {
                    id: keyField
                    objectName: "discover.key"
                    Layout.fillWidth: true
                    lightScheme: true
                    mono: true
                    secure: true
                    height: 44
                    placeholderText: card.discover.keyPlaceholder
                    text: card.discover.keyText
                    onTextEdited: card.discover.keyText = text
                }
                MacInputField {
                    objectName: "discover.label"
                    visible: card.kind !== "openRouter"
                    Layout.fillWidth: true
                    lightScheme: true
                    height: 38
                    placeholderText: "Account label (optional, defaults to Personal)"
                    text: card.discover.labelText
                    onTextEdited: card.discover.labelText = text
                }
                MacCaption {
                    objectName: "discover.tooShort"
                    visible: card.kind !== "openRouter" && card.discover.tooShort
                    lightScheme: true
                    Layout.fillWidth: true
                    text: "That looks too short. Keys are 12 or more characters."
                }
            }

            Text {
                objectName: "discover.error"
                visible: card.discover.error !== ""
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: card.innerWidth
                text: card.discover.error
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: CVFont.sans(12, Font.Normal)
                color: MacTheme.light("danger")
            }
        }

        MacHairline {
            lightScheme: true
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            MacButton {
                objectName: "discover.back"
                lightScheme: true
                kind: "outline"
                size: "large"
                text: "Back"
                onClicked: card.discover.close()
            }
            Item {
                Layout.fillWidth: true
            }
            MacButton {
                objectName: "discover.done"
                visible: !card.savesKey
                lightScheme: true
                kind: "primary"
                size: "large"
                text: "Done"
                onClicked: card.discover.close()
            }
            MacButton {
                objectName: "discover.save"
                visible: card.savesKey
                lightScheme: true
                kind: "primary"
                size: "large"
                text: "Save key"
                enabled: card.discover.canSave
                onClicked: card.save()
            }
        }
    }
}
