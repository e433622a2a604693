// The active router bot's page: how it answers and the order in which it falls back, with a
// switch per fallback step. Everything comes from the workspace; a switch writes it back.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design
import Corvane.App

Rectangle {
    id: screen

    required property MacNavigation nav
    required property MacRouterWorkspaceModel workspace

    objectName: "failover.screen"
    color: MacTheme.canvas

    BotFailoverPage {
        id: failoverPage
        workspace: screen.workspace
    }

    component Card: Rectangle {
        default property alias content: cardColumn.data
        implicitHeight: cardColumn.implicitHeight + 40
        radius: 18
        color: MacTheme.panel
        border.width: 1
        border.color: MacTheme.rule
        ColumnLayout {
            id: cardColumn
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        Item {
            width: scroller.availableWidth
            implicitHeight: page.implicitHeight + 56

            // A plain column: its children's wrapped texts must not feed back into a layout.
            Column {
                id: page
                x: 28
                y: 28
                width: Math.min(820, parent.width - 56)
                spacing: 20

                ColumnLayout {
                    width: page.width
                    spacing: 6

                    MacBackLink {
                        objectName: "failover.back"
                        title: "Chat"
                        onClicked: {
                            if (screen.nav.chatPage !== "chat")
                                screen.nav.chatPage = "chat"
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        MacCandyMonogram {
                            text: failoverPage.botMonogram
                            tone: failoverPage.botTone
                            size: 44
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                objectName: "failover.bot.name"
                                Layout.fillWidth: true
                                text: failoverPage.botName
                                textFormat: Text.PlainText
                                font: CVFont.tracked(CVFont.sans(22, Font.Medium), -0.4)
                                color: MacTheme.ink
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Text {
                                objectName: "failover.bot.subtitle"
                                Layout.fillWidth: true
                                text: failoverPage.botSubtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: CVFont.sans(13.5, Font.Normal)
                                color: MacTheme.inkMuted
                            }
                        }
                    }
                }

                Card {
                    objectName: "failover.answersWith"
                    width: page.width
                    visible: failoverPage.hasPrimary

                    MacSectionLabel {
                        Layout.fillWidth: true
                        text: "Answers with"
                    }
                    FailoverStepRow {
                        Layout.fillWidth: true
                        step: failoverPage.primary
                        switchable: false
                        page: failoverPage
                    }
                }

                Card {
                    objectName: "failover.card"
                    width: page.width

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        MacSectionLabel {
                            Layout.fillWidth: true
                            text: "Failover"
                        }
                        MacCaption {
                            Layout.fillWidth: true
                            text: "If the primary is rate-limited or down, this bot tries these in order. Turn one off to skip it."
                        }
                    }
                    MacCaption {
                        objectName: "failover.empty"
                        Layout.fillWidth: true
                        visible: failoverPage.failoverSteps.length === 0
                        text: "Nothing to fail over to yet. Add another key and it appears here."
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: failoverPage.failoverSteps.length > 0
                        spacing: 10
                        Repeater {
                            model: failoverPage.failoverSteps
                            FailoverStepRow {
                                required property var modelData
                                Layout.fillWidth: true
                                step: modelData
                                switchable: true
                                page: failoverPage
                            }
                        }
                    }
                    MacCaption {
                        Layout.fillWidth: true
                        text: "Every failover shows in the receipt for that reply."
                    }
                }
            }
        }
    }
}
