pragma ComponentBehavior: Bound
// The add-key modal as a layer of the Connections screen: a dim backdrop that closes it, and a
// 500-point card with the provider picker, the endpoint (custom only), label and key fields, the
// error line and the buttons. Focus stays inside the card while it shows; Escape closes it and
// Return from a field or the picker saves (a focused button does its own action).
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Item {
    id: overlay

    required property ConnectionsScreenState state
    readonly property bool custom: overlay.state.addProvider === "custom"

    /// The item that had focus when the modal opened; it gets focus back when the modal closes.
    property Item opener: null

    objectName: "keys.modal"
    onVisibleChanged: {
        if (visible) {
            opener = Window.activeFocusItem
            focusFirstField()
        } else {
            MacModalScope.returnFocus(opener)
            opener = null
        }
    }

    /// Focus the first field to fill: the endpoint for a custom endpoint, else the key.
    function focusFirstField() {
        if (overlay.custom)
            endpointField.forceActiveFocus()
        else
            keyField.forceActiveFocus()
    }

    Rectangle {
        objectName: "keys.modal.backdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.5)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: overlay.state.closeModal()
            onWheel: wheel => wheel.accepted = true
        }
    }

    // The shadow, built from plain rectangles (effects draw nothing on the software renderer).
    Repeater {
        model: 4
        delegate: Rectangle {
            required property int index
            x: card.x - index * 4
            y: card.y + 12 - index * 4 + 4
            width: card.width + index * 8
            height: card.height + index * 8
            radius: 14 + index * 4
            color: Qt.rgba(0, 0, 0, 0.16 / 4)
        }
    }

    MacModalScope {
        id: card
        objectName: "keys.modal.card"
        width: 500
        height: content.implicitHeight + 48
        anchors.centerIn: parent
        focus: true

        onCancelled: overlay.state.closeModal()
        onAccepted: overlay.state.saveFromModal()

        Rectangle {
            anchors.fill: parent
            radius: 14
            color: MacTheme.panel
            border.width: 1
            border.color: MacTheme.ruleStrong
            // Clicks on the card never reach the backdrop.
            MouseArea {
                anchors.fill: parent
            }
        }

        component FieldLabel: Text {
            font: CVFont.sans(12, Font.Medium)
            color: MacTheme.inkMuted
        }

        ColumnLayout {
            id: content
            x: 24
            y: 24
            width: card.width - 48
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    MacSectionLabel {
                        text: "Add Key"
                    }
                    Text {
                        text: "Connect a provider key"
                        font: CVFont.sans(18, Font.Medium)
                        color: MacTheme.ink
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                T.AbstractButton {
                    id: closeButton
                    onHoveredChanged: hovered && Window.window ? closeButtonTip.open() : closeButtonTip.close()
                    objectName: "keys.modal.close"
                    implicitWidth: 32
                    implicitHeight: 32
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Close"
                    onClicked: overlay.state.closeModal()
                    contentItem: SymbolIcon {
                        name: "xmark"
                        size: 13
                        color: MacTheme.inkMuted
                    }
                    background: Item {
                        MacFocusMark {
                            shown: closeButton.visualFocus
                            cornerRadius: 8
                            outset: 0
                        }
                    }
                    MacToolTip {
                        id: closeButtonTip
                        text: "Close (Esc)"
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                FieldLabel {
                    text: "Provider"
                }
                MacComboBox {
                    id: providerPicker
                    objectName: "keys.provider"
                    Layout.fillWidth: true
                    model: overlay.state.providerChoices
                    textRole: "title"
                    valueRole: "id"
                    currentIndex: overlay.state.addProviderIndex
                    Accessible.name: "Provider"
                    onActivated: overlay.state.addProvider = currentValue
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                visible: overlay.custom
                spacing: 6
                FieldLabel {
                    text: "Endpoint URL"
                }
                MacInputField {
                    id: endpointField
                    objectName: "keys.endpoint"
                    Layout.fillWidth: true
                    height: 40
                    mono: true
                    placeholderText: "https://models.example.com/v1"
                    text: overlay.state.endpointText
                    onTextEdited: overlay.state.endpointText = text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ColumnLayout {
                    Layout.preferredWidth: 150
                    Layout.maximumWidth: 150
                    spacing: 6
                    FieldLabel {
                        text: "Account label"
                    }
                    MacInputField {
                        id: labelField
                        objectName: "keys.label"
                        Layout.fillWidth: true
                        height: 40
                        placeholderText: "Personal"
                        text: overlay.state.newLabel
                        onTextEdited: overlay.state.newLabel = text
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FieldLabel {
                        text: "API key"
                    }
                    MacInputField {
                        id: keyField
                        objectName: "keys.paste"
                        Layout.fillWidth: true
                        height: 40
                        mono: true
                        secure: true
                        placeholderText: "Paste API key"
                        text: overlay.state.keyText
                        onTextEdited: overlay.state.keyText = text
                    }
                }
            }

            Text {
                objectName: "keys.modal.error"
                Layout.fillWidth: true
                visible: overlay.state.modalError !== ""
                text: overlay.state.modalError
                textFormat: Text.PlainText
                font: CVFont.sans(12, Font.Normal)
                color: MacTheme.danger
                wrapMode: Text.Wrap
            }

            MacCaption {
                Layout.fillWidth: true
                text: "Saved in this computer\u2019s keyring (Device-Only). Corvane never adds a fee."
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item {
                    Layout.fillWidth: true
                }
                MacOutlineButton {
                    id: cancelButton
                    objectName: "keys.modal.cancel"
                    text: "Cancel"
                    focusPolicy: Qt.StrongFocus
                    onClicked: overlay.state.closeModal()
                }
                MacPrimaryButton {
                    id: saveButton
                    objectName: "keys.modal.save"
                    text: "Save key"
                    focusPolicy: Qt.StrongFocus
                    enabled: overlay.state.canSaveModal
                    onClicked: overlay.state.saveFromModal()
                }
            }
        }
    }
}
