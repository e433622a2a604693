pragma ComponentBehavior: Bound
// One vendor plan of the plans card: its badge, title and detail line, the buttons of its state,
// and, while open, its accounts panel with the profiles, the add form, the folder caption and
// the workspace's notice.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: row

    required property TierOneState tierState
    required property MacRouterWorkspaceModel workspace
    required property string plan
    required property string monogram
    required property string tone
    required property string title
    required property string detail
    /// "connected", "notInstalled" or "needsSignIn".
    required property string group
    required property bool managed
    required property bool panelShown
    required property string accountsTitle
    required property string folderPlaceholder
    required property string caption
    /// The plan's profiles as a list that lives as long as the row: a changed profile redraws its
    /// own line only.
    required property PlanProfileModel profileRows

    objectName: "keys.plan." + plan
    implicitHeight: body.implicitHeight + 20
    radius: 14
    color: MacTheme.canvas
    border.width: 1
    border.color: MacTheme.rule

    function addIfEnabled() {
        if (row.tierState.canAddProfile) row.tierState.addProfile(row.plan)
    }

    ColumnLayout {
        id: body
        x: 12
        y: 10
        width: row.width - 24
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
                Text {
                    objectName: "title"
                    text: row.title
                    textFormat: Text.PlainText
                    font: CVFont.sans(13, Font.Medium)
                    color: MacTheme.ink
                }
                Text {
                    objectName: "detail"
                    Layout.fillWidth: true
                    text: row.detail
                    textFormat: Text.PlainText
                    font: CVFont.sans(11.5, Font.Normal)
                    color: MacTheme.inkMuted
                    wrapMode: Text.Wrap
                }
            }
            Item {
                Layout.minimumWidth: 8
                implicitWidth: 8
            }
            MacTag {
                objectName: "tag"
                text: row.group === "connected" ? "Connected"
                                                : row.group === "notInstalled" ? "Not installed" : "Needs sign-in"
                systemImage: row.group === "connected" ? "checkmark" : ""
                tone: row.group === "connected" ? "green" : row.group === "notInstalled" ? "neutral" : "amber"
            }
            MacOutlineButton {
                objectName: "keys.plan.chat." + row.plan
                visible: row.group === "connected"
                // Waits while a modal shows in any window, which leaving the screen would drop.
                enabled: !MacModalScope.anyOpen
                size: "small"
                text: "Chat now"
                onClicked: row.tierState.chatNow(row.plan)
            }
            MacOutlineButton {
                objectName: "keys.plan.manage." + row.plan
                visible: row.group === "connected"
                size: "small"
                text: row.managed ? "Done" : "Manage"
                onClicked: row.tierState.toggleManage(row.plan)
            }
            MacOutlineButton {
                objectName: "keys.plan.install." + row.plan
                visible: row.group === "notInstalled"
                size: "small"
                text: "How to"
                onClicked: row.tierState.howTo(row.plan)
            }
            BusyMark {
                objectName: "keys.plan.checkBusy." + row.plan
                visible: row.group === "needsSignIn" && row.tierState.busyMarks[row.plan] === true
            }
            MacOutlineButton {
                objectName: "keys.plan.check." + row.plan
                visible: row.group === "needsSignIn"
                size: "small"
                text: "Check again"
                onClicked: row.tierState.checkAgain(row.plan)
            }
            MacOutlineButton {
                objectName: "keys.plan.signin." + row.plan
                visible: row.group === "needsSignIn"
                size: "small"
                text: "Sign in in a terminal"
                onClicked: row.tierState.signInInTerminal(row.plan)
            }
        }

        ColumnLayout {
            objectName: "keys.plan.panel." + row.plan
            Layout.fillWidth: true
            visible: row.panelShown
            spacing: 8

            MacSectionLabel {
                text: row.accountsTitle
            }
            Repeater {
                model: row.profileRows
                delegate: RowLayout {
                    id: profileRow
                    required property string profileID
                    required property string label
                    required property string folder
                    /// "connected", "needsSignIn" or "notInstalled".
                    required property string profileState
                    required property bool removable
                    readonly property bool signedIn: profileState === "connected"

                    objectName: "keys.profile." + profileID
                    Layout.fillWidth: true
                    spacing: 8

                    Rectangle {
                        objectName: "dot"
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: profileRow.signedIn ? MacTheme.plan : MacTheme.inkMuted
                    }
                    Text {
                        objectName: "label"
                        Layout.maximumWidth: 180
                        text: profileRow.label
                        textFormat: Text.PlainText
                        font: CVFont.sans(12.5, Font.Medium)
                        color: MacTheme.ink
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        id: folderLabel
                        objectName: "folder"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 40
                        text: profileRow.folder
                        textFormat: Text.PlainText
                        font: CVFont.mono(11, Font.Normal)
                        color: MacTheme.inkMuted
                        elide: Text.ElideMiddle
                        maximumLineCount: 1

                        HoverHandler {
                            id: folderHover
                        }
                        MacToolTip {
                            objectName: "folderTip"
                            visible: folderHover.hovered && folderLabel.truncated
                            text: profileRow.folder
                        }
                    }
                    MacTag {
                        visible: profileRow.signedIn
                        text: "Connected"
                        tone: "green"
                    }
                    MacOutlineButton {
                        objectName: "keys.profile.signin." + profileRow.profileID
                        visible: profileRow.profileState === "needsSignIn"
                        size: "small"
                        text: "Sign in"
                        onClicked: row.tierState.profileSignIn(profileRow.profileID)
                    }
                    T.AbstractButton {
                        id: remove
                        objectName: "keys.profile.remove." + profileRow.profileID
                        visible: profileRow.removable
                        implicitWidth: 18
                        implicitHeight: 18
                        focusPolicy: Qt.StrongFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: "Remove " + profileRow.label
                        onClicked: row.tierState.removeProfile(profileRow.profileID)
                        contentItem: SymbolIcon {
                            name: "xmark"
                            size: 9
                            color: MacTheme.inkMuted
                        }
                        background: Rectangle {
                            radius: 9
                            color: remove.hovered || remove.visualFocus ? MacTheme.raised : "transparent"
                        }
                        MacToolTip {
                            objectName: "removeTip"
                            visible: remove.hovered
                            text: "Remove " + profileRow.label
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                MacInputField {
                    objectName: "keys.profile.label"
                    Layout.preferredWidth: 150
                    height: 34
                    placeholderText: "Name (Work, Team\u2026)"
                    text: row.tierState.profileLabel
                    onTextEdited: row.tierState.profileLabel = text
                    onAccepted: row.addIfEnabled()
                }
                MacInputField {
                    id: folderField
                    objectName: "keys.profile.dir"
                    Layout.fillWidth: true
                    height: 34
                    mono: true
                    text: row.tierState.profileDir
                    Accessible.name: row.folderPlaceholder
                    onTextEdited: row.tierState.profileDir = text
                    onAccepted: row.addIfEnabled()

                    // The plan's own example folder, in place of the field's placeholder.
                    Text {
                        objectName: "folderPlaceholder"
                        x: folderField.leftPadding
                        width: folderField.width - folderField.leftPadding - folderField.rightPadding
                        height: folderField.height
                        verticalAlignment: Text.AlignVCenter
                        visible: folderField.text.length === 0 && folderField.preeditText.length === 0
                        text: row.folderPlaceholder
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: folderField.font
                        color: folderField.placeholderTextColor
                    }
                }
                MacOutlineButton {
                    objectName: "keys.profile.add"
                    size: "small"
                    text: "+ Add account"
                    enabled: row.tierState.canAddProfile
                    onClicked: row.tierState.addProfile(row.plan)
                }
            }
            MacCaption {
                Layout.fillWidth: true
                text: row.caption
            }
            Text {
                objectName: "keys.profile.notice"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.workspace.notice
                textFormat: Text.PlainText
                font: CVFont.sans(11.5, Font.Normal)
                color: MacTheme.danger
                wrapMode: Text.Wrap
            }
        }
    }
}
