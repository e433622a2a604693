// The monthly spend cap in whole dollars from 0 to 100, set with a slider, and the month's spend.
// A drag stores once, when the slider is let go; a keyboard step stores at once.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane.Design

Rectangle {
    id: card

    /// The router workspace whose cap the card shows and edits.
    property MacCapSource workspace: null

    implicitWidth: 360
    implicitHeight: stack.implicitHeight + 40
    radius: 18
    color: MacTheme.panel
    border.width: 1
    border.color: MacTheme.rule

    MacSpendCapState {
        id: capState
        workspace: card.workspace
    }

    ColumnLayout {
        id: stack
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 2
                MacSectionLabel {
                    Layout.fillWidth: true
                    text: "Monthly spend cap"
                }
                MacCaption {
                    Layout.fillWidth: true
                    text: "A hard limit. A paid request is checked against the cap before it is sent, and stopped if it would go over. Requests that cost $0.00 never count."
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: "cap.value"
                Layout.alignment: Qt.AlignTop
                text: capState.valueText
                textFormat: Text.PlainText
                font: CVFont.tracked(CVFont.mono(20, Font.DemiBold), -0.5)
                color: MacTheme.ink
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        T.Slider {
            id: slider
            objectName: "cap.slider"
            Layout.fillWidth: true
            implicitHeight: 22
            from: 0
            to: 100
            stepSize: 1
            snapMode: T.Slider.SnapAlways
            value: capState.capDraft
            Accessible.role: Accessible.Slider
            Accessible.name: "Monthly spend cap"
            Accessible.description: capState.valueText

            onMoved: {
                capState.capDraft = value
                // A keyboard step is a whole edit; a drag stores when it is let go.
                if (!pressed)
                    capState.commit()
            }
            onPressedChanged: capState.editing = pressed

            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 4
                radius: 2
                color: MacTheme.raised
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: MacTheme.accent
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 18
                height: 18
                radius: 9
                color: MacTheme.panel
                border.width: 1
                border.color: slider.activeFocus ? MacTheme.accent : MacTheme.ruleStrong

                MacFocusMark {
                    shown: slider.visualFocus
                    cornerRadius: parent.radius
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "$0"
                textFormat: Text.PlainText
                font: CVFont.mono(11.5, Font.Normal)
                color: MacTheme.inkMuted
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "cap.spent"
                text: capState.spentText
                textFormat: Text.PlainText
                font: CVFont.mono(11.5, Font.Normal)
                color: MacTheme.inkMuted
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "$100"
                textFormat: Text.PlainText
                font: CVFont.mono(11.5, Font.Normal)
                color: MacTheme.inkMuted
            }
        }
    }
}
