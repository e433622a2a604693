// One key source of the key tier in the form that applies: a source to add, a connected provider
// with its price line, free allowance and accounts, or a connected preset.
import QtQuick
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: row

    required property ConnectionsScreenState state
    required property string sourceID
    /// "add", "provider" or "preset".
    required property string form
    required property string provider
    required property string title
    required property string description
    required property string monogram
    required property string tone
    required property bool hasAllowance
    required property real allowanceFraction
    required property string allowanceText
    required property bool nearLimit
    required property bool refused

    objectName: "keys.row." + sourceID
    implicitHeight: body.implicitHeight + 24
    radius: 14
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    component TitleText: Text {
        textFormat: Text.PlainText
        font: CVFont.sans(13, Font.Medium)
        color: MacTheme.ink
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    component DescriptionText: Text {
        textFormat: Text.PlainText
        font: CVFont.sans(11.5, Font.Normal)
        color: MacTheme.inkMuted
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        id: body
        x: 14
        y: 12
        width: row.width - 28
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            MacCandyMonogram {
                text: row.monogram
                tone: row.tone
                size: 36
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    TitleText {
                        objectName: "title"
                        Layout.preferredWidth: implicitWidth
                        Layout.maximumWidth: implicitWidth
                        text: row.title
                    }
                    MacTag {
                        visible: row.form === "provider"
                        text: "Bot created"
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                DescriptionText {
                    objectName: "description"
                    Layout.fillWidth: true
                    text: row.description
                }
            }
            Item {
                Layout.minimumWidth: 8
                implicitWidth: 8
            }
            ColumnLayout {
                objectName: "allowance"
                visible: row.form === "provider" && row.hasAllowance
                Layout.preferredWidth: 150
                Layout.maximumWidth: 150
                spacing: 4
                MacProgressBar {
                    objectName: "allowanceBar"
                    Layout.fillWidth: true
                    implicitHeight: 5
                    fraction: row.allowanceFraction
                    tint: MacTheme.tankColors[2]
                }
                Text {
                    objectName: "allowanceText"
                    text: row.allowanceText
                    textFormat: Text.PlainText
                    font: CVFont.mono(11, Font.Normal)
                    color: MacTheme.inkMuted
                }
            }
            MacTag {
                objectName: "nearLimit"
                visible: row.form === "provider" && row.hasAllowance && row.nearLimit
                text: "Near limit"
                tone: "amber"
            }
            MacTag {
                visible: row.form === "provider"
                text: "Device-Only"
                systemImage: "lock.fill"
                tone: "green"
            }
            MacTag {
                visible: row.form === "add"
                text: "Key"
                systemImage: "key.fill"
            }
            MacOutlineButton {
                objectName: "keys.add." + row.sourceID
                visible: row.form === "add"
                size: "small"
                text: "Add key"
                onClicked: row.state.openAddModal("groq", row.sourceID)
            }
            MacTag {
                objectName: "presetActive"
                visible: row.form === "preset"
                text: row.refused ? "Refused" : "Active"
                tone: row.refused ? "danger" : "green"
            }
        }
        MacHairline {
            visible: row.form === "provider"
            Layout.fillWidth: true
        }
        ProviderAccountsStrip {
            Layout.fillWidth: true
            visible: row.form === "provider"
            state: row.state
            provider: row.provider
        }
    }
}
