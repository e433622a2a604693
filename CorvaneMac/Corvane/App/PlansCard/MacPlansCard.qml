// The first-launch plans card of the empty chat: one line per plan whose tool was found, with
// "Use it" when it is signed in or "Check again" with the command to run, and a link that puts
// the card away for good and opens Connections.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design
import Corvane.App

Rectangle {
    id: card

    required property MacRouterWorkspaceModel workspace
    required property MacNavigation nav

    objectName: "chat.plans.card"
    implicitWidth: 520
    implicitHeight: stack.implicitHeight + 32
    Layout.maximumWidth: 520
    radius: 16
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    Accessible.role: Accessible.Grouping
    Accessible.name: "Ready on this computer \u00b7 shown once"

    PlansCardLines {
        id: plansLines
        workspace: card.workspace
    }

    ColumnLayout {
        id: stack
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            MacSectionLabel {
                Layout.fillWidth: true
                text: "Ready on this computer \u00b7 shown once"
            }
            Item { Layout.minimumWidth: 8 }
            MacTag {
                text: "$0 extra API cost"
                tone: "green"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: plansLines.lines

                delegate: Rectangle {
                    id: line

                    required property var modelData

                    objectName: "chat.plans.line." + modelData.plan
                    Layout.fillWidth: true
                    implicitHeight: lineRow.implicitHeight + 16
                    radius: 12
                    color: MacTheme.canvas
                    border.width: 1
                    border.color: MacTheme.rule

                    RowLayout {
                        id: lineRow
                        x: 10
                        width: parent.width - 20
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12

                        MacCandyMonogram {
                            text: line.modelData.monogram
                            tone: line.modelData.tone
                            size: 32
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: line.modelData.title
                                textFormat: Text.PlainText
                                font: CVFont.sans(13, Font.Medium)
                                color: MacTheme.ink
                            }
                            Text {
                                objectName: "chat.plans.detail." + line.modelData.plan
                                Layout.fillWidth: true
                                text: line.modelData.detail
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: CVFont.sans(11.5, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                        Item { Layout.minimumWidth: 8 }
                        MacPrimaryButton {
                            objectName: "chat.plans.use." + line.modelData.plan
                            visible: line.modelData.connected
                            size: "small"
                            text: "Use it"
                            onClicked: card.workspace.useDetectedPlan(line.modelData.plan)
                        }
                        MacOutlineButton {
                            objectName: "chat.plans.check." + line.modelData.plan
                            visible: !line.modelData.connected
                            size: "small"
                            text: "Check again"
                            onClicked: plansLines.checkAgain()
                        }
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Shown on first launch only. After this it lives in Connections. Corvane never reads your login."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: CVFont.sans(11.5, Font.Normal)
            color: MacTheme.inkMuted
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            T.AbstractButton {
                id: laterLink
                objectName: "chat.plans.later"
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                Accessible.role: Accessible.Button
                Accessible.name: "Later: Connections \u2192"
                background: Item {
                    MacFocusMark {
                        shown: laterLink.visualFocus
                        cornerRadius: 6
                    }
                }
                contentItem: Text {
                    text: "Later: Connections \u2192"
                    textFormat: Text.PlainText
                    font: CVFont.sans(12, Font.Medium)
                    color: MacTheme.link
                }
                onClicked: {
                    card.workspace.dismissFirstLaunchPlansCard()
                    card.nav.open("keys")
                }
            }
        }
    }
}
