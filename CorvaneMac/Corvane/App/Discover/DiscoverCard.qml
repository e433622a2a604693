// One source of the Discover grid: monogram, name, second line, tags and its action control
// ("Added" or the soft add button).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane.Design

Rectangle {
    id: card

    required property string sourceID
    required property string name
    required property string secondLine
    required property string initials
    required property string tone
    required property var tags
    required property string actionTitle
    required property bool added

    /// The card's action control was used.
    signal activated()

    readonly property Item actionControl: card.added ? addedButton : addButton

    implicitHeight: Math.max(88, row.implicitHeight + 28)
    radius: 18
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 14

        MacCandyMonogram {
            text: card.initials
            tone: card.tone
            size: 44
            Layout.alignment: Qt.AlignVCenter
        }

        Column {
            id: texts
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3

            Text {
                objectName: "discover.card.name"
                width: texts.width
                text: card.name
                textFormat: Text.PlainText
                font: CVFont.sans(14, Font.DemiBold)
                color: MacTheme.ink
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "discover.card.secondLine"
                width: texts.width
                text: card.secondLine
                textFormat: Text.PlainText
                font: CVFont.sans(12.5, Font.Normal)
                color: MacTheme.inkMuted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item {
                width: 1
                height: 3
            }
            MacFlowLayout {
                width: texts.width
                horizontalSpacing: 6
                verticalSpacing: 4

                Repeater {
                    model: card.tags
                    MacTag {
                        required property var modelData
                        text: modelData.text
                        tone: modelData.tone
                        systemImage: modelData.symbol
                        mono: modelData.mono
                    }
                }
            }
        }

        MacButton {
            id: addButton
            objectName: "discover.add." + card.sourceID
            visible: !card.added
            kind: "soft"
            size: "compact"
            text: card.actionTitle
            Layout.alignment: Qt.AlignVCenter
            onClicked: card.activated()
        }

        T_AddedButton {
            id: addedButton
            objectName: "discover.added." + card.sourceID
            visible: card.added
            Layout.alignment: Qt.AlignVCenter
            onClicked: card.activated()
        }
    }

    // The plain "Added" mark: a checkmark and the word in the plan colour, with its tool tip.
    component T_AddedButton: AbstractButton {
        id: mark
        implicitWidth: contentItem.implicitWidth + 8
        implicitHeight: 32
        padding: 0
        Accessible.role: Accessible.Button
        Accessible.name: "Added"
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: 500
        ToolTip.text: "Added \u2014 click to manage or add another account"
        // A tip still waiting out its delay when the screen goes would open nowhere.
        Component.onDestruction: ToolTip.hide()
        background: Item {}
        contentItem: Item {
            implicitWidth: children[0].implicitWidth
            Row {
                anchors.centerIn: parent
                spacing: 4
                SymbolIcon {
                    name: "checkmark"
                    size: 11
                    color: MacTheme.planInk
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Added"
                    font: CVFont.sans(12.5, Font.Medium)
                    color: MacTheme.planInk
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        MacFocusMark {
            shown: mark.visualFocus
            cornerRadius: 8
            outset: 0
        }
    }
}
